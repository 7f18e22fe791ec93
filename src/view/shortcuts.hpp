#pragma once

#include <gtk/gtk.h>

#include "sender.hpp"
#include "widgets.hpp"

namespace view {

// One keyboard shortcut: the trigger as the toolkit spells it, what it is for, and the group
// the shortcuts window lists it under.
struct Shortcut {
  const char* trigger;
  const char* title;
  const char* group;
};

// The window's shortcuts, in the order the shortcuts window lists them.
inline constexpr Shortcut SHORTCUTS[] = {
    {"<Control>n", "Write a message", "Mail"},
    {"<Control>Return", "Send the message being written", "Mail"},
    {"F5", "Fetch new mail", "Mail"},
    {"<Control>r", "Reply to the open message", "Mail"},
    {"Delete", "Delete the open message", "Mail"},
    {"<Control>f", "Search the folder shown", "Mail"},
    {"Escape", "Close the search and show the whole folder", "Mail"},
    {"<Control>comma", "Settings", "General"},
    {"<Control>question", "Keyboard shortcuts", "General"},
    {"<Control>q", "Quit", "General"},
};

// Puts the shortcuts on `w.window`: each sends what its button sends, and only where that
// button could be pressed. They run before the focused widget sees the key, so that text
// fields do not swallow them; Delete is let through to any field being typed in.
void install_shortcuts(TessaryWidgets& w, const Sender& sender);

}  // namespace view

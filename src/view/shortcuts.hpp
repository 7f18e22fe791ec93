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
  // Names a key whose cap is easily misread in the shortcuts window (a comma for a dot).
  const char* subtitle = nullptr;
};

// The window's shortcuts, in the order the shortcuts window lists them.
inline constexpr Shortcut SHORTCUTS[] = {
    {"<Control>n", "Write a message", "Mail"},
    {"<Control>Return", "Send the message being written", "Mail"},
    {"F5", "Fetch new mail", "Mail"},
    {"<Control>r", "Reply to the open message", "Mail"},
    {"<Control><Shift>a", "Accept the sender of the open request", "Mail"},
    {"<Control><Shift>b", "Block the sender of the open request", "Mail"},
    {"Delete", "Delete the open message", "Mail"},
    {"<Control>f", "Search the folder shown", "Mail"},
    {"Escape", "Close the search and show the whole folder", "Mail"},
    {"<Alt>1", "Inbox", "Folders"},
    {"<Alt>2", "Requests", "Folders"},
    {"<Alt>3", "Sent", "Folders"},
    {"<Alt>4", "Drafts", "Folders"},
    {"<Control>i", "Show the address as a QR code: your own, or the contact shown", "Contacts"},
    {"<Control>comma", "Settings", "General", "Ctrl and the comma key"},
    {"<Control>question", "Keyboard shortcuts", "General", "Ctrl and the question mark"},
    {"<Control>q", "Quit", "General"},
};

// Puts the shortcuts on `w.window`: each sends what its button sends, and only where that
// button could be pressed. They run before the focused widget sees the key, so that text
// fields do not swallow them; Delete is let through to any field being typed in.
void install_shortcuts(TessaryWidgets& w, const Sender& sender);

}  // namespace view

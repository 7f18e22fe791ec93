#pragma once

#include <gtk/gtk.h>

#include "sender.hpp"
#include "widgets.hpp"

// The primary menu of the header bar: the everyday actions with their keys, and the two
// windows it opens, the keyboard shortcuts and the about window.
namespace view {

// Adds the menu's actions to `w.window`: "win.write", "win.fetch" and "win.settings", which
// send what their buttons and keys send and are enabled only where those could be used, and
// "win.shortcuts" and "win.about".
void add_menu_actions(TessaryWidgets& w, const Sender& sender);
// Enables the actions that need an account and an idle window.
void render_menu_actions(const app::Tessary& model, TessaryWidgets& w);

// The menu button for the header bar's end.
GtkWidget* primary_menu_button();

// Builds and presents each window, transient for `parent`; each answers the window shown.
GtkWidget* show_shortcuts_window(GtkWindow* parent);
GtkWidget* show_about_window(GtkWindow* parent);

}  // namespace view

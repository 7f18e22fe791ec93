#pragma once

#include <gtk/gtk.h>

// The primary menu of the header bar, with the two windows it opens: the keyboard shortcuts
// and the about window.
namespace view {

// Adds the "win.shortcuts" and "win.about" actions to `window`.
void add_menu_actions(GtkWindow* window);

// The menu button for the header bar's end.
GtkWidget* primary_menu_button();

// Builds and presents each window, transient for `parent`; each answers the window shown.
GtkWidget* show_shortcuts_window(GtkWindow* parent);
GtkWidget* show_about_window(GtkWindow* parent);

}  // namespace view

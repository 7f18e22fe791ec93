#pragma once

#include <gtk/gtk.h>

namespace view {

// The three split panes of the window.
struct Panes {
  GtkPaned* outer;       // sidebar | pages
  GtkPaned* sidebar;     // navigation above the contacts
  GtkPaned* mail;        // mail list above the reader; may be absent
  GtkWidget* list_side;  // the mail pane's top: the list with its head and search bar
  GtkStack* list_stack;  // the list or an empty folder's page
};

// Keeps the panes laid out. The sidebar is never narrower than its rows need: it starts as
// wide as its content (or as the user last left it) and cannot be dragged narrower. The
// divider between navigation and contacts stays level with the one between mail list and
// reader, and both stay low enough for the navigation and for an empty folder's page, so
// neither is ever cut. Timers and handlers end with the window.
void start_pane_layout(GtkWindow* window, const Panes& panes);

// Set on the outer pane while the layout itself sizes the sidebar to its content, so that
// this is not taken for a width the user chose.
inline constexpr const char* FITTING_SIDEBAR = "tessary-fitting-sidebar";

// How often the layout looks again at what the mail list needs: after a resize, a page or
// folder change, an empty folder filling up.
inline constexpr guint LAYOUT_CHECK_MS = 100;

// The share of the mail pane's height the list takes at first, above the reader.
inline constexpr double LIST_SHARE = 0.42;

// The reader keeps at least this many pixels when the list grows for an empty folder's page.
inline constexpr int READER_KEEPS = 160;

}  // namespace view

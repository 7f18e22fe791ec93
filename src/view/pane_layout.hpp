#pragma once

#include <gtk/gtk.h>

namespace view {

// Keeps the three split panes laid out: the sidebar's divider level with the mail list's,
// the sidebar as wide as the mail list is high once the window has a size, and both reset
// after the window is resized. Timers and handlers end with the window. `mail` and
// `list_side` may be absent; what needs them then waits or does nothing.
void start_pane_layout(GtkWindow* window, GtkPaned* outer, GtkPaned* sidebar, GtkPaned* mail, GtkWidget* list_side);

// How often the first layout looks for the mail list's height, and how often the window's
// height is compared with the last one seen; a resize sets the sidebar's width this long
// after the dividers were reset.
inline constexpr guint FIRST_LAYOUT_MS = 50;
inline constexpr guint RESIZE_CHECK_MS = 250;
inline constexpr guint RESIZE_SETTLE_MS = 200;

}  // namespace view

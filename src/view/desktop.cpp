#include "desktop.hpp"

#include <gtk/gtk.h>

namespace view {

bool GdkDesktop::set_clipboard(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return false;
  }
  gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
  return true;
}

}  // namespace view

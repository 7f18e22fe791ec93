/*
 * Connects the app's desktop interface to GDK and GIO: clipboard text, the window's active state
 * and notifications.
 */
#include "desktop.hpp"

#include <string>

namespace view {

GdkDesktop::GdkDesktop(GtkWindow* window, GApplication* application) : window_(window), application_(application) {}

bool GdkDesktop::set_clipboard(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return false;
  }
  gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
  return true;
}

bool GdkDesktop::window_active() const { return !window_ || gtk_window_is_active(window_) != FALSE; }

void GdkDesktop::notify(const app::Notice& notice) {
  // Recorded before the application is checked, so sent() also lists notices that were not shown.
  sent_.push_back(notice);
  if (!application_ || !g_application_get_is_registered(application_)) {
    return;
  }
  GNotification* shown = g_notification_new(notice.title.c_str());
  if (!notice.body.empty()) {
    g_notification_set_body(shown, notice.body.c_str());
  }
  const std::string action = std::string("app.") + SHOW_FOLDER_ACTION;
  // The target is a uint32 variant, so the action behind "app.show-folder" has to be declared with
  // that parameter type.
  g_notification_set_default_action_and_target_value(shown, action.c_str(),
                                                     g_variant_new_uint32(static_cast<uint32_t>(notice.folder)));
  // One notice for new mail at a time: a later one replaces it.
  g_application_send_notification(application_, "new-mail", shown);
  // Sending does not take over this reference, so it is released here.
  g_object_unref(shown);
}

}  // namespace view

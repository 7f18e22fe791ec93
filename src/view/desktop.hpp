#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gobject_ref.hpp"
#include "model.hpp"

namespace view {

// The desktop around the window: the clipboard of the default display, whether the window is
// the active one, and notifications sent through the application.
class GdkDesktop : public app::Desktop {
 public:
  GdkDesktop() = default;
  // Without a window the user is taken to be looking; without an application notices are
  // only recorded.
  GdkDesktop(GtkWindow* window, GApplication* application);

  bool set_clipboard(const std::string& text) override;
  bool window_active() const override;
  void notify(const app::Notice& notice) override;

  // Every notice handed to the application, oldest first.
  const std::vector<app::Notice>& sent() const { return sent_; }

 private:
  Ref<GtkWindow> window_;
  Ref<GApplication> application_;
  std::vector<app::Notice> sent_;
};

// The application action a notice activates: shows the window on the folder it names.
inline constexpr const char* SHOW_FOLDER_ACTION = "show-folder";

}  // namespace view

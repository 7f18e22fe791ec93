#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gobject_ref.hpp"
#include "model.hpp"

namespace view {

// The user's choices kept between runs with GSettings, under the schema named after the
// application id: the network time-out, the check interval, the notification choices, the
// window's size and maximized state, and the sidebar's width.
class SavedSettings {
 public:
  // The settings of the installed schema and the desktop's own store. Without the schema (a
  // build run without GSETTINGS_SCHEMA_DIR) nothing is kept, and `why_not` says so.
  static SavedSettings open_default();
  // The schema compiled in `schema_dir`, kept in the key file `keyfile`: for tests.
  static SavedSettings open_at(const std::filesystem::path& schema_dir, const std::filesystem::path& keyfile);

  bool kept() const { return static_cast<bool>(settings_); }
  const std::string& why_not() const { return why_not_; }

  // The stored choices; the defaults when nothing is kept.
  app::Preferences load() const;
  // Writes the choices that differ from those last loaded or written.
  void follow(const app::Preferences& chosen);
  // Gives the window its last size and maximized state, and keeps them as they change.
  void keep_window(GtkWindow* window);
  // Gives the sidebar the width the user last dragged it to, and keeps what they drag it to;
  // an undragged sidebar fits its content.
  void keep_sidebar(GtkPaned* outer);

 private:
  Ref<GSettings> settings_;
  std::optional<app::Preferences> written_;
  std::string why_not_;
};

}  // namespace view

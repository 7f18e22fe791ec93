/*
 * Loads and stores the user's choices through one GSettings object, which stays empty when the
 * schema is not found; the methods then write nothing and loading gives the defaults. Opening
 * records the stored choices in `written_`, and later choices are compared with that record so
 * that only changed keys are written. The window's size is bound straight to its keys, while the
 * sidebar's width passes through a handler that leaves out moves the user did not make. The define
 * must stay above the backend header, which does not compile without it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "saved_settings.hpp"

#include <gio/gsettingsbackend.h>

#include <algorithm>

#include "pane_layout.hpp"

namespace view {
namespace {

constexpr uint64_t MAX_TIMEOUT = 600;  // the key's range, as the Settings page offers it

}  // namespace

SavedSettings SavedSettings::open_default() {
  SavedSettings saved;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // Looked up by hand because g_settings_new ends the process when the schema is missing. The
  // source itself is null when there are no compiled schemas at all.
  GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(source, TESSARY_APP_ID, TRUE) : nullptr;
  if (schema == nullptr) {
    saved.why_not_ = std::string("the settings schema ") + TESSARY_APP_ID +
                     " is not installed; settings are not kept (set GSETTINGS_SCHEMA_DIR)";
    return saved;
  }
  saved.settings_ = Ref(g_settings_new_full(schema, nullptr, nullptr));
  g_settings_schema_unref(schema);
  // With the stored choices on record, a first `follow` with the same ones writes nothing.
  saved.written_ = saved.load();
  return saved;
}

SavedSettings SavedSettings::open_at(const std::filesystem::path& schema_dir, const std::filesystem::path& keyfile) {
  SavedSettings saved;
  GError* error = nullptr;
  // Without a parent source only this directory is searched, so an installed schema of the same id
  // cannot stand in for it.
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(schema_dir.c_str(), nullptr, TRUE, &error);
  if (source == nullptr) {
    saved.why_not_ = std::string("cannot read the settings schemas in ") + schema_dir.string() + ": " +
                     (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return saved;
  }
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, TESSARY_APP_ID, FALSE);
  g_settings_schema_source_unref(source);
  if (schema == nullptr) {
    saved.why_not_ = std::string("no settings schema ") + TESSARY_APP_ID + " in " + schema_dir.string();
    return saved;
  }
  GSettingsBackend* backend = g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr);
  saved.settings_ = Ref(g_settings_new_full(schema, backend, nullptr));
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  saved.written_ = saved.load();
  return saved;
}

// GSettings treats an unknown key or a wrong type as a programming error and aborts, so these
// names and types must match the schema.
app::Preferences SavedSettings::load() const {
  app::Preferences chosen;
  if (!settings_) {
    return chosen;
  }
  chosen.timeout = g_settings_get_uint(settings_, "network-timeout");
  chosen.check_minutes = g_settings_get_uint(settings_, "check-interval");
  chosen.notify_inbox = g_settings_get_boolean(settings_, "notify-inbox") != FALSE;
  chosen.notify_requests = g_settings_get_boolean(settings_, "notify-requests") != FALSE;
  return chosen;
}

void SavedSettings::follow(const app::Preferences& chosen) {
  if (!settings_ || written_ == chosen) {
    return;
  }
  const app::Preferences before = written_.value_or(app::Preferences{});
  // The model takes any whole number typed; the key holds what the Settings page offers.
  const auto timeout = static_cast<guint>(std::clamp<uint64_t>(chosen.timeout, 1, MAX_TIMEOUT));
  if (!written_ || before.timeout != chosen.timeout) {
    g_settings_set_uint(settings_, "network-timeout", timeout);
  }
  if (!written_ || before.check_minutes != chosen.check_minutes) {
    g_settings_set_uint(settings_, "check-interval", chosen.check_minutes);
  }
  if (!written_ || before.notify_inbox != chosen.notify_inbox) {
    g_settings_set_boolean(settings_, "notify-inbox", chosen.notify_inbox ? TRUE : FALSE);
  }
  if (!written_ || before.notify_requests != chosen.notify_requests) {
    g_settings_set_boolean(settings_, "notify-requests", chosen.notify_requests ? TRUE : FALSE);
  }
  // Remembered as chosen, not as clamped: after a typed 900 the key holds 600, and a later call
  // with 900 finds nothing changed.
  written_ = chosen;
}

void SavedSettings::keep_window(GtkWindow* window) {
  if (!settings_) {
    return;
  }
  // Bound both ways: the window starts at the stored size, and each change is stored.
  g_settings_bind(settings_, "window-width", window, "default-width", G_SETTINGS_BIND_DEFAULT);
  g_settings_bind(settings_, "window-height", window, "default-height", G_SETTINGS_BIND_DEFAULT);
  // Separate from the size because GTK keeps the default size at the unmaximized one, which the
  // window returns to.
  g_settings_bind(settings_, "window-maximized", window, "maximized", G_SETTINGS_BIND_DEFAULT);
}

void SavedSettings::keep_sidebar(GtkPaned* outer) {
  if (!settings_) {
    return;
  }
  // Zero or less means no dragged width is stored; the position then stays unset and the pane fits
  // its content.
  const int width = g_settings_get_int(settings_, "sidebar-width");
  if (width > 0) {
    gtk_paned_set_position(outer, width);
  }
  // A drag turns "position-set" on; the layout's own fitting to the content says so.
  GSettings* settings = settings_;
  // The handler gets its own reference, released when it is disconnected, so it does not depend on
  // this object, which may be moved or destroyed earlier.
  g_object_ref(settings);
  g_signal_connect_data(
      outer, "notify::position", G_CALLBACK(+[](GtkPaned* pane, GParamSpec*, gpointer data) {
        gboolean dragged = FALSE;
        g_object_get(pane, "position-set", &dragged, nullptr);
        // Setting the position in code also turns "position-set" on, so only this mark tells the
        // layout's moves from a drag.
        if (g_object_get_data(G_OBJECT(pane), FITTING_SIDEBAR) != nullptr) {
          dragged = FALSE;
        }
        const int position = gtk_paned_get_position(pane);
        auto* kept = static_cast<GSettings*>(data);
        if (dragged != FALSE && position > 0 && g_settings_get_int(kept, "sidebar-width") != position) {
          g_settings_set_int(kept, "sidebar-width", position);
        }
      }),
      settings, +[](gpointer data, GClosure*) { g_object_unref(data); }, G_CONNECT_DEFAULT);
}

}  // namespace view

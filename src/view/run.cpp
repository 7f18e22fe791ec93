#include "run.hpp"

#include <adwaita.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "desktop.hpp"
#include "loop.hpp"
#include "render.hpp"
#include "runtime.hpp"
#include "signal.hpp"
#include "widgets.hpp"

namespace view {
namespace {

// Everything the running window owns, in the order it is torn down backwards: the loop
// first, so nothing is applied to a model or widgets that are going away.
struct Running {
  std::filesystem::path dir;
  app::Runtime runtime;
  std::optional<app::Tessary> model;
  std::optional<SavedSettings> saved;
  std::optional<TessaryWidgets> widgets;
  std::unique_ptr<WindowLoop> loop;
  int status = 0;
};

// Installed, the icon is in the desktop's theme; run from a build folder, it is in the source
// tree that build came from.
void find_icon() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return;
  }
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  if (!gtk_icon_theme_has_icon(theme, APPLICATION_ID) && g_file_test(TESSARY_SOURCE_ICONS, G_FILE_TEST_IS_DIR)) {
    gtk_icon_theme_add_search_path(theme, TESSARY_SOURCE_ICONS);
  }
}

void start(GtkApplication* application, Running& running) {
  find_icon();
  gtk_window_set_default_icon_name(APPLICATION_ID);
  GtkWindow* window = init_root();
  auto started = app::Tessary::init(running.dir);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    gtk_window_destroy(window);
    running.status = 1;
    g_application_quit(G_APPLICATION(application));
    return;
  }
  running.model.emplace(std::move(started->model));
  app::Tessary& model = *running.model;
  model.desktop = std::make_shared<GdkDesktop>(window, G_APPLICATION(application));
  SavedSettings& saved = running.saved.emplace(SavedSettings::open_default());
  if (!saved.kept()) {
    std::fprintf(stderr, "tessary: %s\n", saved.why_not().c_str());
  }
  model.use_preferences(saved.load());
  // The first check comes at start, once the first load has ended.
  model.fetch_due = model.check_minutes != 0;
  saved.keep_window(window);
  const Sender sender(running.runtime.messages());
  running.widgets.emplace(TessaryWidgets::create(window, sender));
  saved.keep_sidebar(running.widgets->outer_pane);
  render(model, *running.widgets, sender);
  running.loop = std::make_unique<WindowLoop>(running.runtime, model, *running.widgets);
  running.loop->keep_settings(&saved);
  if (started->first_load) {
    spawn_op(running.runtime, model, std::move(*started->first_load));
  }
  gtk_application_add_window(application, window);
}

// Runs what the main loop still holds once, without waiting for anything new.
void drain_main_loop() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace

GtkWindow* init_root() {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "tessary");
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 640);
  return GTK_WINDOW(window);
}

int run(std::filesystem::path dir, int argc, char** argv) {
  Running running;
  running.dir = std::move(dir);
  AdwApplication* application = adw_application_new(APPLICATION_ID, G_APPLICATION_DEFAULT_FLAGS);
  sig::connect(application, "startup", [&running](GApplication* self) { start(GTK_APPLICATION(self), running); });
  sig::connect(application, "activate", [&running](GApplication*) {
    if (running.widgets) {
      gtk_window_present(running.widgets->window);
    }
  });
  // What a notice of new mail does when clicked: the window comes up on that folder.
  GSimpleAction* show_folder = g_simple_action_new(SHOW_FOLDER_ACTION, G_VARIANT_TYPE_UINT32);
  sig::connect(show_folder, "activate", [&running](GSimpleAction*, GVariant* parameter) {
    const uint32_t folder = g_variant_get_uint32(parameter);
    if (!running.widgets || folder > static_cast<uint32_t>(app::Folder::Drafts)) {
      return;
    }
    gtk_window_present(running.widgets->window);
    running.runtime.messages()->send(app::msg::NoticeClicked{static_cast<app::Folder>(folder)});
  });
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(show_folder));
  g_object_unref(show_folder);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_settings_sync();
  running.runtime.shutdown();
  drain_main_loop();
  running.loop.reset();
  running.widgets.reset();
  g_object_unref(application);
  running.model.reset();
  return running.status != 0 ? running.status : status;
}

}  // namespace view

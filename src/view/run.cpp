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
  std::optional<TessaryWidgets> widgets;
  std::unique_ptr<WindowLoop> loop;
  int status = 0;
};

void start(GtkApplication* application, Running& running) {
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
  model.desktop = std::make_shared<GdkDesktop>();
  const Sender sender(running.runtime.messages());
  running.widgets.emplace(TessaryWidgets::create(window, sender));
  render(model, *running.widgets, sender);
  running.loop = std::make_unique<WindowLoop>(running.runtime, model, *running.widgets);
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
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  running.runtime.shutdown();
  drain_main_loop();
  running.loop.reset();
  running.widgets.reset();
  g_object_unref(application);
  running.model.reset();
  return running.status != 0 ? running.status : status;
}

}  // namespace view

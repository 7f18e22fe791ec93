#pragma once

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.hpp"
#include "messages.hpp"
#include "render.hpp"
#include "run.hpp"
#include "runtime.hpp"
#include "sender.hpp"
#include "widgets.hpp"

// The real window on the test's X server, and ways to drive and read it.
namespace gui_test {

// The top-level window with the whole widget tree, on a channel of its own.
struct Frame {
  std::shared_ptr<app::Channel<app::Message>> channel;
  view::Sender sender{channel};
  view::TessaryWidgets w;

  explicit Frame(std::shared_ptr<app::Channel<app::Message>> input = std::make_shared<app::Channel<app::Message>>())
      : channel(std::move(input)), w(view::TessaryWidgets::create(view::init_root(), sender)) {
    gtk_window_present(w.window);
    iterate();
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() {
    gtk_window_destroy(w.window);
    iterate();
  }

  void render(app::Tessary& model) {
    view::render(model, w, sender);
    iterate();
  }

  // The messages the widgets have sent since the last call.
  std::vector<app::Message> sent() {
    std::vector<app::Message> out;
    while (auto message = channel->try_receive()) {
      out.push_back(std::move(*message));
    }
    return out;
  }
};

inline std::string text_of(GtkLabel* label) { return gtk_label_get_text(label); }
inline bool visible(gpointer widget) { return gtk_widget_get_visible(GTK_WIDGET(widget)) != FALSE; }
inline bool has_class(gpointer widget, const char* name) {
  return gtk_widget_has_css_class(GTK_WIDGET(widget), name) != FALSE;
}
inline std::string visible_page(const view::TessaryWidgets& w) {
  const char* name = gtk_stack_get_visible_child_name(w.pages);
  return name != nullptr ? name : "";
}
// The position of the selected row, or -1 without one.
inline int selected(GtkListBox* list) {
  GtkListBoxRow* row = gtk_list_box_get_selected_row(list);
  return row != nullptr ? gtk_list_box_row_get_index(row) : -1;
}
// The same for the mail list, a list view over a single selection.
inline int selected(GtkListView* list) {
  const guint position = gtk_single_selection_get_selected(GTK_SINGLE_SELECTION(gtk_list_view_get_model(list)));
  return position == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int>(position);
}
inline std::vector<std::string> classes(gpointer widget) {
  std::vector<std::string> out;
  char** names = gtk_widget_get_css_classes(GTK_WIDGET(widget));
  for (char** name = names; *name != nullptr; ++name) {
    out.emplace_back(*name);
  }
  g_strfreev(names);
  return out;
}

inline ops::Row row(bool unread, std::string id = "") {
  return ops::Row{std::move(id), "bob@mail.example", "hi", 0, unread};
}

}  // namespace gui_test

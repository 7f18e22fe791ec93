#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto.hpp"
#include "loopback_server.hpp"
#include "operations.hpp"
#include "page_support.hpp"
#include "running_window.hpp"
#include "server.hpp"
#include "widget_find.hpp"

// Driving the running program the way a person does: pressing buttons, typing into rows,
// and waiting for the status line or the model to move on.
namespace gui_test {

constexpr int INBOX = 0;
constexpr int REQUESTS = 1;
constexpr int SENT = 2;

// A vesk-devserver in this process, in memory, on a free loopback port.
struct LocalServer {
  std::unique_ptr<devserver::Server> server;
  std::string host;  // "127.0.0.1:PORT", as typed on the sign-up page

  void start() {
    auto started = test_support::start_loopback();
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    host = test_support::loopback_host(*server);
  }
};

// A seed and a bound address, as a first session leaves them; no server is needed to start.
inline void prepare_account(const std::filesystem::path& dir) {
  ASSERT_TRUE(ops::save_key((dir / "tessary.key").string(), crypto::random_secret()).has_value());
  auto store = Store::open((dir / "tessary.db").string());
  ASSERT_TRUE(store.has_value());
  auto address = Address::parse("alice@mail.example.org");
  ASSERT_TRUE(address.has_value());
  ASSERT_TRUE((*store)->set_account(*address).has_value());
}

inline GtkWidget* page(Running& r, const char* name) { return gtk_stack_get_child_by_name(r.w().pages, name); }

inline void press(GtkWidget* button, const std::string& what) {
  ASSERT_NE(button, nullptr) << what;
  g_signal_emit_by_name(button, "clicked");
}

inline void type_into(GtkWidget* root, const char* title, const std::string& text) {
  GtkWidget* row = row_titled(root, title);
  ASSERT_NE(row, nullptr) << title;
  gtk_editable_set_text(GTK_EDITABLE(row), text.c_str());
}

inline std::string status(Running& r) { return text_of(r.w().status_label); }

// Waits for the status line to say `text`, and shows what it said instead when it never does.
inline void await_status(Running& r, const std::string& text) {
  const bool said = iterate_until([&] { return status(r) == text; });
  ASSERT_TRUE(said) << "waited for \"" << text << "\", status says \"" << status(r) << "\"";
}

inline std::string buffer(GtkTextBuffer* text) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(text, &start, &end);
  char* chars = gtk_text_buffer_get_text(text, &start, &end, FALSE);
  std::string out = chars;
  g_free(chars);
  return out;
}

inline void open_folder(Running& r, int position) {
  activate_row(r.w().folder_list, position);
  ASSERT_TRUE(iterate_until([&] {
    return visible_page(r.w()) == "mail" && static_cast<int>(r.model.folder) == position && !r.model.busy.has_value();
  }));
}

inline void open_message(Running& r, int position) {
  const auto rows = r.model.rows();
  ASSERT_GT(row_count(r.w().mail_list), position);
  ASSERT_GT(rows.size(), static_cast<size_t>(position));
  activate_row(r.w().mail_list, position);
  const std::string id = rows[static_cast<size_t>(position)].id;
  ASSERT_TRUE(iterate_until([&] { return r.model.opened && r.model.opened->second.id == id; }));
  iterate();
}

}  // namespace gui_test

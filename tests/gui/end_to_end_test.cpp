#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adw_compat.hpp"
#include "crypto.hpp"
#include "drive_support.hpp"
#include "first_session.hpp"
#include "operations.hpp"
#include "pictures.hpp"
#include "server.hpp"
#include "someone.hpp"

// The whole program against a real vesk-devserver on loopback, driven only through its widgets:
// a person's first session from an empty data folder to a deleted reply. In the screenshot mode
// (pictures.hpp) the walk also saves a picture of each page it passes.
namespace gui_test {
namespace {

TEST(EndToEnd, CreatePinRegisterWriteFetchReadReplyDelete) {
  LocalServer local;
  ASSERT_NO_FATAL_FAILURE(local.start());
  auto& server = local.server;
  const std::string me = "alice@" + local.host;

  Running r;
  r.start();
  ASSERT_NO_FATAL_FAILURE(sign_up_in_window(r, local));

  // Write to yourself.
  press(GTK_WIDGET(r.w().write_button.get()), "write");
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "compose"; }))
      << visible_page(r.w()) << " " << status(r);
  gtk_editable_set_text(GTK_EDITABLE(r.w().compose_to.get()), me.c_str());
  gtk_editable_set_text(GTK_EDITABLE(r.w().compose_subject.get()), "First light & <hello>");
  gtk_text_buffer_set_text(r.w().compose_body, "Sealed to my own key.\n", -1);
  press(button_named(page(r, "compose"), "Send"), "send");
  ASSERT_TRUE(iterate_until([&] { return !r.model.busy.has_value() && r.model.lists[SENT].size() == 1; })) << status(r);
  EXPECT_FALSE(has_class(r.w().status_label, "error")) << status(r);

  // Fetch: the message arrives from a sender not accepted yet, so it waits in Requests.
  press(GTK_WIDGET(r.w().fetch_button.get()), "fetch");
  await_status(r, "1 fetched, 1 stored");
  ASSERT_TRUE(iterate_until([&] { return r.model.lists[INBOX].size() + r.model.lists[REQUESTS].size() == 1; }));
  const int folder = r.model.lists[REQUESTS].empty() ? INBOX : REQUESTS;
  open_folder(r, folder);
  ASSERT_EQ(row_count(r.w().mail_list), 1);

  // Open it: the subject shows literally and the body as written.
  open_message(r, 0);
  EXPECT_EQ(text_of(r.w().detail_title), "First light & <hello>");
  EXPECT_EQ(buffer(r.w().detail_buffer), "Sealed to my own key.\n");

  // Reply: the composer is filled in and its button says so; the reply goes out.
  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Reply"), "reply");
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "compose"; }));
  EXPECT_STREQ(adw_button_content_get_label(r.w().send_content), "Reply");
  // Addressed to the sender's reply address, which carries the key it was sealed with.
  EXPECT_EQ(or_empty(gtk_editable_get_text(GTK_EDITABLE(r.w().compose_to.get()))).rfind("vesk://" + me + "/", 0), 0U);
  EXPECT_EQ(or_empty(gtk_editable_get_text(GTK_EDITABLE(r.w().compose_subject.get()))), "Re: First light & <hello>");
  gtk_text_buffer_set_text(r.w().compose_body, "And an answer.\n", -1);
  press(button_named(page(r, "compose"), "Reply"), "send reply");
  ASSERT_TRUE(iterate_until([&] { return !r.model.busy.has_value() && r.model.lists[SENT].size() == 2; })) << status(r);

  // Search Sent by a word of the reply's body, in another case: the rows' words are in the
  // index file, searched away from the window thread.
  open_folder(r, SENT);
  ASSERT_FALSE(r.model.lists[SENT][0].text) << "the rows are read from the index file";
  ASSERT_TRUE(press_key(GTK_WIDGET(r.w().window.get()), GDK_KEY_f, GDK_CONTROL_MASK));
  ASSERT_TRUE(iterate_until([&] { return r.model.search.has_value(); }));
  gtk_editable_set_text(r.w().search_entry, "ANSWER");
  ASSERT_TRUE(iterate_until([&] {
    return r.model.search == "ANSWER" && r.model.hits && r.model.hits->complete && row_count(r.w().mail_list) == 1;
  })) << row_count(r.w().mail_list);
  // The one row shown is the reply, wherever the whole folder lists it.
  activate_row(r.w().mail_list, 0);
  ASSERT_TRUE(
      iterate_until([&] { return r.model.opened && r.model.opened->second.subject == "Re: First light & <hello>"; }));
  g_signal_emit_by_name(r.w().search_entry, "stop-search");
  ASSERT_TRUE(iterate_until([&] { return !r.model.search.has_value() && row_count(r.w().mail_list) == 2; }));

  // Delete the fetched message: the server keeps no copy of it, so "Delete" is the only way.
  open_folder(r, folder);
  open_message(r, 0);
  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Delete"), "delete");
  ASSERT_TRUE(iterate_until([&] { return static_cast<bool>(r.w().shown_dialog); }));
  GtkWidget* dialog = r.w().shown_dialog;
  EXPECT_TRUE(view::compat::alert_has_response(dialog, "here"));
  EXPECT_FALSE(view::compat::alert_has_response(dialog, "everywhere"));
  press(mapped_button(dialog, "Delete"), "confirm delete");
  await_status(r, "deleted");
  ASSERT_TRUE(iterate_until([&] { return r.model.lists[INBOX].empty() && r.model.lists[REQUESTS].empty(); }));
  EXPECT_FALSE(r.w().shown_dialog);
  iterate();
  EXPECT_EQ(row_count(r.w().mail_list), 0);

  // Sent keeps both messages.
  open_folder(r, SENT);
  EXPECT_EQ(row_count(r.w().mail_list), 2);
  server->stop();
}

// Closing the window while a fetch waits on a server that answers nothing returns at once;
// the fetch is abandoned, not waited for.
TEST(EndToEnd, ClosingWhileAFetchHangsReturnsAtOnce) {
  Running r;
  const auto server_dir = r.dir.path() / "server";
  devserver::Options quick = test_support::loopback_options();
  quick.data_dir = server_dir;
  auto server = test_support::start_loopback(quick);
  ASSERT_TRUE(server.has_value()) << server.error().text();
  const uint16_t port = (*server)->port();
  {
    test_support::Someone alice;
    ASSERT_NO_FATAL_FAILURE(alice.sign_up(**server, r.dir.path(), "alice"));
  }
  (*server)->stop();
  devserver::Options stalling = quick;
  stalling.port = port;
  stalling.misbehave.kind = devserver::Misbehaviour::Kind::Delay;
  stalling.misbehave.delay = std::chrono::seconds(60);
  server = test_support::start_loopback(stalling);
  ASSERT_TRUE(server.has_value()) << server.error().text();

  r.start();
  ASSERT_EQ(visible_page(r.w()), "mail");
  press(GTK_WIDGET(r.w().fetch_button.get()), "fetch");
  ASSERT_TRUE(iterate_until([&] { return r.model.busy == "fetching"; }));
  iterate_for(std::chrono::milliseconds(300));
  const auto closing = std::chrono::steady_clock::now();
  gtk_window_close(r.w().window);
  r.runtime.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
  (*server)->stop();
}

}  // namespace
}  // namespace gui_test

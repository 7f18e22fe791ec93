#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "account.hpp"
#include "drive_support.hpp"
#include "first_session.hpp"
#include "index_file.hpp"
#include "local_files.hpp"
#include "message.hpp"
#include "pictures.hpp"
#include "sample_mail.hpp"
#include "server.hpp"
#include "someone.hpp"
#include "store.hpp"

// The pages and dialogs the end-to-end walk never reaches, visited in the screenshot mode only
// (pictures.hpp): a request from a second person and its acceptance, the composer with an
// extra header, a reply, drafts, search, a claimed name, contacts and the QR code, settings
// and its dialogs, the second start, and a first start that indexes a big mailbox.
namespace gui_test {
namespace {

namespace fs = std::filesystem;
using test_support::Someone;

void answer_dialog(Running& r, const char* label) {
  press(mapped_button(r.w().shown_dialog, label), label);
  ASSERT_TRUE(iterate_until([&] { return !r.w().shown_dialog; })) << label;
}

// Scrolls the page holding `widget` so that it stands near the top.
void show_in_scroller(GtkWidget* widget) {
  GtkWidget* scroller = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scroller, nullptr);
  GtkWidget* content = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller));
  graphene_point_t at;
  const graphene_point_t origin = {0.0F, 0.0F};
  ASSERT_TRUE(gtk_widget_compute_point(widget, content, &origin, &at));
  GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  gtk_adjustment_set_value(adjustment, at.y - 80);
  iterate();
}

void idle(Running& r) {
  ASSERT_TRUE(iterate_until([&] { return !r.model.busy.has_value(); }));
  iterate();
}

void go_to_settings(Running& r) {
  activate_row(r.w().settings_list, 0);
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "settings"; }));
  idle(r);
}

int row_with_subject(Running& r, const std::string& subject) {
  const auto rows = r.model.rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].subject == subject) {
      return static_cast<int>(i);
    }
  }
  ADD_FAILURE() << "no row says " << subject;
  return 0;
}

void fetch(Running& r, const char* said) {
  press(GTK_WIDGET(r.w().fetch_button.get()), "fetch");
  await_status(r, said);
  idle(r);
}

TEST(EndToEnd, ScreenshotScenes) {
  if (!taking_pictures()) {
    GTEST_SKIP() << "the screenshot mode only (TESSARY_SCREENSHOTS)";
  }
  LocalServer local;
  ASSERT_NO_FATAL_FAILURE(local.start());
  auto& server = local.server;
  const std::string& host = local.host;
  const std::string me = "alice@" + host;

  Running r;
  r.start();
  // The walk took the pictures of the way here.
  ASSERT_NO_FATAL_FAILURE(sign_up_in_window(r, local, false));

  // Mail from someone not accepted yet waits in Requests; once accepted, their mail arrives
  // in the inbox.
  Someone bob;
  ASSERT_NO_FATAL_FAILURE(bob.sign_up(*server, r.dir.path() / "bob", "bob"));
  bob.write(me, "Lunch on Thursday?", "The noodle place by the river opens at noon. I can book a table for two.\n");
  fetch(r, "1 fetched, 1 stored");
  open_folder(r, REQUESTS);
  open_message(r, 0);
  picture(r, "mail-request");
  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Accept"), "accept");
  idle(r);
  picture(r, "mail-request-accepted");

  // Writing back carries the permission that lets Bob's next letters into the inbox.
  press(GTK_WIDGET(r.w().write_button.get()), "write");
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "compose"; }));
  gtk_editable_set_text(GTK_EDITABLE(r.w().compose_to.get()), ("bob@" + host).c_str());
  gtk_editable_set_text(GTK_EDITABLE(r.w().compose_subject.get()), "Photos from the weekend");
  gtk_text_buffer_set_text(r.w().compose_body, "Here is the link to the album, as promised.\n", -1);
  press(button_named(page(r, "compose"), "+ header"), "+ header");
  iterate();
  picture(r, "compose");
  press(button_named(page(r, "compose"), "Send"), "send");
  idle(r);
  open_folder(r, SENT);
  picture(r, "mail-sent");

  bob.fetch();
  bob.write(me, "Your parcel & the <spare> key",
            "I left the parcel with the neighbour at number 12. The spare key is where we said.\n",
            {{"X-Queue", "deliveries"}, {"X-Ticket", "4711"}});
  bob.write(me, "Re: Photos from the weekend", "They came through. The one at the lake is my favourite.\n");
  fetch(r, "2 fetched, 2 stored");
  open_folder(r, INBOX);
  open_message(r, row_with_subject(r, "Your parcel & the <spare> key"));
  picture(r, "mail-inbox");

  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Delete"), "delete");
  picture_of_dialog(r, "dialog-delete");
  answer_dialog(r, "Cancel");

  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Reply"), "reply");
  picture_of_dialog(r, "dialog-reply");
  answer_dialog(r, "Copy Fields");
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "compose"; }));
  // Typed above the quoted letter, where the cursor starts.
  gtk_text_buffer_insert_at_cursor(r.w().compose_body, "Thank you! I picked both up this evening.", -1);
  picture(r, "compose-reply");

  // Leaving the composer from the sidebar keeps it as a draft.
  open_folder(r, SENT);
  activate_row(r.w().folder_list, 3);
  ASSERT_TRUE(iterate_until([&] { return static_cast<int>(r.model.folder) == 3; }));
  idle(r);
  picture(r, "mail-drafts");

  // Searching the Inbox as the user types.
  open_folder(r, INBOX);
  ASSERT_TRUE(press_key(GTK_WIDGET(r.w().window.get()), GDK_KEY_f, GDK_CONTROL_MASK));
  gtk_editable_set_text(r.w().search_entry, "parcel");
  ASSERT_TRUE(iterate_until([&] { return r.model.search == "parcel" && row_count(r.w().mail_list) == 1; }));
  idle(r);
  picture(r, "mail-search");
  g_signal_emit_by_name(r.w().search_entry, "stop-search");
  ASSERT_TRUE(iterate_until([&] { return !r.model.search.has_value(); }));

  // Someone else claims to be Bob, whose key is on record.
  Someone mallory;
  ASSERT_NO_FATAL_FAILURE(mallory.sign_up(*server, r.dir.path() / "mallory", "mallory"));
  mallory.forge(me, "bob@" + host, "New phone number", "Please write to me at this address from now on.\n");
  fetch(r, "1 fetched, 1 stored");
  open_folder(r, REQUESTS);
  open_message(r, row_with_subject(r, "New phone number"));
  picture(r, "mail-claim");

  activate_row(r.w().contact_list, 0);
  ASSERT_TRUE(iterate_until([&] { return r.model.contact.has_value(); }));
  idle(r);
  picture(r, "contact");
  gtk_menu_button_popup(r.w().qr_button);
  GtkWidget* qr = GTK_WIDGET(gtk_menu_button_get_popover(r.w().qr_button));
  ASSERT_NE(qr, nullptr);
  snap(qr, "own-address-qr");
  gtk_menu_button_popdown(r.w().qr_button);

  go_to_settings(r);
  picture(r, "settings");
  show_in_scroller(GTK_WIDGET(r.w().timeout_row.get()));
  picture(r, "settings-network");
  press(button_named(page(r, "settings"), "Rotate"), "rotate");
  picture_of_dialog(r, "dialog-rotate");
  answer_dialog(r, "Cancel");

  // Export asks where, in the documents folder, under a dated name.
  press(button_named(page(r, "settings"), "Export"), "export");
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* window = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
      g_object_unref(window);
      if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_mapped(window)) {
        chooser = window;
      }
    }
    return chooser != nullptr;
  }));
  snap(chooser, "export-chooser");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(iterate_until([&] { return !r.model.export_chooser; }));

  // The second start, the common one: straight to the mail, the sidebar whole.
  const fs::path data = r.dir.path();
  r.shut();
  Running again;
  again.start_in(data);
  ASSERT_TRUE(again.first_load.has_value());
  view::spawn_op(again.runtime, again.model, std::move(*again.first_load));
  ASSERT_TRUE(iterate_until([&] { return again.model.snapshot.has_value() && !again.model.busy.has_value(); }));
  iterate_for(std::chrono::milliseconds(500));
  picture(again, "second-start");
  again.shut();

  // A first start over a big mailbox with no index yet (an upgrade, or the index deleted):
  // the newest rows show at once, and the status line counts the rest as they are indexed.
  {
    auto store = Store::open((data / "tessary.db").string());
    ASSERT_TRUE(store.has_value());
    const auto seed = ops::load_key((data / "tessary.key").string());
    ASSERT_TRUE(seed.has_value());
    const Key32 me = Account::create(*seed, 0)->me().public_key();
    const auto writer = Account::create(bob.seed, 0);
    ASSERT_TRUE(writer.has_value());
    const std::string text = test_support::letter("From the archive", "An old letter, one of many.\n");
    // Over the year before the letters above, one every twenty minutes.
    const uint64_t first = store::now() - 30000 * 1200 - 86400;
    for (uint64_t n = 0; n < 30000; ++n) {
      const uint64_t at = first + n * 1200;
      const Bytes envelope = test_support::sealed(writer->me(), me, text, at, false);
      ASSERT_TRUE((*store)->store_inbox(message::message_id(envelope), envelope, static_cast<int64_t>(at), 0, false));
    }
  }
  fs::remove(data / ops::INDEX_FILE_NAME);
  Running big;
  big.start_in(data);
  ASSERT_TRUE(big.first_load.has_value());
  view::spawn_op(big.runtime, big.model, std::move(*big.first_load));
  ASSERT_TRUE(iterate_until([&] { return big.model.indexing.has_value(); }));
  picture(big, "first-start-indexing");
  big.shut();
  server->stop();
}

}  // namespace
}  // namespace gui_test

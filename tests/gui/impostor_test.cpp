#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "client.hpp"
#include "crypto.hpp"
#include "drive_support.hpp"
#include "mail_row.hpp"
#include "operations.hpp"
#include "someone.hpp"
#include "store_test_files.hpp"

// The window against a real vesk-devserver: mallory writes a reply address naming alice, whom
// the user has on record. The reader names the signer, not the claim, and says what the
// message claims; Accept refuses to hand alice's name to mallory's key.
namespace gui_test {
namespace {

using test_support::Someone;

// The user (whose window runs), alice on record (the user wrote to her self-certifying
// address) and mallory, who sends the user a letter whose only reply address is `reply_to`.
struct Three {
  LocalServer local;
  Running r;
  Someone user;
  Someone alice;
  Someone mallory;

  void start() {
    ASSERT_NO_FATAL_FAILURE(local.start());
    ASSERT_NO_FATAL_FAILURE(user.sign_up(*local.server, r.dir.path(), "user"));
    ASSERT_NO_FATAL_FAILURE(alice.sign_up(*local.server, r.dir.path() / "alice", "alice"));
    ASSERT_NO_FATAL_FAILURE(mallory.sign_up(*local.server, r.dir.path() / "mallory", "mallory"));
    auto hello =
        ops::send(*user.store, user.seed, alice.uri(alice.key()), "hello", "hello alice", std::nullopt, {}, 10);
    ASSERT_TRUE(hello.has_value()) << hello.error();
    user.store.reset();
  }

  void mallory_claims(const std::string& reply_to) {
    Outgoing forged;
    forged.body = store_test::text_bytes("it is me, alice");
    forged.to = user.address;
    forged.subject = "new number";
    forged.no_reply_to = true;
    forged.headers = {{"Reply-To", reply_to}};
    auto account = Account::create(mallory.seed, 0);
    ASSERT_TRUE(account.has_value());
    ASSERT_TRUE(client::send(*mallory.store, *account, forged, 10));
  }

  // The window fetches the one letter into Requests and opens it.
  void fetch_and_open() {
    r.start();
    open_folder(r, REQUESTS);
    press(GTK_WIDGET(r.w().fetch_button.get()), "fetch");
    await_status(r, "1 fetched, 1 stored");
    ASSERT_TRUE(iterate_until([&] { return row_count(r.w().mail_list) == 1; }));
  }

  std::string unknown() { return "<" + crypto::b32(mallory.key()).substr(0, 20) + "\u2026>"; }
};

TEST(Impostor, TheReaderShowsTheSignerAndWhatTheMessageClaims) {
  Three t;
  ASSERT_NO_FATAL_FAILURE(t.start());
  ASSERT_NO_FATAL_FAILURE(t.mallory_claims(t.alice.uri(t.mallory.key())));
  ASSERT_NO_FATAL_FAILURE(t.fetch_and_open());
  Running& r = t.r;
  open_message(r, 0);

  const std::string claim = "claims to be " + t.alice.address.short_form() + ", whose key on record is different";
  EXPECT_EQ(text_of(r.w().detail_title), "new number");
  EXPECT_TRUE(text_of(r.w().detail_caption).starts_with("from " + t.unknown() + " · "))
      << text_of(r.w().detail_caption);
  EXPECT_TRUE(visible(r.w().detail_claim));
  EXPECT_EQ(text_of(r.w().detail_claim), claim);

  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Accept"), "accept");
  await_status(r, "not accepted: the sender " + claim);
  EXPECT_TRUE(has_class(r.w().status_label, "error"));

  // A message whose sender is proven shows no such line.
  open_folder(r, SENT);
  open_message(r, 0);
  EXPECT_FALSE(visible(r.w().detail_claim));
  t.local.server->stop();
}

// A host with a zero-width space in it reads like alice's: the list shows the signer, and the
// reader's doubt line spells the hidden character out.
TEST(Impostor, AZeroWidthLookAlikeIsRefusedAndSpelledOut) {
  Three t;
  ASSERT_NO_FATAL_FAILURE(t.start());
  const std::string port = ":" + std::to_string(t.alice.address.port);
  ASSERT_NO_FATAL_FAILURE(t.mallory_claims("vesk://alice@127.0.0\u200b.1" + port + "/" + crypto::b32(t.mallory.key())));
  ASSERT_NO_FATAL_FAILURE(t.fetch_and_open());
  Running& r = t.r;
  GtkWidget* row = mail_row(r.w(), 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(view::mail_row_text(TESSARY_MAIL_ROW(row)).sender, t.unknown());

  open_message(r, 0);
  EXPECT_TRUE(visible(r.w().detail_claim));
  EXPECT_EQ(text_of(r.w().detail_claim), "claims to be alice@127.0.0\\u{200b}.1" + port +
                                             ", which looks like your contact " + t.alice.address.short_form());
  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Accept"), "accept");
  EXPECT_TRUE(
      iterate_until([&] { return text_of(r.w().status_label).starts_with("not accepted: the sender claims"); }));
  t.local.server->stop();
}

}  // namespace
}  // namespace gui_test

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

// The window against a real vesk-devserver: mallory writes a reply address naming alice, whom
// the user has on record. The reader names the signer, not the claim, and says what the
// message claims; Accept refuses to hand alice's name to mallory's key.
namespace gui_test {
namespace {

TEST(Impostor, TheReaderShowsTheSignerAndWhatTheMessageClaims) {
  LocalServer local;
  ASSERT_NO_FATAL_FAILURE(local.start());
  Running r;
  Someone user;
  Someone alice;
  Someone mallory;
  ASSERT_NO_FATAL_FAILURE(user.sign_up(*local.server, r.dir.path(), "user"));
  ASSERT_NO_FATAL_FAILURE(alice.sign_up(*local.server, r.dir.path() / "alice", "alice"));
  ASSERT_NO_FATAL_FAILURE(mallory.sign_up(*local.server, r.dir.path() / "mallory", "mallory"));
  // Alice is on record: the user wrote to her self-certifying address.
  auto hello = ops::send(*user.store, user.seed, alice.uri(alice.key()), "hello", "hello alice", std::nullopt, {}, 10);
  ASSERT_TRUE(hello.has_value()) << hello.error();
  user.store.reset();

  Outgoing forged;
  forged.body = store_test::text_bytes("it is me, alice");
  forged.to = user.address;
  forged.subject = "new number";
  forged.no_reply_to = true;
  forged.headers = {{"Reply-To", alice.uri(mallory.key())}};
  auto account = Account::create(mallory.seed, 0);
  ASSERT_TRUE(account.has_value());
  ASSERT_TRUE(client::send(*mallory.store, *account, forged, 10));

  r.start();
  open_folder(r, REQUESTS);
  press(GTK_WIDGET(r.w().fetch_button.get()), "fetch");
  await_status(r, "1 fetched, 1 stored");
  ASSERT_TRUE(iterate_until([&] { return row_count(r.w().mail_list) == 1; }));
  open_message(r, 0);

  const std::string unknown = "<" + crypto::b32(mallory.key()).substr(0, 20) + "\u2026>";
  const std::string claim = "claims to be " + alice.address.short_form() + ", whose key on record is different";
  EXPECT_EQ(text_of(r.w().detail_title), "new number");
  EXPECT_TRUE(text_of(r.w().detail_caption).starts_with("from " + unknown + " · ")) << text_of(r.w().detail_caption);
  EXPECT_TRUE(visible(r.w().detail_claim));
  EXPECT_EQ(text_of(r.w().detail_claim), claim);

  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Accept"), "accept");
  await_status(r, "not accepted: the sender " + claim);
  EXPECT_TRUE(has_class(r.w().status_label, "error"));

  // A message whose sender is proven shows no such line.
  open_folder(r, SENT);
  open_message(r, 0);
  EXPECT_FALSE(visible(r.w().detail_claim));
  local.server->stop();
}

// A host with a zero-width space in it reads like alice's: the list shows the signer, and the
// reader's doubt line spells the hidden character out.
TEST(Impostor, AZeroWidthLookAlikeIsRefusedAndSpelledOut) {
  LocalServer local;
  ASSERT_NO_FATAL_FAILURE(local.start());
  Running r;
  Someone user;
  Someone alice;
  Someone mallory;
  ASSERT_NO_FATAL_FAILURE(user.sign_up(*local.server, r.dir.path(), "user"));
  ASSERT_NO_FATAL_FAILURE(alice.sign_up(*local.server, r.dir.path() / "alice", "alice"));
  ASSERT_NO_FATAL_FAILURE(mallory.sign_up(*local.server, r.dir.path() / "mallory", "mallory"));
  auto hello = ops::send(*user.store, user.seed, alice.uri(alice.key()), "hello", "hello alice", std::nullopt, {}, 10);
  ASSERT_TRUE(hello.has_value()) << hello.error();
  user.store.reset();

  const std::string port = ":" + std::to_string(alice.address.port);
  Outgoing forged;
  forged.body = store_test::text_bytes("it is me, alice");
  forged.to = user.address;
  forged.subject = "new number";
  forged.no_reply_to = true;
  forged.headers = {{"Reply-To", "vesk://alice@127.0.0\u200b.1" + port + "/" + crypto::b32(mallory.key())}};
  auto account = Account::create(mallory.seed, 0);
  ASSERT_TRUE(account.has_value());
  ASSERT_TRUE(client::send(*mallory.store, *account, forged, 10));

  r.start();
  open_folder(r, REQUESTS);
  press(GTK_WIDGET(r.w().fetch_button.get()), "fetch");
  await_status(r, "1 fetched, 1 stored");
  ASSERT_TRUE(iterate_until([&] { return row_count(r.w().mail_list) == 1; }));
  const std::string unknown = "<" + crypto::b32(mallory.key()).substr(0, 20) + "\u2026>";
  GtkWidget* row = mail_row(r.w(), 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(view::mail_row_text(TESSARY_MAIL_ROW(row)).sender, unknown);

  open_message(r, 0);
  EXPECT_TRUE(visible(r.w().detail_claim));
  EXPECT_EQ(text_of(r.w().detail_claim), "claims to be alice@127.0.0\\u{200b}.1" + port +
                                             ", which looks like your contact " + alice.address.short_form());
  press(button_below(GTK_WIDGET(r.w().detail_actions.get()), "Accept"), "accept");
  EXPECT_TRUE(
      iterate_until([&] { return text_of(r.w().status_label).starts_with("not accepted: the sender claims"); }));
  local.server->stop();
}

}  // namespace
}  // namespace gui_test

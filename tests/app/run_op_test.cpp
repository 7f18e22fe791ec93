// The work behind each operation, against a real vesk-devserver: the texts the status line
// shows, and the order of the sign-up steps.
#include "run_op.hpp"

#include <gtest/gtest.h>

#include "app_support.hpp"
#include "loopback_server.hpp"
#include "someone.hpp"

namespace {

using namespace app_test;
using app::OpContext;
using app::OpResult;
using app::run_op;
using test_support::address_on;
using test_support::loopback_options;
using test_support::Someone;
using test_support::start_or_fail;
namespace op = app::op;
namespace res = app::res;

// A Generic, Bound or Sent result as the status line would show it.
std::string said(const OpResult& result) {
  // `Sent` holds its text directly, while the other two hold a value or an error; only their
  // errors get the "error: " prefix.
  if (const auto* sent = std::get_if<res::Sent>(&result)) {
    return sent->text;
  }
  if (const auto* bound = std::get_if<res::Bound>(&result)) {
    return bound->value ? *bound->value : "error: " + bound->value.error();
  }
  const auto* generic = std::get_if<res::Generic>(&result);
  // Another kind of result gives its index in the variant, so a wrong type shows up as a readable
  // mismatch in the caller's comparison.
  if (generic == nullptr) {
    return "(result " + std::to_string(result.index()) + ")";
  }
  return generic->value ? *generic->value : "error: " + generic->value.error();
}

OpContext context_of(const std::shared_ptr<Store>& store, const Secret32& seed, uint64_t timeout = 10) {
  return {store, seed, timeout};
}

// One store goes through all three attempts. The first two must leave no pin behind, or the
// attempt after them would no longer test what it means to.
TEST(RunOp, RegisterPinsTheTypedKeyFirst) {
  auto server = start_or_fail();
  ASSERT_TRUE(server);
  TempDir dir;
  auto store = store_test::open_store(dir.file("tessary.db"));
  const Secret32 seed = crypto::random_secret();
  const Address alice = *Address::parse(address_on(*server, "alice"));
  const auto context = context_of(store, seed);

  // A key that does not parse stops before any traffic: a server that is not there is never asked.
  const Address nowhere = *Address::parse("alice@127.0.0.1:1");
  // The expected text comes from `parse_key` itself, so this checks that its error is passed on
  // unchanged and does not fix the wording.
  EXPECT_EQ(said(run_op(op::Register{nowhere, "not base32!", std::nullopt}, context)),
            "error: " + ops::parse_key("not base32!").error());
  EXPECT_TRUE(store->pins()->empty());

  // Without a key text registration goes ahead, and needs a pin already there.
  EXPECT_EQ(said(run_op(op::Register{alice, "", std::nullopt}, context)),
            "error: no pinned key for 127.0.0.1:" + std::to_string(server->port()));

  const std::string key = crypto::b32(server->static_public());
  // The space before the key must not matter: the text still parses, and the pin stored equals the
  // server's key.
  EXPECT_EQ(said(run_op(op::Register{alice, " " + key, std::nullopt}, context)), "registered");
  EXPECT_EQ(store->server_pin("127.0.0.1", server->port()).value(), server->static_public());
  EXPECT_EQ(store->account().value(), alice);
}

TEST(RunOp, KeysAndPins) {
  auto server = start_or_fail();
  ASSERT_TRUE(server);
  TempDir dir;
  auto store = store_test::open_store(dir.file("tessary.db"));
  const Address alice = *Address::parse(address_on(*server, "alice"));
  // A short timeout of the user's does not cut learning a key short.
  const auto context = context_of(store, Secret32(), 0);

  // The result has two layers: the outer one says whether asking the server worked, the inner one
  // is empty when there is no key to offer. The first call offers the address with its key; once
  // that key is pinned, the same call succeeds with nothing inside.
  const OpResult offered = run_op(op::LearnKey{alice}, context);
  const auto& offer = std::get<res::PinOffered>(offered).value;
  ASSERT_TRUE(offer.has_value()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->first, alice);
  EXPECT_EQ((*offer)->second, server->static_public());

  const OpResult pinned = run_op(op::PinServer{alice, server->static_public()}, context);
  EXPECT_TRUE(std::get<res::Pinned>(pinned).value.has_value());
  const OpResult again = run_op(op::LearnKey{alice}, context);
  EXPECT_EQ(std::get<res::PinOffered>(again).value, std::nullopt);

  // The pin is named by host and port as text, without a user, since it belongs to the server.
  EXPECT_EQ(said(run_op(op::Unpin{"127.0.0.1:" + std::to_string(server->port())}, context)),
            "unpinned 127.0.0.1:" + std::to_string(server->port()));
  EXPECT_TRUE(store->pins()->empty());
}

// The steps build on each other: Bob's mail has to be fetched before there is a request to delete,
// he has to be accepted before he can be blocked, and the rotation has to happen before a second
// store can find it.
TEST(RunOp, MailContactsAndIdentity) {
  auto server = start_or_fail();
  ASSERT_TRUE(server);
  Someone alice(*server, "alice"), bob(*server, "bob");
  const auto context = context_of(alice.store, alice.seed);

  // The composer's contents differ from the operation's own fields. The status names `bob.typed`,
  // which shows that the operation's recipient is the one used.
  const app::Compose typed{"bob", "s", "b", {}, std::nullopt};
  const std::string sent = said(run_op(op::Send{bob.typed, "hello", "text", {}, std::nullopt, typed}, context));
  EXPECT_TRUE(sent.starts_with("sent to " + bob.typed)) << sent;

  ASSERT_TRUE(bob.send(alice.typed, "one").starts_with("sent to " + alice.typed));
  const auto fetch = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(said(run_op(op::Fetch{fetch}, context)), "1 fetched, 1 stored");

  // Bob has not been accepted at this point, so his message is listed under Requests.
  const OpResult loaded = run_op(op::LoadSnapshot{{}}, context);
  const auto& snapshot = std::get<res::SnapshotLoaded>(loaded).value;
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->lists.requests.size(), 1u);
  const std::string id = snapshot->lists.requests[0].id;
  EXPECT_EQ(said(run_op(op::Delete{id, true, Folder::Requests}, context)), "deleted");

  // With no acceptance to withdraw, the answer is "was not blocked". The same operation after
  // Accept answers "blocked".
  EXPECT_EQ(said(run_op(op::Block{bob.typed}, context)), bob.typed + " was not blocked");
  // Bob has not rotated, so his current key is the one at index 0 of his seed.
  const Key32 bob_key = Account::create(bob.seed, 0)->me().public_key();
  EXPECT_EQ(
      said(run_op(op::Accept{bob.typed, bob_key}, context)),
      "accepted " + bob.typed +
          ": their mail is shown in your Inbox, and reaches your Inbox on the server once they have received mail "
          "from you");
  EXPECT_EQ(said(run_op(op::Block{bob.typed}, context)), "blocked " + bob.typed);

  const std::string dora = "vesk://dora@mail.example/" + crypto::b32(store_test::filled(4));
  EXPECT_EQ(said(run_op(op::ImportContact{dora}, context)), "imported dora@mail.example (verified)");

  const std::string rotated = said(run_op(op::Rotate{}, context));
  // The next key follows from the same seed at index 1, so the test can work it out by itself. The
  // status shows its first 12 characters and an ellipsis.
  const Key32 next = Account::create(alice.seed, 1)->me().public_key();
  EXPECT_EQ(rotated, "rotated to index 1; new key " + crypto::b32(next).substr(0, 12) + "\u2026");

  // Recalling the address from another device with the same seed finds the rotation.
  TempDir other;
  auto fresh = store_test::open_store(other.file("tessary.db"));
  // Pins belong to a store, so the second one needs the server's key before it can restore from
  // there.
  ASSERT_TRUE(fresh->pin_server("127.0.0.1", server->port(), server->static_public()));
  EXPECT_EQ(said(run_op(op::Restore{*Address::parse(alice.typed)}, context_of(fresh, alice.seed))),
            "restored at rotation 1");
}

TEST(RunOp, AFailedSendCarriesItsComposer) {
  TempDir dir;
  auto store = store_test::open_store(dir.file("tessary.db"));
  // The composer is as typed, with spaces round the recipient and subject and an empty header
  // line, while the operation below has the tidied values. A failed send must return the typed
  // form: " hi ", not "hi".
  const app::Compose typed{" bob@127.0.0.1:1 ", " hi ", "text", {"X-A: 1", ""}, std::nullopt};
  // This store has no pin for the server, so the send cannot succeed. The test asks only for some
  // error text, not a particular one.
  const OpResult result =
      run_op(op::Send{"bob@127.0.0.1:1", "hi", "text", {{"X-A", "1"}}, std::nullopt, typed}, {store, Secret32(), 5});
  const auto* failed = std::get_if<res::SendFailed>(&result);
  ASSERT_NE(failed, nullptr) << said(result);
  EXPECT_FALSE(failed->error.empty());
  EXPECT_EQ(failed->kept, typed);
}

TEST(RunOp, Backups) {
  TempDir dir;
  auto store = store_test::open_store(dir.file("tessary.db"));
  const Secret32 seed = crypto::random_secret();
  // The single pin gives the backup something to carry, and is the "1 server keys" counted on
  // import.
  ASSERT_TRUE(store->pin_server("mail.example", 1961, Key32{}));
  // Written to exactly the file chosen, its owner's alone.
  const std::string chosen = dir.file("chosen name.brolk");
  const OpResult result = run_op(op::Export{chosen}, {store, seed, 5});
  const auto& exported = std::get<res::Exported>(result).value;
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->first, "backup written to " + chosen);
  // The second part of the result is the file's full text, which the import below takes directly.
  EXPECT_EQ(read_text(chosen), exported->second);
  EXPECT_EQ(std::filesystem::status(chosen).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  TempDir other;
  // Importing into an empty store means that nothing can conflict, so both conflict counts are
  // zero.
  auto fresh = store_test::open_store(other.file("tessary.db"));
  EXPECT_EQ(said(run_op(op::ImportBackup{exported->second}, {fresh, seed, 5})),
            "0 messages, 0 contacts (0 conflicted), 1 server keys (0 conflicted), 0 malformed");
  // The folder "missing" does not exist, so the write fails, and the error has to begin with the
  // path that was asked for.
  const std::string nowhere = dir.file("missing/backup.brolk");
  EXPECT_TRUE(
      std::get<res::Exported>(run_op(op::Export{nowhere}, {store, seed, 5})).value.error().starts_with(nowhere + ": "));
}

}  // namespace

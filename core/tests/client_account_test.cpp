// An account's life beyond registering, against a real vesk-devserver: rotating its identity,
// correspondents following the rotation, and restoring it from the master seed alone.
#include <set>

#include "client_harness.hpp"

namespace client_test {
namespace {

// Unwraps the result, so it suits only rotations meant to succeed; a test expecting a refusal
// calls client::rotate itself.
Rotation rotate(User& user) { return ok(client::rotate(user.store(), user.account(), std::nullopt, kTimeout)); }

Resolved resolve_on(User& asking, const Address& whom) {
  auto session = ok(client::connect(asking.store(), whom, false, kTimeout));
  // Without a transport there is nothing to ask, and going on would dereference null. The empty
  // answer then fails the caller's comparisons.
  if (!session.transport) {
    return {};
  }
  auto resolved = ok(client::resolve(*session.transport, whom.user));
  session.close();
  return resolved;
}

TEST(Rotation, RotatesUpToTheChainLimitThenRefusesBeforeAnyTraffic) {
  auto server = start_server();
  User a("alice", *server);
  ok(a.join(*server));
  Rotation last;
  // Index 0 is the key alice registered with, so the loop makes rotations 1 to 16 and uses up the
  // whole chain.
  for (uint32_t index = 1; index <= account::CHAIN_LIMIT; ++index) {
    last = rotate(a);
    ASSERT_EQ(ok(a.store().rotations()), index);
    EXPECT_EQ(last.new_key, a.key()) << "the store's index rebuilds the key the server took";
  }
  const Resolved resolved = resolve_on(a, a.address());
  EXPECT_EQ(resolved.key, a.key());
  // The server hands out the full chain, oldest first, and its last certificate must match byte
  // for byte what the last rotation returned.
  ASSERT_EQ(resolved.certificates.size(), account::CHAIN_LIMIT);
  EXPECT_EQ(resolved.certificates.back().encode(), last.certificate);

  // With the server gone, only a refusal made before connecting can name the index.
  server->stop();
  const auto refused = client::rotate(a.store(), a.account(), std::nullopt, kTimeout);
  EXPECT_EQ(error_of(refused), "rotation index 17 exceeds the chain limit of 16");
  // The refused rotation must not advance the index, or the store would derive a key the server
  // never took.
  EXPECT_EQ(ok(a.store().rotations()), account::CHAIN_LIMIT);
}

// Asks A's server, on B's behalf, which key A now has.
Result<std::pair<Key32, Trust>> trust_on(User& b, User& a) {
  // Errors are returned instead of unwrapped, because one caller expects trust_key to fail and
  // compares its text.
  auto session = client::connect(b.store(), a.address(), false, kTimeout);
  if (!session) {
    return fail(session.error());
  }
  auto trusted = client::trust_key(b.store(), *session->transport, a.address());
  // The result is kept until the session is closed, so the session ends the same way on success
  // and on failure.
  session->close();
  return trusted;
}

TEST(TrustKey, ARecordedKeyFollowsAValidChainAndIsKeptInTheHistory) {
  Pair p;
  ok(p.b.send(p.a.self_certifying(), "hello"));
  // A rotates twice while B is not looking, so B's recorded key is two certificates behind and B
  // has never seen the one in between.
  const Key32 recorded = p.a.key();
  rotate(p.a);
  const Key32 passed = p.a.key();
  rotate(p.a);

  // The clock is read on both sides of the call, so the retirement time is bracketed even if a
  // second ticks over meanwhile. store::now() is scaled by 1000 to match the unit of until.
  const int64_t before = static_cast<int64_t>(store::now()) * 1000;
  const auto trusted = trust_on(p.b, p.a);
  const int64_t after = static_cast<int64_t>(store::now()) * 1000;
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->first, p.a.key());
  EXPECT_EQ(trusted->second, Trust::Rotated);
  EXPECT_EQ(ok(p.b.store().contact(p.a.short_address())), (Contact{p.a.key(), true})) << "still verified";
  const auto history = ok(p.b.store().history(p.a.short_address()));
  // Every key the chain passed, each retired now.
  ASSERT_EQ(history.size(), 2u);
  // Compared as a set, so the test does not depend on the order in which the history lists the two
  // keys.
  EXPECT_EQ((std::set<Key32>{history[0].identity, history[1].identity}), (std::set<Key32>{recorded, passed}));
  for (const RetiredKey& retired : history) {
    EXPECT_GE(retired.until, before);
    EXPECT_LE(retired.until, after);
  }

  // The first call stored the new key, so the same question now finds a match and needs no chain.
  EXPECT_EQ(ok(trust_on(p.b, p.a)).second, Trust::Known);
}

TEST(TrustKey, ARecordedKeyNoChainLeadsFromIsAKeyChangeAndWritesNothing) {
  Pair p;
  User stranger("carol", *p.server);
  // Carol's key is recorded under A's address. A's rotation below gives the server a genuine
  // certificate, but it starts from A's old key, so no chain leads from the recorded one.
  const Contact recorded{stranger.key(), true};
  ok(p.b.store().save_contact(p.a.short_address(), recorded.identity, recorded.verified));
  rotate(p.a);

  const auto trusted = trust_on(p.b, p.a);
  EXPECT_EQ(error_of(trusted), p.a.short_address() + " presents a different key with no valid rotation chain.\n" +
                                   "  known:   " + crypto::b32(stranger.key()) + "\n" +
                                   "  offered: " + crypto::b32(p.a.key()));
  EXPECT_EQ(ok(p.b.store().contact(p.a.short_address())), recorded);
  EXPECT_TRUE(ok(p.b.store().history(p.a.short_address())).empty());
}

TEST(Restore, AFreshStoreFindsTheRotationIndexAndKeepsTheServersTokens) {
  Pair p;
  // Accepting B gives A one token to push, which is the 1 the server reports on the next line and
  // again after the restore.
  ok(p.a.store().accept(p.b.short_address(), p.b.key()));
  EXPECT_EQ(ok(p.a.push_tokens()), std::optional<uint16_t>(1));
  rotate(p.a);
  rotate(p.a);

  // The same master seed with a store of its own stands for a new device that knows nothing of the
  // two rotations.
  User device("alice", *p.server, p.a.seed());
  // A cursor left behind, so that starting over is visible.
  ok(device.store().set_cursor(42, store_test::filled(7)));
  EXPECT_EQ(ok(client::restore(device.store(), device.seed(), device.address(), kTimeout)), 2u);
  EXPECT_EQ(ok(device.store().account()), device.address());
  EXPECT_EQ(ok(device.store().cursor()), Cursor{});
  EXPECT_EQ(ok(device.store().rotations()), 2u);
  // The false flag makes the next authentication send sync 0. With sync 1 the empty list here
  // would replace the tokens the server holds.
  EXPECT_EQ(ok(device.store().token_set(device.account())), (TokenSet{false, {}}));
  EXPECT_TRUE(ok(device.store().pins()).empty()) << "restoring pins nothing";

  // The first authentication sends sync 0, so the server keeps the token A gave it.
  device.pin(*p.server);
  // This device's own token list is empty, so the 1 can only count the token the server kept.
  EXPECT_EQ(ok(device.push_tokens()), std::optional<uint16_t>(1));
}

TEST(Restore, ASeedOfAnotherAccountFailsAndLeavesTheStoreUntouched) {
  Pair p;
  // Alice's name with B's seed: the server knows the account, but none of the keys derived from
  // this seed is the one bound to it.
  User device("alice", *p.server, p.b.seed());
  const auto restored = client::restore(device.store(), device.seed(), device.address(), kTimeout);
  EXPECT_EQ(error_of(restored),
            "the key bound to " + p.a.short_address() + " is not derived from this master within 16 rotations");
  EXPECT_EQ(ok(device.store().account()), std::nullopt);
  EXPECT_EQ(ok(device.store().rotations()), 0u);
  // A successful restore clears this flag, so finding it still set shows that the failed one wrote
  // nothing here either.
  EXPECT_TRUE(ok(device.store().token_set(device.account())).sync_ok);
}

}  // namespace
}  // namespace client_test

// Three people on one server: the user, alice (a contact the user writes to and accepts) and
// mallory, who writes a reply address naming alice. The reply address is only a claim; the
// key that signed the envelope decides who is shown, where a token is filed and where a
// reply is sealed to.
#include <algorithm>
#include <chrono>
#include <thread>

#include "client_harness.hpp"

namespace client_test {
namespace {

struct Three {
  std::unique_ptr<devserver::Server> server = start_server();
  User user{"user", *server};
  User alice{"alice", *server};
  User mallory{"mallory", *server};

  Three() {
    ok(user.join(*server));
    ok(alice.join(*server));
    ok(mallory.join(*server));
    // The user writes to alice's self-certifying address, so alice is on record; alice and
    // mallory both accept the user, so each has a token to hand over.
    ok(user.send(alice.self_certifying(), "hello alice"));
    for (User* accepting : {&alice, &mallory}) {
      ok(accepting->store().accept(user.short_address(), user.key()));
      ok(accepting->push_tokens());
    }
    ok(alice.send(user.self_certifying(), "hello back"));
    EXPECT_EQ(ok(user.fetch()).stored, 1u);
  }

  // The token alice gave the user: what the user's mail to her must carry.
  Key32 alices_token() { return alice.account().token_for(user.key()); }

  // A message from `from` whose only reply address is `reply_to`.
  Key32 send_claiming(User& from, const std::string& reply_to, std::string_view body) {
    Outgoing outgoing;
    outgoing.body = store_test::text_bytes(body);
    outgoing.to = user.self_certifying();
    outgoing.no_reply_to = true;
    outgoing.headers = {{"Reply-To", reply_to}};
    return ok(client::send(from.store(), from.account(), outgoing, kTimeout)).id;
  }

  Description received(const Key32& id) {
    for (const Stored& row : user.mail("all")) {
      if (row.id == id) {
        return user.describe(row);
      }
    }
    ADD_FAILURE() << "the message was not stored";
    return {};
  }

  std::string unknown(const Key32& key) { return "<" + crypto::b32(key).substr(0, 20) + "\u2026>"; }
};

TEST(Impostor, AForgedReplyToIsShownUnknownAndLeavesAlicesTokenAndKey) {
  Three t;
  ASSERT_TRUE(same_secret(ok(t.user.store().token_of(t.alice.short_address())), t.alices_token()));

  Address forged = t.alice.address();
  forged.identity = t.mallory.key();
  const Key32 id = t.send_claiming(t.mallory, forged.uri(t.mallory.key()), "it is me, alice");
  EXPECT_EQ(ok(t.user.fetch()).stored, 1u);
  const Description shown = t.received(id);
  EXPECT_EQ(shown.from, t.unknown(t.mallory.key()));
  EXPECT_EQ(shown.claim,
            (senders::RefusedClaim{t.alice.short_address(), senders::RefusedClaim::Why::KeyOnRecord, "", false}));
  EXPECT_TRUE(same_secret(ok(t.user.store().token_of(t.alice.short_address())), t.alices_token()))
      << "mallory's token was filed under alice";

  // The user's next message to alice still carries her token and reaches her main tier.
  const SendReport next = ok(t.user.send(t.alice.address(), "still you?"));
  EXPECT_TRUE(next.token_attached);
  ok(t.alice.fetch());
  EXPECT_EQ(ids_of(t.alice.mail("inbox")).size(), 1u);
  EXPECT_TRUE(std::ranges::count(ids_of(t.alice.mail("inbox")), next.id) == 1);

  // Replying to the impostor is a key change with no chain: nothing is written or delivered.
  const auto reply = t.user.send(forged, "who are you?");
  EXPECT_EQ(error_of(reply), t.alice.short_address() + " presents a different key with no valid rotation chain.\n" +
                                 "  known:   " + crypto::b32(t.alice.key()) + "\n" +
                                 "  offered: " + crypto::b32(t.mallory.key()));
  EXPECT_EQ(ok(t.user.store().contact(t.alice.short_address())), (Contact{t.alice.key(), true}));
  EXPECT_TRUE(ok(t.user.store().history(t.alice.short_address())).empty());
  EXPECT_EQ(ok(t.mallory.fetch()).fetched, 0u) << "nothing reached mallory";
}

// The server's times are whole seconds and a retired key proves only what arrived before its
// retirement: a rotation followed within the same second as the last delivery would make that
// delivery too late.
void next_second() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

TEST(Impostor, ARealRotationIsFollowedOnlyWhenTheUserWritesToTheNewAddress) {
  Three t;
  const Key32 old_key = t.alice.key();
  const Key32 old_id = t.user.mail("all").front().id;
  ok(client::rotate(t.alice.store(), t.alice.account(), std::nullopt, kTimeout));
  const Key32 new_key = t.alice.key();
  next_second();

  // Her next message names her by a key no contact holds yet.
  const Key32 id = ok(t.alice.send(t.user.self_certifying(), "new key, same me")).id;
  ok(t.user.fetch());
  EXPECT_EQ(t.received(id).from, t.unknown(new_key));
  EXPECT_EQ(t.received(id).claim,
            (senders::RefusedClaim{t.alice.short_address(), senders::RefusedClaim::Why::KeyOnRecord, "", false}));

  // Replying walks the chain on her server and follows it.
  const SendReport reply = ok(t.user.send(t.alice.self_certifying(), "got it"));
  EXPECT_EQ(reply.trust, Trust::Rotated);
  EXPECT_EQ(ok(t.user.store().contact(t.alice.short_address())), (Contact{new_key, true}));
  const auto history = ok(t.user.store().history(t.alice.short_address()));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].identity, old_key);
  ok(t.alice.fetch());
  EXPECT_EQ(std::ranges::count(ids_of(t.alice.mail("all")), reply.id), 1);

  // From then on her mail is hers, the old and the new.
  EXPECT_EQ(t.received(id).from, t.alice.short_address());
  EXPECT_EQ(t.received(id).claim, std::nullopt);
  EXPECT_EQ(t.received(old_id).from, t.alice.short_address());

  // Replying to her old address now goes to the key on record, with no lookup.
  Address old_address = t.alice.address();
  old_address.identity = old_key;
  const SendReport late = ok(t.user.send(old_address, "to your old address"));
  EXPECT_EQ(late.trust, Trust::Known);
  EXPECT_EQ(ok(t.user.store().contact(t.alice.short_address())), (Contact{new_key, true}));
}

TEST(Impostor, AStrangerClaimingAFreeNameIsShownByTheClaim) {
  Three t;
  Address carol = t.alice.address();
  carol.user = "carol";
  const Key32 id = t.send_claiming(t.mallory, carol.uri(t.mallory.key()), "call me carol");
  ok(t.user.fetch());
  EXPECT_EQ(t.received(id).from, carol.short_form());
  EXPECT_EQ(t.received(id).claim, std::nullopt);
  // Trust on first use: the token mallory attached is now carol's.
  EXPECT_TRUE(
      same_secret(ok(t.user.store().token_of(carol.short_form())), t.mallory.account().token_for(t.user.key())));

  // The real carol turns up: writing to her records her key, and mallory's token goes.
  User real_carol{"carol", *t.server};
  ok(real_carol.join(*t.server));
  EXPECT_EQ(ok(t.user.send(carol, "are you carol?")).trust, Trust::Learned);
  EXPECT_EQ(ok(t.user.store().token_of(carol.short_form())), std::nullopt);
  EXPECT_EQ(t.received(id).from, t.unknown(t.mallory.key()));
}

// Every way of writing alice's host that reads the same: mallory, with her own key, is never
// shown as alice, files no token, and a reply to the claim is a changed key, not a new person.
TEST(Impostor, AHostThatOnlyLooksLikeAlicesIsRefused) {
  Three t;
  const std::string port = ":" + std::to_string(t.server->port());
  // The user knows alice by her host's name.
  ok(t.user.send(ok(Address::parse("vesk://alice@localhost" + port + "/" + crypto::b32(t.alice.key()))), "hi"));
  const std::string alice = "alice@localhost" + port;
  for (const std::string host : {"LOCALHOST", "local\u200bhost", "localhost.", "l\u043ecalhost", "\u202elocalhost"}) {
    SCOPED_TRACE(host);
    const std::string claimed = "alice@" + host + port;
    const Key32 id = t.send_claiming(t.mallory, "vesk://" + claimed + "/" + crypto::b32(t.mallory.key()), "it is me");
    ok(t.user.fetch());
    const Description shown = t.received(id);
    EXPECT_EQ(shown.from, t.unknown(t.mallory.key()));
    EXPECT_EQ(shown.claim, (senders::RefusedClaim{claimed, senders::RefusedClaim::Why::LooksLike, alice, false}));
    EXPECT_EQ(ok(t.user.store().token_of(claimed)), std::nullopt);
  }
  Address capitals = ok(Address::parse("vesk://alice@LOCALHOST" + port + "/" + crypto::b32(t.mallory.key())));
  EXPECT_EQ(error_of(t.user.send(capitals, "who are you?")),
            "alice@LOCALHOST" + port + " presents a different key with no valid rotation chain.\n" +
                "  known:   " + crypto::b32(t.alice.key()) + "\n" + "  offered: " + crypto::b32(t.mallory.key()));
  EXPECT_EQ(ok(t.user.store().contact("alice@LOCALHOST" + port)), std::nullopt) << "no second record";
  EXPECT_EQ(ok(t.mallory.fetch()).fetched, 0u) << "nothing reached mallory";
  // Her own host, written in capitals with her own key, is simply alice, with the token she
  // gave filed under her name on record.
  ok(t.user.store().save_token({alice, t.alices_token(), t.alice.key()}));
  capitals.identity = t.alice.key();
  const SendReport again = ok(t.user.send(capitals, "hello again"));
  EXPECT_EQ(again.trust, Trust::Known);
  EXPECT_TRUE(again.token_attached);
}

// Whoever holds a key alice retired (it may have leaked) cannot speak for her after the
// rotation: the server's time decides, not the envelope's.
TEST(Impostor, ARetiredKeyProvesOnlyWhatArrivedBeforeItsRetirement) {
  Three t;
  const Key32 old_key = t.alice.key();
  const Key32 before_id = t.user.mail("all").front().id;
  auto old_account = Account::create(t.alice.seed(), 0);
  ASSERT_TRUE(old_account);
  ok(client::rotate(t.alice.store(), t.alice.account(), std::nullopt, kTimeout));
  next_second();
  EXPECT_EQ(ok(t.user.send(t.alice.self_certifying(), "following you")).trust, Trust::Rotated);
  next_second();

  Outgoing outgoing;
  outgoing.body = store_test::text_bytes("it is still me, honest");
  outgoing.to = t.user.self_certifying();
  const Key32 late_id = ok(client::send(t.alice.store(), *old_account, outgoing, kTimeout)).id;
  ok(t.user.fetch());
  const Description late = t.received(late_id);
  EXPECT_EQ(late.from, t.unknown(old_key));
  ASSERT_TRUE(late.stale);
  EXPECT_EQ(late.stale->address, t.alice.short_address());
  EXPECT_EQ(late.stale->until, ok(t.user.store().history(t.alice.short_address())).front().until);
  EXPECT_TRUE(same_secret(ok(t.user.store().token_of(t.alice.short_address())), t.alices_token()))
      << "the old key's token replaced alice's";
  EXPECT_EQ(t.received(before_id).from, t.alice.short_address());
  EXPECT_EQ(t.received(before_id).stale, std::nullopt);
}

// Two rotations followed in one walk: the middle key proves her mail too.
TEST(Impostor, EveryKeyAWalkedChainPassesIsRecorded) {
  Three t;
  const Key32 first = t.alice.key();
  ok(client::rotate(t.alice.store(), t.alice.account(), std::nullopt, kTimeout));
  const Key32 middle = t.alice.key();
  const Key32 middle_id = ok(t.alice.send(t.user.self_certifying(), "signed with my second key")).id;
  ok(client::rotate(t.alice.store(), t.alice.account(), std::nullopt, kTimeout));
  ok(t.user.fetch());
  next_second();
  EXPECT_EQ(ok(t.user.send(t.alice.self_certifying(), "caught up")).trust, Trust::Rotated);
  std::vector<Key32> retired;
  for (const RetiredKey& key : ok(t.user.store().history(t.alice.short_address()))) {
    retired.push_back(key.identity);
  }
  std::sort(retired.begin(), retired.end());
  std::vector<Key32> expected{first, middle};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(retired, expected);
  EXPECT_EQ(t.received(middle_id).from, t.alice.short_address());
}

}  // namespace
}  // namespace client_test

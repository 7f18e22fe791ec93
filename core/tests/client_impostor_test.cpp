// Three people on one server: the user, alice (a contact the user writes to and accepts) and
// mallory, who writes a reply address naming alice. The reply address is only a claim; the
// key that signed the envelope decides who is shown, where a token is filed and where a
// reply is sealed to.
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
  EXPECT_EQ(shown.claim, (senders::RefusedClaim{t.alice.short_address(), senders::RefusedClaim::Why::KeyOnRecord}));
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

TEST(Impostor, ARealRotationIsFollowedOnlyWhenTheUserWritesToTheNewAddress) {
  Three t;
  const Key32 old_key = t.alice.key();
  const Key32 old_id = t.user.mail("all").front().id;
  ok(client::rotate(t.alice.store(), t.alice.account(), std::nullopt, kTimeout));
  const Key32 new_key = t.alice.key();

  // Her next message names her by a key no contact holds yet.
  const Key32 id = ok(t.alice.send(t.user.self_certifying(), "new key, same me")).id;
  ok(t.user.fetch());
  EXPECT_EQ(t.received(id).from, t.unknown(new_key));
  EXPECT_EQ(t.received(id).claim, (senders::RefusedClaim{t.alice.short_address(), senders::RefusedClaim::Why::KeyOnRecord}));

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
  EXPECT_TRUE(same_secret(ok(t.user.store().token_of(carol.short_form())),
                          t.mallory.account().token_for(t.user.key())));
}

}  // namespace
}  // namespace client_test

// Fetching from a real vesk-devserver: what is stored, acknowledged, rejected or left on the
// server, cancelling, paging with the stored cursor, and describing what was stored.
#include <atomic>
#include <chrono>
#include <thread>

#include "client_harness.hpp"

namespace client_test {
namespace {

using namespace std::chrono_literals;

TEST(Fetch, StoresNewEnvelopesAndAcknowledgesThemSoTheServerDropsThem) {
  Pair p;
  const auto ids = sorted(send_many(p.b, p.a, 3));
  EXPECT_EQ(p.a.held_on_server(), ids);

  const Fetched fetched = ok(p.a.fetch());
  EXPECT_EQ(fetched.fetched, 3u);
  EXPECT_EQ(fetched.stored, 3u);
  EXPECT_TRUE(fetched.rejected.empty());
  EXPECT_TRUE(fetched.acknowledged);
  EXPECT_FALSE(fetched.cancelled);
  EXPECT_EQ(ids_of(p.a.mail("all")), ids);
  EXPECT_TRUE(p.a.held_on_server().empty());
  EXPECT_EQ(ok(p.a.store().cursor()), Cursor{});

  const Fetched empty = ok(p.a.fetch());
  EXPECT_EQ(empty.fetched, 0u);
  EXPECT_EQ(empty.stored, 0u);
}

TEST(Fetch, ARepeatedDeliveryOfASeenIdIsAcknowledgedButNotStoredAgain) {
  Pair p;
  const auto ids = send_many(p.b, p.a, 1);
  ok(p.a.fetch());
  const Stored first = p.a.mail("all").at(0);
  ok(p.a.store().delete_local("inbox", first.id));

  // The same envelope arrives once more, as a server replaying its queue would deliver it.
  auto session = ok(client::connect(p.b.store(), p.a.address(), false, kTimeout));
  ASSERT_TRUE(session.transport);
  const auto replayed = session.transport->request(client::DELIVER, client::deliver_body(std::nullopt, first.envelope));
  session.close();
  ASSERT_TRUE(replayed && replayed->status == 0);
  EXPECT_EQ(p.a.held_on_server(), ids);

  const Fetched fetched = ok(p.a.fetch());
  EXPECT_EQ(fetched.fetched, 1u);
  EXPECT_EQ(fetched.stored, 0u);
  EXPECT_TRUE(p.a.mail("all").empty()) << "deleted here, so it stays deleted";
  EXPECT_TRUE(p.a.held_on_server().empty()) << "acknowledged all the same";
}

TEST(Fetch, AnEntryWhoseIdDoesNotMatchItsEnvelopeIsRejectedAndStaysOnTheServer) {
  Pair p(misbehaving({MisbehaviourKind::FetchIdMismatch}));
  const auto ids = sorted(send_many(p.b, p.a, 2));

  const Fetched fetched = ok(p.a.fetch());
  EXPECT_EQ(fetched.fetched, 2u);
  EXPECT_EQ(fetched.stored, 1u);
  ASSERT_EQ(fetched.rejected.size(), 1u);
  EXPECT_EQ(fetched.rejected[0].reason, "id does not match the envelope");
  const auto held = p.a.held_on_server();
  auto accounted = ids_of(p.a.mail("all"));
  accounted.insert(accounted.end(), held.begin(), held.end());
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(sorted(accounted), ids);

  // Not acknowledged, so the next run meets it again.
  const Fetched again = ok(p.a.fetch());
  EXPECT_EQ(again.fetched, 1u);
  EXPECT_EQ(again.stored, 0u);
  EXPECT_EQ(again.rejected, fetched.rejected);
}

TEST(Fetch, BatchesMixingStoredAndRejectedEntriesKeepTheServersOrder) {
  // Three entries a batch, opened on more than one thread and asked for ahead, in the order
  // delivered: each delivery a second later. The server alters the id of each batch's first entry.
  const char* const kWrongId = "id does not match the envelope";
  const char* const kCorrupt = "decryption failed: wrong key or corrupt envelope";
  struct Delivery {
    bool corrupt;
    const char* rejected;  // null: stored
  };
  const std::vector<Delivery> deliveries = {
      {false, kWrongId}, {true, kCorrupt}, {false, nullptr},  //
      {false, kWrongId}, {false, nullptr}, {true, kCorrupt},  //
      {true, kWrongId},  {false, nullptr},
  };
  auto clock = std::make_shared<std::atomic<uint64_t>>(1'700'000'000);
  devserver::Options options = misbehaving({MisbehaviourKind::FetchIdMismatch}, 3);
  options.clock = [clock] { return clock->fetch_add(1); };
  Pair p(options);

  std::vector<Key32> ids;
  for (const Delivery& d : deliveries) {
    if (!d.corrupt) {
      ids.push_back(ok(p.b.send(p.a.self_certifying(), "message " + std::to_string(ids.size()))).id);
      continue;
    }
    // Sealed to A, then one byte of the ciphertext flipped: the server cannot tell.
    Bytes envelope =
        ok(message::seal(p.b.account().me(), p.a.key(), store_test::text_bytes("hello"), store::now(), false));
    envelope.back() ^= 1;
    auto session = ok(client::connect(p.b.store(), p.a.address(), false, kTimeout));
    ASSERT_TRUE(session.transport);
    const auto delivered = session.transport->request(client::DELIVER, client::deliver_body(std::nullopt, envelope));
    session.close();
    ASSERT_TRUE(delivered && delivered->status == 0);
    ids.push_back(message::message_id(envelope));
  }

  const Fetched fetched = ok(p.a.fetch());
  EXPECT_EQ(fetched.fetched, deliveries.size());
  std::vector<Key32> stored;
  std::vector<Key32> held;
  size_t rejected = 0;
  for (size_t i = 0; i < deliveries.size(); ++i) {
    SCOPED_TRACE(i);
    if (!deliveries[i].rejected) {
      stored.push_back(ids[i]);
      continue;
    }
    held.push_back(ids[i]);
    ASSERT_LT(rejected, fetched.rejected.size());
    const Rejected& r = fetched.rejected[rejected++];
    EXPECT_EQ(r.reason, deliveries[i].rejected);
    // A wrong id is reported as the server sent it.
    EXPECT_EQ(r.id == ids[i], deliveries[i].rejected != kWrongId);
  }
  EXPECT_EQ(fetched.rejected.size(), rejected);
  EXPECT_EQ(fetched.stored_ids, stored) << "each stored once, in the server's order";
  EXPECT_EQ(fetched.stored, stored.size());
  EXPECT_EQ(ids_of(p.a.mail("all")), sorted(stored));
  EXPECT_EQ(p.a.held_on_server(), sorted(held)) << "what was stored is acknowledged, nothing else";
}

TEST(Fetch, MailSealedToARetiredIdentityStillOpens) {
  Pair p;
  EXPECT_EQ(ok(p.b.send(p.a.address(), "before")).trust, Trust::Learned);
  const Identity retired = p.a.account().me();
  ok(client::rotate(p.a.store(), p.a.account(), std::nullopt, kTimeout));

  // Sending never looks the key up again, so B still seals to the retired one.
  const SendReport late = ok(p.b.send(p.a.address(), "after"));
  EXPECT_EQ(late.trust, Trust::Known);

  const Fetched fetched = ok(p.a.fetch());
  EXPECT_EQ(fetched.stored, 2u);
  EXPECT_TRUE(fetched.rejected.empty());
  for (const Stored& row : p.a.mail("all")) {
    if (row.id == late.id) {
      EXPECT_EQ(p.a.describe(row).body, "after");
      EXPECT_TRUE(message::unseal({retired}, row.envelope, static_cast<int64_t>(store::now())));
      EXPECT_FALSE(message::unseal({p.a.account().me()}, row.envelope, static_cast<int64_t>(store::now())));
    }
  }
}

TEST(Fetch, CancellingBetweenBatchesStopsAndKeepsTheCompletedBatchesAcknowledged) {
  // One entry per batch and a slow server leave the other thread time to cancel while the
  // run is still going; nothing below depends on how long anything takes.
  Misbehaviour slow{MisbehaviourKind::Delay};
  slow.delay = 100ms;
  Pair p(misbehaving(slow, 1));
  const auto ids = sorted(send_many(p.b, p.a, 5));

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> finished{false};
  std::thread canceller([&] {
    while (!finished) {
      auto rows = p.a.store().mail("all");
      if (rows && !rows->empty()) {
        cancel->store(true);
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  FetchOptions options;
  options.cancel = cancel;
  const auto fetched = p.a.fetch(options);
  finished = true;
  canceller.join();

  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_TRUE(fetched->cancelled);
  EXPECT_GE(fetched->stored, 1u);
  EXPECT_LT(fetched->stored, 5u);
  const auto stored = ids_of(p.a.mail("all"));
  EXPECT_EQ(stored.size(), fetched->stored);
  const auto held = p.a.held_on_server();
  EXPECT_EQ(held.size(), 5 - stored.size()) << "everything stored was acknowledged, nothing else";
  auto accounted = stored;
  accounted.insert(accounted.end(), held.begin(), held.end());
  EXPECT_EQ(sorted(accounted), ids);
}

TEST(Fetch, KeepPagesWithTheStoredCursorAndRewindStartsOver) {
  // Each delivery one second later, so the server's order is the sending order.
  auto clock = std::make_shared<std::atomic<uint64_t>>(1'700'000'000);
  devserver::Options paced;
  paced.fetch_batch = 2;
  paced.clock = [clock] { return clock->fetch_add(1); };
  Pair p(paced);
  auto ids = send_many(p.b, p.a, 3);
  FetchOptions keep;
  keep.keep = true;

  const Fetched first = ok(p.a.fetch(keep));
  EXPECT_EQ(first.fetched, 3u);
  EXPECT_EQ(first.stored, 3u);
  EXPECT_FALSE(first.acknowledged);
  EXPECT_EQ(ok(p.a.store().cursor()), (Cursor{1'700'000'002, ids[2]}));
  EXPECT_EQ(p.a.held_on_server(), sorted(ids));
  for (const Stored& row : p.a.mail("all")) {
    EXPECT_TRUE(row.kept);
  }

  ids.push_back(send_many(p.b, p.a, 1).at(0));
  const Fetched next = ok(p.a.fetch(keep));
  EXPECT_EQ(next.fetched, 1u) << "only what follows the cursor";
  EXPECT_EQ(next.stored, 1u);
  EXPECT_EQ(ok(p.a.store().cursor()), (Cursor{1'700'000'003, ids[3]}));

  FetchOptions rewind = keep;
  rewind.rewind = true;
  const Fetched rewound = ok(p.a.fetch(rewind));
  EXPECT_EQ(rewound.fetched, 4u);
  EXPECT_EQ(rewound.stored, 0u);
  EXPECT_EQ(ok(p.a.store().cursor()), (Cursor{1'700'000'003, ids[3]}));

  // Without keep the run acknowledges everything and leaves the cursor at the beginning.
  const Fetched drained = ok(p.a.fetch());
  EXPECT_EQ(drained.fetched, 4u);
  EXPECT_EQ(drained.stored, 0u);
  EXPECT_TRUE(p.a.held_on_server().empty());
  EXPECT_EQ(ok(p.a.store().cursor()), Cursor{});
}

TEST(Describe, ShowsTheSenderSubjectHeadersAndTextWithBadBytesReplaced) {
  Pair p;
  Outgoing outgoing;
  outgoing.body = {'c', 'a', 'f', 0xc3, '(', '!', 0xff};
  outgoing.to = p.a.self_certifying();
  outgoing.subject = "menu";
  const SendReport signed_reply = ok(client::send(p.b.store(), p.b.account(), outgoing, kTimeout));
  outgoing.no_reply_to = true;
  const SendReport anonymous = ok(client::send(p.b.store(), p.b.account(), outgoing, kTimeout));
  ok(p.a.fetch());

  // A has no record of B: only a reply-to address carrying the signing key names the sender.
  const std::string unknown = "<" + crypto::b32(p.b.key()).substr(0, 20) + "\u2026>";
  for (const Stored& row : p.a.mail("all")) {
    const Description d = p.a.describe(row);
    EXPECT_EQ(d.from, row.id == signed_reply.id ? p.b.short_address() : unknown);
    EXPECT_EQ(d.subject, "menu");
    EXPECT_EQ(d.body, "caf\uFFFD(!\uFFFD");
    EXPECT_EQ(d.sender, p.b.key());
    EXPECT_EQ(d.headers.contains("reply-to"), row.id != anonymous.id);
  }
  EXPECT_EQ(p.a.mail("all").size(), 2u);
}

}  // namespace
}  // namespace client_test

// Sessions and their pins, and every hostile answer vesk-devserver can give, each met with
// the client's own text and without losing what the store already holds.
#include <functional>

#include "client_harness.hpp"
#include "rude_listener.hpp"

namespace client_test {
namespace {

std::string server_of(const Address& address) { return address.host + ":" + std::to_string(address.port); }

TEST(Connect, RefusesBeforeDiallingWhenAPinIsRequiredButMissingOrTheSchemeIsRns) {
  // The server has to run first, because its port goes into the user's address; stopping it then
  // leaves an address that parses well and cannot be reached.
  auto gone = start_server();
  User a("alice", *gone);
  gone->stop();
  // The port is closed: only a refusal made before dialling can give these texts.
  const auto unreachable = client::connect(a.store(), a.address(), false, kTimeout);
  ASSERT_FALSE(unreachable);
  // This is the control for the two refusals below: with no pin required the same address gets as
  // far as dialling and fails as Unreachable, so a different error shows that the check came
  // earlier.
  EXPECT_TRUE(unreachable.error().is<errors::Unreachable>()) << unreachable.error();
  EXPECT_EQ(error_of(client::connect(a.store(), a.address(), true, kTimeout)),
            "no pinned key for " + server_of(a.address()));
  // No pin is required in this call, so the refusal can only come from the scheme.
  const Address rns = ok(Address::parse("vesk+rns://alice@0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(error_of(client::connect(a.store(), rns, false, kTimeout)),
            "vesk+rns:// addresses need Reticulum support, which this build lacks");
}

TEST(Connect, TheSessionSaysWhetherAPinExistedAndCarriesThePresentedKey) {
  auto server = start_server();
  User a("alice", *server);
  // The unpinned round has to come first: the pin stays in the store, so after the second round
  // there would be no unpinned state left to look at.
  for (const bool pinned : {false, true}) {
    if (pinned) {
      a.pin(*server);
    }
    auto session = ok(client::connect(a.store(), a.address(), false, kTimeout));
    ASSERT_TRUE(session.transport);
    // The session and its transport report the same fact with opposite senses. The presented key
    // is filled in either way, so a caller without a pin still learns which key the server showed.
    EXPECT_EQ(session.unpinned, !pinned);
    EXPECT_EQ(session.transport->pinned(), pinned);
    EXPECT_EQ(session.server_key, server->static_public());
    session.close();
  }
}

// Both keys have the same type, so swapped arguments would compile: the pinned key goes first,
// then the one the server presented.
std::string mismatch_text(const std::string& server, const Key32& pinned, const Key32& presented) {
  return server + " presented a different key than the one pinned\n  pinned:    " + crypto::b32(pinned) +
         "\n  presented: " + crypto::b32(presented);
}

TEST(Connect, APinThatDiffersFromThePresentedKeyIsAMismatch) {
  auto server = start_server();
  auto other = start_server();
  User a("alice", *server);
  // The pin is a real key of another running server, filed under the first server's host and port,
  // so the lookup finds it and only the comparison can fail.
  ok(a.store().pin_server("127.0.0.1", server->port(), other->static_public()));
  EXPECT_EQ(error_of(client::connect(a.store(), a.address(), false, kTimeout)),
            mismatch_text(server_of(a.address()), other->static_public(), server->static_public()));
}

TEST(Connect, ADialOverrideIsDialledButPinnedUnderTheAddressHost) {
  auto server = start_server();
  User a("alice", *server);
  // A host that never resolves: only the override can reach the server.
  const Address named =
      ok(Address::parse("alice@mail.invalid:" + std::to_string(server->port()))).with_dial("127.0.0.1");
  ok(a.store().pin_server("mail.invalid", server->port(), server->static_public()));
  // A pin is required here, so success proves that the one filed under mail.invalid was found
  // although the connection went to 127.0.0.1.
  auto session = ok(client::connect(a.store(), named, true, kTimeout));
  EXPECT_FALSE(session.unpinned);
  EXPECT_EQ(session.server_key, server->static_public());
  session.close();

  // Now the named host has a wrong pin and the dialled host gets the right one. A lookup by the
  // dialled host would connect, so the mismatch shows which of the two is used.
  ok(a.store().pin_server("mail.invalid", server->port(), store_test::filled(9)));
  a.pin(*server);  // a pin under the dialled host plays no part
  EXPECT_EQ(error_of(client::connect(a.store(), named, true, kTimeout)),
            mismatch_text(server_of(named), store_test::filled(9), server->static_public()));
  ok(a.store().unpin_server("mail.invalid", server->port()));
  EXPECT_EQ(error_of(client::connect(a.store(), named, true, kTimeout)), "no pinned key for " + server_of(named));
}

TEST(Hostile, AMalformedBatchEndsTheFetchAndKeepsWhatWasStoredBeforeIt) {
  struct Case {
    MisbehaviourKind kind;
    std::string text;
  };
  // Each fault shows only after the two good entries: a count that is too high makes the reader
  // look for one more, and a trailing byte is noticed when the last entry has been read.
  for (const Case& c : std::vector<Case>{{MisbehaviourKind::FetchCountTooHigh, "truncated response from server"},
                                         {MisbehaviourKind::FetchTrailingByte, "trailing bytes in response"}}) {
    SCOPED_TRACE(c.text);
    Pair p(misbehaving({c.kind}));
    // Sorted because ids do not follow the order of sending, and the lists compared below must
    // match element by element.
    const auto ids = sorted(send_many(p.b, p.a, 2));
    EXPECT_EQ(error_of(p.a.fetch()), c.text);
    EXPECT_EQ(ids_of(p.a.mail("all")), ids) << "both entries were stored before the batch failed";
    // Acknowledgement has to wait until the whole batch has parsed. Storing first and
    // acknowledging last means that a failure between the two leaves a message in both places, not
    // in neither.
    EXPECT_EQ(p.a.held_on_server(), ids) << "and none was acknowledged";
  }
}

TEST(Hostile, AnIdTheClientDidNotDeriveIsANoteInsideASuccessfulSend) {
  for (const MisbehaviourKind kind : {MisbehaviourKind::DeliverShortId, MisbehaviourKind::DeliverWrongId}) {
    Pair p(misbehaving({kind}));
    // ok() demands a successful send: the message was delivered, and a wrong id in the answer must
    // not make the caller think it was not and send it again.
    const SendReport report = ok(p.b.send(p.a.self_certifying(), "hello"));
    EXPECT_EQ(report.note, "server returned an id we did not derive; it is not authoritative");
    EXPECT_EQ(ids_of(p.b.mail("sent")), std::vector<Key32>{report.id}) << "filed under the derived id";
    EXPECT_EQ(p.a.held_on_server(), std::vector<Key32>{report.id});
  }
}

TEST(Hostile, AServerDroppingEveryHandshakeIsRefused) {
  auto server = start_server(misbehaving({MisbehaviourKind::DropBeforeHandshake}));
  User a("alice", *server);
  a.adopt(*server);
  // The attempt count is part of the text: 3 here, where time allows the retries, and 1 in the
  // time-out test below, where the first attempt uses up too much of it.
  EXPECT_EQ(error_of(a.fetch()), server_of(a.address()) +
                                     " refused the connection mid-handshake after 3 attempt(s) (unexpected end of "
                                     "stream)\n  possibly rate limited; a limiter drops connections without a "
                                     "reply, so a dying server looks the same");
}

// `text` names A's and B's addresses as {a} and {b}.
std::string fill(std::string text, const User& a, const User& b) {
  // Replaces the first occurrence of each mark, which is enough for texts that hold a mark once at
  // most; a text without marks comes back unchanged.
  for (const auto& [mark, value] : {std::pair{"{a}", a.short_address()}, std::pair{"{b}", b.short_address()}}) {
    if (const size_t at = text.find(mark); at != std::string::npos) {
      text.replace(at, std::string_view(mark).size(), value);
    }
  }
  return text;
}

TEST(Hostile, AStatusByteBecomesItsKindUnderTheOperationsLabel) {
  // The table is built before any server runs, so it cannot hold ports: the texts carry marks for
  // the addresses, and run receives the users once they exist.
  struct Case {
    uint8_t status;
    std::string text;
    std::function<std::string(User& a, User& b)> run;
  };
  // The label tells which step was refused. Sending to bob's plain address must first resolve his
  // key, so status 3 is reported for resolving; his self-certifying address already carries the
  // key, so status 6 hits the delivery. Status 200 has no name and is shown as a bare number.
  const std::vector<Case> cases = {
      {8, "authentication failed: rate limited (8)", [](User& a, User&) { return error_of(a.fetch()); }},
      {200, "authentication failed: unknown status 200", [](User& a, User&) { return error_of(a.push_tokens()); }},
      {9, "registering {a} failed: not permitted (9)",
       [](User& a, User&) {
         return error_of(client::register_name(a.store(), a.address(), a.account(), std::nullopt, kTimeout));
       }},
      {3, "resolving bob failed: unknown user (3)",
       [](User& a, User& b) { return error_of(a.send(b.address(), "hi")); }},
      {6, "sending to {b} failed: quota exceeded (6)",
       [](User& a, User& b) { return error_of(a.send(b.self_certifying(), "hi")); }},
      {5, "rotating failed: auth failed (5)",
       [](User& a, User&) { return error_of(client::rotate(a.store(), a.account(), std::nullopt, kTimeout)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Misbehaviour refusing{MisbehaviourKind::FixedStatus};
    refusing.status = c.status;
    auto server = start_server(misbehaving(refusing));
    User a("alice", *server);
    User b("bob", *server);
    a.adopt(*server);
    EXPECT_EQ(c.run(a, b), fill(c.text, a, b));
    // Checked after every case, not just the rotation and the sends: a refused operation must
    // leave no rotation on record and nothing filed as sent.
    EXPECT_EQ(ok(a.store().rotations()), 0u);
    EXPECT_TRUE(a.mail("sent").empty());
  }
}

// One call, one time-out: a server that accepts and then stalls, silent or dropping each
// connection before the time-out as a rate limiter might, costs a whole fetch or send no more
// than the time-out the user set, however many connections and attempts the call would make.
TEST(CallTimeOut, AServerThatAcceptsAndStallsCostsAtMostTheTimeOut) {
  using namespace std::chrono_literals;
  using net_test::RudeListener;
  constexpr uint64_t kShort = 1;
  // The hold matters only to the manner that closes after it. The text is a function because the
  // listener's port is not known until it runs.
  struct Stall {
    const char* name;
    RudeListener::Manner manner;
    std::chrono::milliseconds hold;
    std::function<std::string(uint16_t port)> text;  // how the error starts
  };
  const std::vector<Stall> stalls = {
      {"silent", RudeListener::Manner::StaySilent, 0ms, [](uint16_t) { return std::string("Connection timed out"); }},
      // Dropped after 0.6 s, with no time left for a pause and another attempt.
      {"dropping late", RudeListener::Manner::CloseAfterHold, 600ms,
       [](uint16_t port) {
         return "127.0.0.1:" + std::to_string(port) + " refused the connection mid-handshake after 1 attempt(s) (";
       }},
  };
  struct Call {
    const char* name;
    std::function<Status(Store&, const Account&, uint16_t port)> run;
  };
  const std::vector<Call> calls = {
      {"fetch",
       [](Store& store, const Account& account, uint16_t port) -> Status {
         // A pinned server, as after registering there.
         ok(store.set_account(ok(Address::parse("alice@127.0.0.1:" + std::to_string(port)))));
         // Any key will do as the pin: this listener completes no handshake, so no presented key
         // is ever compared with it.
         ok(store.pin_server("127.0.0.1", port, Identity::from_seed(crypto::random_secret()).public_key()));
         FetchOptions options;
         options.timeout = kShort;
         auto fetched = client::fetch_with(store, account, options);
         return fetched ? Status() : fail(fetched.error());
       }},
      // A recipient not on record: the key is looked up on their server before delivering.
      {"send",
       [](Store& store, const Account& account, uint16_t port) -> Status {
         Outgoing outgoing;
         outgoing.body = store_test::text_bytes("hello");
         outgoing.to = ok(Address::parse("bob@127.0.0.1:" + std::to_string(port)));
         auto sent = client::send(store, account, outgoing, kShort);
         return sent ? Status() : fail(sent.error());
       }},
  };
  // Each of the four combinations gets its own listener, store and account, so the connection
  // count and the clock belong to a single call.
  for (const Stall& stall : stalls) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.name) + ", " + stall.name);
      RudeListener listener(stall.manner, stall.hold);
      test_support::TempDir dir;
      auto store = store_test::open_store(dir.file("tessary.db"));
      ASSERT_TRUE(store);
      auto account = Account::create(crypto::random_secret(), 0);
      ASSERT_TRUE(account) << account.error();
      const auto started = std::chrono::steady_clock::now();
      const Status done = call.run(*store, *account, listener.port());
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_FALSE(done);
      // Only the start is compared, since the text goes on with a cause in brackets that this test
      // leaves open.
      EXPECT_TRUE(done.error().text().starts_with(stall.text(listener.port()))) << done.error();
      // One second of slack covers a slow machine. Two silent connections of a full second each
      // would break this bound of 2 s, but two dropped after 0.6 s take 1.2 s and would pass.
      EXPECT_LT(took, std::chrono::seconds(kShort + 1));
      // This catches the retry that the clock would miss, and shows that a send stalled in its key
      // lookup does not go on to open a delivery connection.
      EXPECT_EQ(listener.accepted(), 1);
    }
  }
}

}  // namespace
}  // namespace client_test

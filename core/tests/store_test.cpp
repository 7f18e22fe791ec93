/*
 * Runs Store against real SQLite files and compares its results with exact expected values. Most
 * tests use a fixture with a store on a temporary file and a second raw connection to that file,
 * which plants rows, breaks tables or reads columns directly. Table-driven cases either reset what
 * they need for each entry or run as cumulative steps on one store, so their order can matter. The
 * remaining tests open their own stores, because they close and reopen the file, share it between
 * threads, drop tables or search the file's bytes for deleted content.
 */
#include "store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

#include "crypto.hpp"
#include "store_test_files.hpp"

namespace {

using store_test::error_of;
using store_test::file_bytes;
using store_test::filled;
using store_test::numbered;
using store_test::ok;
using store_test::open_store;
using store_test::Raw;
using store_test::size_of;
using store_test::text_bytes;
using test_support::TempDir;

// A store on a fresh file, with a second connection to look at or damage the file.
class StoreOps : public ::testing::Test {
 protected:
  // Members are built in declaration order: the directory gives the path, and the store opens the
  // file before the raw connection does. Reordering the fields would use a path that does not
  // exist yet, or let the raw connection reach a file without tables.
  StoreOps() : path_(dir_.file("tessary.db")), store_(open_store(path_)), raw_(path_) {}

  // A fatal assertion returns from its function, which a constructor does not allow, so the null
  // check sits here. When it fails, the test body is skipped and does not dereference a null
  // store.
  void SetUp() override { ASSERT_TRUE(store_); }

  TempDir dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  Raw raw_;
};

// Only the id falls back to zeros. The time beside it is still returned, so a bad id does not also
// lose the stored position in time.
TEST_F(StoreOps, CursorReadsWrongLengthIdsAsZeros) {
  EXPECT_EQ(ok(store_->cursor()), (Cursor{0, Key32{}}));
  ASSERT_TRUE(store_->set_cursor(42, filled(9)));
  EXPECT_EQ(ok(store_->cursor()), (Cursor{42, filled(9)}));
  // Lengths 0, 31 and 33 sit around the accepted 32 bytes, and the last entry has the wrong type
  // as well as 15 characters.
  for (const std::string id : {"x''", "randomblob(31)", "randomblob(33)", "'text, not bytes'"}) {
    SCOPED_TRACE(id);
    // The id is spliced in as an SQL expression, so SQLite evaluates randomblob() itself and a
    // fresh value is stored on each pass.
    raw_.exec("UPDATE state SET after_time = 7, after_id = " + id);
    EXPECT_EQ(ok(store_->cursor()), (Cursor{7, Key32{}}));
  }
}

TEST_F(StoreOps, Rotations) {
  EXPECT_EQ(ok(store_->rotations()), 0u);
  // The largest 32-bit value must survive storage, so the column has to be read as a 64-bit
  // integer before it is narrowed.
  for (const uint32_t n : {1u, 16u, std::numeric_limits<uint32_t>::max()}) {
    ASSERT_TRUE(store_->set_rotations(n));
    EXPECT_EQ(ok(store_->rotations()), n);
  }
  // Out of range never wraps round to a small index that looks valid.
  for (const std::string stored : {"-1", "4294967296"}) {
    // A plain cast to 32 bits would turn 4294967296 into 0, the value of a store with no
    // rotations. Both stored values must read as the maximum, 4294967295.
    raw_.exec("UPDATE state SET rotations = " + stored);
    EXPECT_EQ(ok(store_->rotations()), std::numeric_limits<uint32_t>::max()) << stored;
  }
}

TEST_F(StoreOps, WithoutTheStateRow) {
  // Each getter has to supply its own default when the query returns no row: zero rotations, a
  // zero cursor and no account, all as successes and not as errors.
  raw_.exec("DELETE FROM state");
  EXPECT_EQ(ok(store_->rotations()), 0u);
  EXPECT_EQ(ok(store_->cursor()), (Cursor{0, Key32{}}));
  EXPECT_EQ(ok(store_->account()), std::optional<Address>{});
  auto account = Account::create(Secret32(filled(1)), 0);
  ASSERT_TRUE(account);
  ASSERT_TRUE(store_->accept("bob@example.org", filled(2)));
  // The state row was absent when accept() ran, yet sync reads as on and the accepted token is
  // listed.
  EXPECT_EQ(ok(store_->token_set(*account)), (TokenSet{true, {account->token_for(filled(2))}}));
}

TEST_F(StoreOps, AccountFromTheStateRow) {
  // Exactly 32 lowercase hexadecimal characters, the only host form that the rns scheme accepts.
  const std::string hash = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string name;
    std::string columns;   // username, host, port, scheme
    std::string expected;  // short form, port and scheme, or the error text
  };
  // A missing user name or host means no account, while values that are present but invalid are an
  // error. 1961 is the default port, so the short form omits it but shows 7000. For rns the stored
  // 1961 is dropped and the port reads 0. The stored 70000 exceeds 65535 and must be reported,
  // since narrowing it to 16 bits would give 4464.
  const std::vector<Case> cases = {
      {"never registered", "NULL, NULL, NULL, NULL", "(none)"},
      {"no host", "'alice', NULL, 1961, 'tcp'", "(none)"},
      {"no user name", "NULL, 'example.org', 1961, 'tcp'", "(none)"},
      {"tcp with a port", "'alice', 'example.org', 7000, 'tcp'", "alice@example.org:7000 7000 tcp"},
      {"NULL scheme and port", "'alice', 'example.org', NULL, NULL", "alice@example.org 1961 tcp"},
      {"unknown scheme is tcp", "'alice', 'example.org', 1962, 'udp'", "alice@example.org:1962 1962 tcp"},
      {"rns ignores the port", "'alice', '" + hash + "', 1961, 'rns'", "alice@" + hash + " 0 rns"},
      {"bad user name", "'Alice!', 'example.org', NULL, 'tcp'",
       "stored account is not parseable: \"Alice!\" must be 1-63 bytes of [a-z0-9._-], begin and end with a "
       "letter or digit, and contain no two separators in a row"},
      {"rns host that is not a hash", "'alice', 'example.org', NULL, 'rns'",
       "stored account is not parseable: vesk+rns://alice@example.org: host must be exactly 32 lowercase "
       "hexadecimal characters, a Reticulum destination hash"},
      {"port out of range", "'alice', 'example.org', 70000, 'tcp'",
       "stored account is not parseable: port 70000 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of names here must match the order of values in each case's columns string. The
    // whole row is overwritten, so nothing carries over from the case before.
    raw_.exec("UPDATE state SET (username, host, port, scheme) = (" + c.columns + ")");
    auto account = store_->account();
    // This initial value stands for a call that succeeded with an empty optional, the one outcome
    // that neither branch below handles.
    std::string got = "(none)";
    // The result has two layers: the outer one tells whether the row could be read and parsed, the
    // inner one whether an account is registered.
    if (!account) {
      got = account.error().text();
    } else if (*account) {
      got = (*account)->short_form() + " " + std::to_string((*account)->port) + " " +
            std::string(address::scheme_text((*account)->scheme));
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(StoreOps, AccountRoundTrip) {
  // Only the third address below carries this key, so it is the one that shows whether the
  // identity is dropped on storage.
  const std::string key = crypto::b32(filled(5));
  for (const std::string& text :
       std::vector<std::string>{"alice@example.org", "alice@example.org:7000", "vesk://alice@example.org:1962/" + key,
                                "vesk+rns://alice@0123456789abcdef0123456789abcdef"}) {
    SCOPED_TRACE(text);
    auto address = Address::parse(text);
    ASSERT_TRUE(address);
    // Each pass replaces the account stored by the one before. Going from a tcp address with port
    // 1962 to the rns address therefore also checks that host, port and scheme are all
    // overwritten.
    ASSERT_TRUE(store_->set_account(*address));
    // The account row keeps no key.
    Address expected = *address;
    expected.identity.reset();
    EXPECT_EQ(ok(store_->account()), std::optional<Address>(expected));
  }
}

TEST_F(StoreOps, ServerPinsAreKeyedByHostAndPort) {
  // The default port leaves the host name bare in the table, while 1962 is appended to it. The two
  // pins thus have separate keys, \"mail.example\" and \"mail.example:1962\".
  ASSERT_TRUE(store_->pin_server("mail.example", 1961, filled(1)));
  ASSERT_TRUE(store_->pin_server("mail.example", 1962, filled(2)));
  // A pin of two bytes. server_pin() must read it as no pin at all, and pins() must leave it out
  // of the list.
  raw_.exec("INSERT INTO servers VALUES ('damaged.example', x'0102', 0)");
  EXPECT_EQ(raw_.rows("SELECT host FROM servers ORDER BY host"),
            (std::vector<std::string>{"damaged.example", "mail.example", "mail.example:1962"}));

  struct Case {
    std::string host;
    uint16_t port;
    std::optional<Key32> pin;
  };
  const std::vector<Case> cases = {
      {"mail.example", 1961, filled(1)},       {"mail.example", 1962, filled(2)},
      {"mail.example", 1963, std::nullopt},    {"other.example", 1961, std::nullopt},
      {"damaged.example", 1961, std::nullopt},
  };
  // Port 1963 has no pin although the same host is pinned on two other ports, so a lookup does not
  // fall back to another port's key.
  for (const Case& c : cases) {
    EXPECT_EQ(ok(store_->server_pin(c.host, c.port)), c.pin) << c.host << " " << c.port;
  }
  EXPECT_EQ(ok(store_->pins()),
            (std::vector<ServerPin>{{"mail.example", filled(1)}, {"mail.example:1962", filled(2)}}));

  // Pinning the same host and port again replaces the key, where a repeated history entry or
  // message id keeps its first value.
  ASSERT_TRUE(store_->pin_server("mail.example", 1962, filled(3)));
  EXPECT_EQ(ok(store_->server_pin("mail.example", 1962)), filled(3));
  // Unpinning removes one port's entry only; the pin under the bare host name must still be there
  // afterwards.
  ASSERT_TRUE(store_->unpin_server("mail.example", 1962));
  EXPECT_EQ(ok(store_->server_pin("mail.example", 1962)), std::nullopt);
  EXPECT_EQ(ok(store_->server_pin("mail.example", 1961)), filled(1));
}

TEST_F(StoreOps, Contacts) {
  EXPECT_EQ(ok(store_->contact("alice@example.org")), std::nullopt);
  ASSERT_TRUE(store_->save_contact("alice@example.org", filled(1), false));
  // Saving again replaces both the key and the verified flag, so the row ends with the second
  // call's values.
  ASSERT_TRUE(store_->save_contact("alice@example.org", filled(2), true));
  EXPECT_EQ(ok(store_->contact("alice@example.org")), (Contact{filled(2), true}));

  raw_.exec("INSERT INTO contacts VALUES ('damaged@example.org', x'01', 0, 0)");
  // Unlike a server pin of the wrong length, a contact with one is an error and not an absent
  // value, so a caller can tell a broken record from an unknown name.
  const auto damaged = store_->contact("damaged@example.org");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text(), "stored contact identity is not 32 bytes");

  // Carol is saved before Bob so that the sorted listing differs from the order of insertion.
  ASSERT_TRUE(store_->save_contact("carol@example.org", filled(3), false));
  ASSERT_TRUE(store_->save_contact("bob@example.org", filled(4), false));
  ASSERT_TRUE(store_->accept("alice@example.org", filled(2)));
  ASSERT_TRUE(store_->accept("bob@example.org", filled(4)));
  ASSERT_EQ(ok(store_->block("bob@example.org")), true);
  // The last field combines the contact with its acceptance: 1 for accepted, 0 for blocked, and
  // empty for Carol, who was neither. The row with the one-byte identity is left out of the
  // listing, although contact() reports it as an error.
  EXPECT_EQ(ok(store_->contact_rows()), (std::vector<ContactRow>{
                                            {"alice@example.org", filled(2), true, 1},
                                            {"bob@example.org", filled(4), false, 0},
                                            {"carol@example.org", filled(3), false, std::nullopt},
                                        }));
}

TEST_F(StoreOps, HistoryKeepsTheFirstTimeAndSortsByIt) {
  const std::string alice = "alice@example.org";
  ASSERT_TRUE(store_->save_history(alice, filled(2), 2000));
  ASSERT_TRUE(store_->save_history(alice, filled(1), 1000));
  // The time recorded first wins, not the earliest one: key 2 keeps 2000 although 500 is smaller.
  // If 500 replaced it, key 2 would sort ahead of key 1.
  ASSERT_TRUE(store_->save_history(alice, filled(2), 500));
  ASSERT_TRUE(store_->save_history("bob@example.org", filled(3), 1500));
  // Its time of 1200 would place this row between the two valid ones, but its one-byte key keeps
  // it out of the result.
  raw_.exec("INSERT INTO history VALUES ('alice@example.org', x'01', 1200)");
  EXPECT_EQ(ok(store_->history(alice)), (std::vector<RetiredKey>{{filled(1), 1000}, {filled(2), 2000}}));
  EXPECT_EQ(ok(store_->history("carol@example.org")), std::vector<RetiredKey>{});
}

// A reply-to is a claim: believed for a name nobody is on record under, or when it proves
// itself with the contact's own or retired key; refused when it names a contact on record
// under another key.
TEST_F(StoreOps, SenderOfASigningKey) {
  // The cases below rest on these records: Alice has current key 1 and retired key 5, and Dora has
  // current key 6. Bob, who claims with key 2, is on no record.
  ASSERT_TRUE(store_->save_contact("alice@example.org", filled(1), false));
  ASSERT_TRUE(store_->save_history("alice@example.org", filled(5), 1000));
  ASSERT_TRUE(store_->save_contact("dora@example.org", filled(6), true));
  const Key32 bob = filled(2);
  // The signing key is passed as bytes of free length, not as a fixed 32-byte array, which is what
  // lets the cases try 31 and 33 bytes.
  const Bytes bob_key(bob.begin(), bob.end());
  const std::string bob_claim = "vesk://bob@example.org:7000/" + crypto::b32(bob);
  const auto alice_with = [](uint8_t key) { return "vesk://alice@example.org/" + crypto::b32(filled(key)); };
  using senders::RefusedClaim;
  // key is what signed the message and claimed is its reply-to. found is the address the store
  // settles on, and refused names a claim that it turned down, so both can be set at once.
  struct Case {
    std::string name;
    Bytes key;
    std::optional<std::string> claimed;
    std::optional<std::string> found;
    std::optional<RefusedClaim> refused;
  };
  // A key on record decides the sender whatever is claimed: key 1 is Alice even when it claims Eve
  // with a matching key. KeyOnRecord means the claimed name is held under another key; NotProven
  // means the name is free but the claim does not bind it to this signer. Quoting Alice's real key
  // 1 while signing with key 3 is still refused. The 33-byte key must not match Alice by its first
  // 32 bytes.
  const std::vector<Case> cases = {
      {"contact on record", Bytes(32, 1), std::nullopt, "alice@example.org", std::nullopt},
      {"contact on record, its own name claimed with any key", Bytes(32, 1), alice_with(9), "alice@example.org",
       std::nullopt},
      {"contact on record claiming another's name", Bytes(32, 1), "vesk://eve@example.org/" + crypto::b32(filled(1)),
       "alice@example.org", RefusedClaim{"eve@example.org", RefusedClaim::Why::NotProven, "", false}},
      {"contact on record claiming another contact", Bytes(32, 6), alice_with(6), "dora@example.org",
       RefusedClaim{"alice@example.org", RefusedClaim::Why::KeyOnRecord, "", false}},
      {"claim carrying the key, name free", bob_key, bob_claim, "bob@example.org:7000", std::nullopt},
      {"claim of a contact's name with the claimant's key", Bytes(32, 3), alice_with(3), std::nullopt,
       RefusedClaim{"alice@example.org", RefusedClaim::Why::KeyOnRecord, "", false}},
      {"claim of a contact's name with its real key", Bytes(32, 3), alice_with(1), std::nullopt,
       RefusedClaim{"alice@example.org", RefusedClaim::Why::KeyOnRecord, "", false}},
      {"claim proven by the contact's retired key", Bytes(32, 5), alice_with(5), "alice@example.org", std::nullopt},
      {"claim carrying another key", Bytes(32, 3), bob_claim, std::nullopt,
       RefusedClaim{"bob@example.org:7000", RefusedClaim::Why::NotProven, "", false}},
      {"claim without a key", bob_key, "bob@example.org", std::nullopt,
       RefusedClaim{"bob@example.org", RefusedClaim::Why::NotProven, "", false}},
      {"claim that does not parse", bob_key, "not an address", std::nullopt, std::nullopt},
      {"unknown key, no claim", bob_key, std::nullopt, std::nullopt, std::nullopt},
      {"key of 31 bytes", Bytes(bob.begin(), bob.end() - 1), bob_claim, std::nullopt,
       RefusedClaim{"bob@example.org:7000", RefusedClaim::Why::NotProven, "", false}},
      {"key of 33 bytes", Bytes(33, 1), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the case's own string, which outlives both calls. Both arms of the
    // conditional need a common type, hence the explicit optional.
    const std::optional<std::string_view> claimed =
        c.claimed ? std::optional<std::string_view>(*c.claimed) : std::nullopt;
    // address_of() must agree with the address that sender_of() finds, so both are checked on the
    // same input.
    EXPECT_EQ(ok(store_->sender_of(c.key, claimed, 0)), (senders::Sender{c.found, c.refused, std::nullopt}));
    EXPECT_EQ(ok(store_->address_of(c.key, claimed, 0)), c.found);
  }
}

TEST_F(StoreOps, TokenSetFollowsAcceptance) {
  auto account = Account::create(Secret32(filled(42)), 0);
  ASSERT_TRUE(account);
  // Building expected tokens this way relies on token_for() giving the same token each time for
  // the same key.
  const auto token = [&](uint8_t key) { return account->token_for(filled(key)); };
  struct Step {
    std::string name;
    std::function<void(Store&, Raw&)> act;
    TokenSet expected;
  };
  // The steps build on one another in a single store, so inserting, removing or reordering one
  // changes what later steps expect. Blocking keeps Alice's row, which is why accepting her again
  // with key 9 still yields the token for key 1. Sync turned off gives {false, {}}, which differs
  // from {true, {}}, the answer when nobody is accepted.
  const std::vector<Step> steps = {
      {"new store", [](Store&, Raw&) {}, {true, {}}},
      {"accept alice", [](Store& s, Raw&) { ASSERT_TRUE(s.accept("alice", filled(1))); }, {true, {token(1)}}},
      {"block the only accepted", [](Store& s, Raw&) { EXPECT_EQ(ok(s.block("alice")), true); }, {true, {}}},
      {"blocking an unknown address", [](Store& s, Raw&) { EXPECT_EQ(ok(s.block("nobody")), false); }, {true, {}}},
      {"accept again with another key keeps the first",
       [](Store& s, Raw&) { ASSERT_TRUE(s.accept("alice", filled(9))); },
       {true, {token(1)}}},
      {"ordered by first acceptance",
       [](Store& s, Raw& raw) {
         ASSERT_TRUE(s.accept("bob", filled(2)));
         // Moves Bob ahead of Alice, whose time came from the clock. Without a fixed value the
         // order of two quick accepts could depend on the clock's resolution.
         raw.exec("UPDATE accepted SET added_at = 1 WHERE address = 'bob'");
       },
       {true, {token(2), token(1)}}},
      {"sync off hides every token", [](Store& s, Raw&) { ASSERT_TRUE(s.set_sync_ok(false)); }, {false, {}}},
      {"accept turns sync back on",
       [](Store& s, Raw& raw) {
         ASSERT_TRUE(s.accept("carol", filled(3)));
         // A time far in the future puts Carol last, again without relying on the clock.
         raw.exec("UPDATE accepted SET added_at = 9e15 WHERE address = 'carol'");
       },
       {true, {token(2), token(1), token(3)}}},
      {"damaged identity is skipped",
       [](Store&, Raw& raw) { raw.exec("INSERT INTO accepted VALUES ('dave', x'01', 1, 5)"); },
       {true, {token(2), token(1), token(3)}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // A fatal assertion inside a step leaves only its lambda, so the comparison below still runs
    // and the loop goes on.
    step.act(*store_, raw_);
    EXPECT_EQ(ok(store_->token_set(*account)), step.expected);
  }
}

TEST_F(StoreOps, TokensFromCorrespondents) {
  EXPECT_EQ(ok(store_->token_of("alice@example.org")), std::nullopt);
  ASSERT_TRUE(store_->save_token({"alice@example.org", filled(1), filled(7)}));
  // The same key files a second token, and the newer one replaces the older, so a correspondent
  // can renew it.
  ASSERT_TRUE(store_->save_token({"alice@example.org", filled(2), filled(7)}));
  EXPECT_EQ(ok(store_->token_of("alice@example.org")), filled(2));
  // A token of 31 bytes reads as no token, the same answer as for an address without a row.
  raw_.exec("INSERT INTO tokens VALUES ('bob@example.org', randomblob(31), 0, NULL)");
  EXPECT_EQ(ok(store_->token_of("bob@example.org")), std::nullopt);
}

// A token belongs to the key that filed it: recording another key for the name drops it,
// unless that key was retired along a chain the contact walked.
TEST_F(StoreOps, TokensFollowTheirKeys) {
  // The last field is the key that filed the token: key 7 files token 1. Recording Carol under
  // that same key leaves the token in place.
  ASSERT_TRUE(store_->save_token({"carol@example.org", filled(1), filled(7)}));
  ASSERT_TRUE(store_->save_contact("carol@example.org", filled(7), false));
  EXPECT_EQ(ok(store_->token_of("carol@example.org")), filled(1)) << "first record, the token's own key";
  // The old key has to enter the history before the new one is saved. Without this row, saving key
  // 8 would look like an unrelated key taking the name and would drop the token.
  ASSERT_TRUE(store_->save_history("carol@example.org", filled(7), 1000));
  ASSERT_TRUE(store_->save_contact("carol@example.org", filled(8), true));
  EXPECT_EQ(ok(store_->token_of("carol@example.org")), filled(1)) << "rotated along a chain";

  ASSERT_TRUE(store_->save_token({"dave@example.org", filled(2), filled(6)}));
  // Key 6 filed the token, but Dave is recorded under key 5 and has no history, so the token is
  // dropped.
  ASSERT_TRUE(store_->save_contact("dave@example.org", filled(5), false));
  EXPECT_EQ(ok(store_->token_of("dave@example.org")), std::nullopt) << "a stranger filed it first";
}

// A contact row whose key is damaged still holds the name, and the user's address is known.
TEST_F(StoreOps, KnownKeysKeepDamagedNamesAndTheUsersAddress) {
  ASSERT_TRUE(store_->set_account(ok(Address::parse("me@example.org"))));
  raw_.exec("INSERT INTO contacts VALUES ('alice@example.org', x'01', 0, 0)");
  const auto known = ok(store_->known_keys());
  ASSERT_EQ(known.current.size(), 1u);
  EXPECT_EQ(known.current[0].address, "alice@example.org");
  // The entry stays in the list with an empty identity, whereas contact_rows() leaves such a
  // contact out.
  EXPECT_EQ(known.current[0].identity, std::nullopt);
  ASSERT_TRUE(known.own);
  EXPECT_EQ(known.own->address, "me@example.org");
  // The claim carries the key that signs, which would be enough for a free name. The damaged row
  // still occupies Alice's name, so no address is found.
  const std::string claim = "vesk://alice@example.org/" + crypto::b32(filled(3));
  EXPECT_EQ(ok(store_->address_of(Bytes(32, 3), claim, 0)), std::nullopt);
}

TEST_F(StoreOps, StoringTheSameIdTwiceKeepsTheFirst) {
  ASSERT_TRUE(store_->store_inbox(numbered(1), text_bytes("first"), 10, 1, true));
  // The repeated call reports success but changes nothing: the envelope, the time of 10 and the
  // kept flag all remain from the first.
  ASSERT_TRUE(store_->store_inbox(numbered(1), text_bytes("second"), 20, 0, false));
  ASSERT_TRUE(store_->store_sent(numbered(2), "bob@example.org", text_bytes("first"), 30));
  ASSERT_TRUE(store_->store_sent(numbered(2), "carol@example.org", text_bytes("second"), 40));
  // An empty envelope is a valid value and must come back as a message, not be skipped as missing.
  ASSERT_TRUE(store_->store_inbox(numbered(3), {}, 50, 0, false));
  EXPECT_EQ(ok(store_->mail("all")),
            (std::vector<Stored>{{numbered(1), text_bytes("first"), 10, {}, true}, {numbered(3), {}, 50, {}, false}}));
  EXPECT_EQ(ok(store_->mail("sent")),
            (std::vector<Stored>{{numbered(2), text_bytes("first"), 30, "bob@example.org", false}}));
  // Inbox messages enter the seen table, sent ones do not, so id 2 is absent. The time for id 1 is
  // 10, from the first call. An id of 32 bytes prints as 64 hexadecimal digits, here 63 zeros and
  // the number.
  EXPECT_EQ(raw_.rows("SELECT hex(id), at FROM seen ORDER BY id"),
            (std::vector<std::string>{std::string(63, '0') + "1|10", std::string(63, '0') + "3|50"}));
  EXPECT_EQ(ok(store_->seen(numbered(1))), true);
  EXPECT_EQ(ok(store_->seen(numbered(2))), false);
}

TEST_F(StoreOps, MailByFolder) {
  struct Row {
    uint32_t id;
    int64_t at;
    uint8_t tier;
  };
  // Inserted out of order, with ids 1 and 3 sharing time 20, so a correct listing has to sort by
  // time and then by id. Tier 0 belongs to the inbox and tier 1 to requests.
  for (const Row& r : {Row{3, 20, 0}, Row{1, 20, 1}, Row{2, 10, 0}, Row{0, 30, 1}}) {
    ASSERT_TRUE(store_->store_inbox(numbered(r.id), text_bytes("in"), r.at, r.tier, false));
  }
  ASSERT_TRUE(store_->store_sent(numbered(5), "bob@example.org", text_bytes("out"), 5));
  ASSERT_TRUE(store_->store_sent(numbered(4), "carol@example.org", text_bytes("out"), 5));
  // Time 15 would place this between ids 2 and 1, but an id that is not 32 bytes is left out of
  // the listing.
  raw_.exec("INSERT INTO inbox VALUES (x'01', x'', 15, 0, 0)");

  struct Case {
    std::string folder;
    std::vector<uint32_t> ids;
  };
  // Ordered by time and then id, the rows are 2 at 10, 1 and 3 at 20, and 0 at 30. Folder names
  // are matched exactly, so \"Sent\", the empty name and \"drafts\" all fall back to the inbox.
  const std::vector<Case> cases = {
      {"all", {2, 1, 3, 0}}, {"inbox", {2, 3}}, {"requests", {1, 0}}, {"sent", {4, 5}},
      {"Sent", {2, 3}},      {"", {2, 3}},      {"drafts", {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto mail = store_->mail(c.folder);
    ASSERT_TRUE(mail) << mail.error();
    std::vector<uint32_t> ids;
    for (const Stored& s : *mail) {
      // numbered() puts its number at the end of the id, so the last byte is enough to identify
      // these small values.
      ids.push_back(s.id[31]);
    }
    EXPECT_EQ(ids, c.ids);
  }
  EXPECT_EQ(ok(store_->mail("sent")),
            (std::vector<Stored>{{numbered(4), text_bytes("out"), 5, "carol@example.org", false},
                                 {numbered(5), text_bytes("out"), 5, "bob@example.org", false}}));
}

// The same id sits in both tables, so a delete from the wrong one shows.
TEST_F(StoreOps, DeleteLocalPicksTheTableByFolder) {
  struct Case {
    std::string folder;
    bool inbox_left;
    bool sent_left;
  };
  const std::vector<Case> cases = {
      {"sent", true, false}, {"requests", false, true}, {"inbox", false, true}, {"anything", false, true}};
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const Key32 id = numbered(++n);
    ASSERT_TRUE(store_->store_sent(id, "bob@example.org", text_bytes("out"), 1));
    // The message has tier 1, yet deleting it under \"inbox\" works too: the folder selects a
    // table and the tier is not checked. Any name other than \"sent\" here selects the inbox
    // table.
    ASSERT_TRUE(store_->store_inbox(id, text_bytes("in"), 1, 1, false));
    // store_inbox() has already marked the id as seen. Clearing the table means that the check at
    // the end passes only if delete_local() writes the row itself.
    raw_.exec("DELETE FROM seen");
    ASSERT_TRUE(store_->delete_local(c.folder, id));
    EXPECT_EQ(ok(store_->stored("inbox", id)), c.inbox_left);
    EXPECT_EQ(ok(store_->stored("sent", id)), c.sent_left);
    EXPECT_EQ(ok(store_->seen(id)), true);
  }
}

// Whatever writes the file (this store, another connection, a program that knows nothing of
// the count), each message stored or deleted moves the mark, and nothing else does.
TEST_F(StoreOps, TheMailMarkCountsEveryChangeOfTheMail) {
  const MailMark start = ok(store_->mail_mark());
  // Compares with the starting count, so the test does not depend on the number a new store begins
  // with.
  const auto moved = [&] { return ok(store_->mail_mark()).changes - start.changes; };
  ASSERT_TRUE(store_->store_inbox(numbered(1), text_bytes("in"), 10, 0, false));
  ASSERT_TRUE(store_->store_inbox(numbered(1), text_bytes("again"), 10, 0, false));  // kept the first
  ASSERT_TRUE(store_->store_sent(numbered(2), "bob@example.org", text_bytes("out"), 20));
  EXPECT_EQ(moved(), 2);
  ASSERT_TRUE(store_->save_contact("bob@example.org", filled(7), false));
  ASSERT_TRUE(store_->set_cursor(5, filled(3)));
  EXPECT_EQ(moved(), 2);
  raw_.exec("INSERT INTO inbox VALUES (x'01', x'', 15, 0, 0)");
  raw_.exec("UPDATE inbox SET kept = 1");
  ASSERT_TRUE(store_->delete_local("sent", numbered(2)));
  // Rows are counted, not statements: 2 from before, 1 for the raw insert, 2 for the update that
  // touches both inbox rows, and 1 for the delete make 6.
  EXPECT_EQ(moved(), 6);
  EXPECT_EQ(ok(store_->mail_mark()).file, start.file);

  // A table rebuilt without the count's triggers gets them back, and a new file id: the
  // changes made meanwhile were not counted.
  raw_.exec("DROP TRIGGER inbox_stored");
  raw_.exec("INSERT INTO inbox VALUES (x'02', x'', 16, 0, 0)");
  // The repair happens when a store opens the file, so the old one is released before a new one is
  // opened on the same path.
  store_.reset();
  store_ = open_store(path_);
  ASSERT_TRUE(store_);
  EXPECT_NE(ok(store_->mail_mark()).file, start.file);
  // A new baseline is needed because the file id has changed; counts are comparable only under the
  // same id. The next insert must add exactly 1, which shows that the trigger is back.
  const MailMark reopened = ok(store_->mail_mark());
  ASSERT_TRUE(store_->store_inbox(numbered(3), text_bytes("in"), 30, 1, false));
  EXPECT_EQ(ok(store_->mail_mark()).changes, reopened.changes + 1);

  // A store made anew is not taken for this one, even at the same count.
  TempDir other;
  auto fresh = open_store(other.file("tessary.db"));
  ASSERT_TRUE(fresh);
  EXPECT_NE(ok(fresh->mail_mark()).file, reopened.file);
}

// Tables rebuilt without their NOT NULL constraints, as a damaged or hand-edited file might be.
TEST_F(StoreOps, NullsReadAsEmptyValues) {
  raw_.exec(
      "DROP TABLE inbox; CREATE TABLE inbox (id BLOB, envelope BLOB, received_at INTEGER, tier INTEGER, kept INTEGER);"
      "INSERT INTO inbox VALUES (NULL, x'01', 1, 0, 1);"
      "INSERT INTO inbox VALUES (x'0000000000000000000000000000000000000000000000000000000000000002', NULL, NULL, 0, "
      "NULL);"
      "DROP TABLE tokens; CREATE TABLE tokens (address TEXT, token BLOB, seen_at INTEGER);"
      "INSERT INTO tokens VALUES ('bob@example.org', NULL, NULL);"
      "DROP TABLE contacts; CREATE TABLE contacts (address TEXT, identity BLOB, verified INTEGER, seen_at INTEGER);"
      "INSERT INTO contacts VALUES (NULL, NULL, NULL, NULL);"
      "INSERT INTO contacts VALUES ('bob@example.org', NULL, NULL, NULL);");
  // The row with a NULL id is dropped, since nothing could address it. The other row has a valid
  // id, so its NULL envelope, time and flag read as empty, 0 and false.
  EXPECT_EQ(ok(store_->mail("inbox")), (std::vector<Stored>{{numbered(2), {}, 0, {}, false}}));
  EXPECT_EQ(ok(store_->token_of("bob@example.org")), std::nullopt);
  EXPECT_EQ(ok(store_->contact_rows()), std::vector<ContactRow>{});
  // An empty signing key must not match the contacts whose identity is NULL, even though both
  // could be read as zero bytes.
  EXPECT_EQ(ok(store_->address_of({}, std::nullopt, 0)), std::nullopt);
  EXPECT_EQ(error_of(store_->contact("bob@example.org")), "stored contact identity is not 32 bytes");
}

// Each case makes the same call before and after the table is damaged. The error has to carry
// SQLite's own message behind a fixed prefix, and for the trigger that message is the text passed
// to RAISE.
TEST(StoreFailures, FailingStatementsAreStorageErrors) {
  struct Case {
    std::string name;
    std::string damage;
    // The number gives each call its own id or address, so the second insert is not a repeat of
    // the first.
    std::function<std::string(Store&, uint32_t)> call;
    std::string text;
  };
  const auto inbox = [](Store& s, uint32_t n) { return error_of(s.store_inbox(numbered(n), {}, 1, 0, false)); };
  const std::vector<Case> cases = {
      {"inbox dropped", "DROP TABLE inbox", inbox, "storage error: no such table: inbox"},
      {"inbox dropped, listing", "DROP TABLE inbox", [](Store& s, uint32_t) { return error_of(s.mail("all")); },
       "storage error: no such table: inbox"},
      {"state dropped", "DROP TABLE state", [](Store& s, uint32_t) { return error_of(s.cursor()); },
       "storage error: no such table: state"},
      {"contacts dropped", "DROP TABLE contacts",
       [](Store& s, uint32_t) { return error_of(s.address_of(Bytes(32, 1), std::nullopt, 0)); },
       "storage error: no such table: contacts"},
      {"a trigger refuses", "CREATE TRIGGER refuse BEFORE INSERT ON tokens BEGIN SELECT RAISE(ABORT, 'no'); END",
       [](Store& s, uint32_t n) {
         return error_of(s.save_token({"a" + std::to_string(n), filled(1), filled(2)}));
       },
       "storage error: no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto store = open_store(dir.file("tessary.db"));
    ASSERT_TRUE(store);
    // Once before the damage, so that a statement kept from that call meets the change.
    EXPECT_EQ(c.call(*store, 1), "(no error)");
    // This temporary connection closes at the end of the statement, so it holds no lock when the
    // store makes its next call.
    Raw(dir.file("tessary.db")).exec(c.damage);
    EXPECT_EQ(c.call(*store, 2), c.text);
  }
}

// A received message and its seen row are written together: when the second write fails (or
// the program dies between them) neither stays, and the file is left unlocked for others.
TEST(StoreFailures, SeenWriteFailingStoresNothing) {
  TempDir dir;
  auto store = open_store(dir.file("tessary.db"));
  ASSERT_TRUE(store);
  // With this table gone, the inbox insert can still succeed and the seen insert cannot, which
  // leaves a half-finished transaction to undo.
  Raw(dir.file("tessary.db")).exec("DROP TABLE seen");
  EXPECT_FALSE(store->store_inbox(numbered(1), text_bytes("in"), 1, 0, false));
  EXPECT_EQ(ok(store->stored("inbox", numbered(1))), false);
  // Creating a table needs the file's write lock, which a transaction left open by the failed call
  // would still hold.
  Raw(dir.file("tessary.db")).exec("CREATE TABLE written_by_another (x)");
}

// Two stores on one file, each shared by two threads: the lock serialises each connection,
// the busy timeout settles the two connections.
TEST(StoreThreads, SharedStoresKeepEveryWrite) {
  constexpr uint32_t kThreads = 4;
  // Must stay a multiple of 5: the operations cycle through five kinds, and the totals below
  // assume that each thread runs every kind equally often.
  constexpr uint32_t kOps = 200;
  TempDir dir;
  const std::array<std::shared_ptr<Store>, 2> stores = {open_store(dir.file("tessary.db")),
                                                        open_store(dir.file("tessary.db"))};
  ASSERT_TRUE(stores[0] && stores[1]);
  auto account = Account::create(Secret32(filled(42)), 0);
  ASSERT_TRUE(account);

  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because all threads are joined before those variables go out of
    // scope.
    threads.emplace_back([&, t] {
      // Threads 0 and 2 share the first store and threads 1 and 3 the second, so both kinds of
      // contention occur: two threads on one connection, and two connections on one file.
      Store& store = *stores[t % 2];
      for (uint32_t i = 0; i < kOps; ++i) {
        // Each thread has its own range of 200 numbers, 0 to 799 in total, so no two writes share
        // an id and every insert must add a row.
        const Key32 id = numbered(t * kOps + i);
        const std::string who = "user" + std::to_string(t * kOps + i) + "@example.org";
        switch (i % 5) {
          case 0: EXPECT_TRUE(store.store_inbox(id, text_bytes("in"), i, 0, false)); break;
          case 1: EXPECT_TRUE(store.save_contact(who, id, false)); break;
          case 2: EXPECT_TRUE(store.mail("all")); break;
          case 3: EXPECT_TRUE(store.seen(id)); break;
          default: EXPECT_TRUE(store.token_set(*account)); break;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  // 4 threads times 200 operations, divided by 5 kinds, gives 160 messages and 160 contacts. A
  // smaller total means a lost write.
  const uint32_t each = kThreads * kOps / 5;
  // Mail is counted through one store and contacts through the other, so each has to see rows
  // written over the other connection.
  EXPECT_EQ(size_of(stores[0]->mail("all")), each);
  EXPECT_EQ(size_of(stores[1]->contact_rows()), each);
  // Inbox writes happen when i is a multiple of 5, and t * 200 is one too, so stepping by 5 visits
  // exactly the stored ids.
  for (uint32_t n = 0; n < kThreads * kOps; n += 5) {
    EXPECT_EQ(ok(stores[n % 2]->seen(numbered(n))), true) << n;
  }
}

}  // namespace

namespace {

// A message deleted here leaves nothing readable behind in the file's free pages.
TEST(StoreFiles, ADeletedMessageLeavesNoReadableEnvelope) {
  TempDir dir;
  const std::string path = dir.file("tessary.db");
  const std::string marker = "sealed-envelope-marker-7f3a";
  Bytes envelope;
  // Repeating the marker beyond SQLite's default page of 4096 bytes spreads the envelope over
  // several pages, so a remnant in any of them is likely to show.
  while (envelope.size() < 8000) {
    envelope.insert(envelope.end(), marker.begin(), marker.end());
  }
  const auto contains_marker = [&](const std::string& file) {
    const Bytes bytes = file_bytes(file);
    return std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) != bytes.end();
  };
  {
    // Closing the only connection at the end of this block moves the write-ahead log into the main
    // file, which is where the next check looks.
    auto store = open_store(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->store_inbox(numbered(1), envelope, 1, 0, false));
  }
  // Proves that the search can find the marker. Without it, the checks after the delete would also
  // pass if the envelope had never reached the file.
  ASSERT_TRUE(contains_marker(path)) << "the envelope was stored";
  {
    auto store = open_store(path);
    ASSERT_TRUE(store->delete_local("inbox", numbered(1)));
  }
  EXPECT_FALSE(contains_marker(path));
  // A clean close normally removes the log, so it is read only if it still exists.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal") && contains_marker(path + "-wal"));
}

// The window keeps its store open for hours, so closing it cannot be what empties the
// write-ahead log: the delete does. A reader of another connection (the command line) may keep
// the log busy; the delete still succeeds, and the next one, once the reader is gone, empties it.
TEST(StoreFiles, ADeleteWithTheStoreOpenLeavesNoEnvelopeInTheLog) {
  struct Case {
    const char* name;
    std::string folder;
    bool reader_open;
  };
  const std::vector<Case> cases = {
      {"inbox", "inbox", false},
      {"sent", "sent", false},
      {"with a reader of another connection open", "inbox", true},
  };
  const std::string marker = "sealed-envelope-marker-51c9";
  Bytes envelope;
  while (envelope.size() < 6000) {
    envelope.insert(envelope.end(), marker.begin(), marker.end());
  }
  const auto contains_marker = [&](const std::string& file) {
    const Bytes bytes = file_bytes(file);
    return std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) != bytes.end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("tessary.db");
    auto store = open_store(path);
    ASSERT_TRUE(store);
    if (c.folder == "sent") {
      ASSERT_TRUE(store->store_sent(numbered(1), "bob@mail.example", envelope, 1));
    } else {
      ASSERT_TRUE(store->store_inbox(numbered(1), envelope, 1, 0, false));
    }
    // The store is still open, so the new row is in the log. This makes the later absence of the
    // marker there meaningful.
    ASSERT_TRUE(contains_marker(path + "-wal")) << "the envelope went to the log first";
    if (c.reader_open) {
      Raw reader(path);
      // BEGIN alone takes no lock; the SELECT starts the read snapshot. Until the COMMIT, SQLite
      // cannot reset the log that this snapshot may still need.
      reader.exec("BEGIN; SELECT count(*) FROM inbox;");
      EXPECT_TRUE(store->delete_local(c.folder, numbered(1)));
      EXPECT_FALSE(ok(store->stored(c.folder, numbered(1))));
      reader.exec("COMMIT");
      // Id 2 was never stored. Deleting it still succeeds and must empty the log, including the
      // envelope that the earlier delete had to leave there.
      EXPECT_TRUE(store->delete_local(c.folder, numbered(2)));
    } else {
      EXPECT_TRUE(store->delete_local(c.folder, numbered(1)));
    }
    // Both files are checked with the store still open, so closing it cannot be what cleared them.
    EXPECT_FALSE(contains_marker(path + "-wal"));
    EXPECT_FALSE(contains_marker(path));
  }
}

}  // namespace

namespace {

// Looking up one message applies the folder's tier as well as the id, unlike stored(), which finds
// a tier 1 message under \"inbox\".
TEST(StoreMessages, OneMessageIsReadByItsIdInItsFolder) {
  TempDir dir;
  auto store = open_store(dir.file("tessary.db"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->store_inbox(numbered(1), Bytes{1}, 10, 0, true));
  ASSERT_TRUE(store->store_inbox(numbered(2), Bytes{2}, 20, 1, false));
  ASSERT_TRUE(store->store_sent(numbered(3), "bob@example.org", Bytes{3}, 30));
  // Received messages carry no address, while a sent one carries its recipient. Each envelope is a
  // different byte, so a mix-up between rows would show.
  const Stored inbox{numbered(1), Bytes{1}, 10, std::nullopt, true};
  const Stored request{numbered(2), Bytes{2}, 20, std::nullopt, false};
  const Stored sent{numbered(3), Bytes{3}, 30, "bob@example.org", false};
  struct Case {
    const char* folder;
    uint32_t id;
    std::optional<Stored> found;
  };
  // Id 2 has tier 1, so \"requests\" and \"all\" find it and \"inbox\" does not. Id 9 exists in no
  // folder.
  const Case cases[] = {
      {"inbox", 1, inbox}, {"inbox", 2, std::nullopt}, {"requests", 2, request},  {"requests", 1, std::nullopt},
      {"all", 2, request}, {"sent", 3, sent},          {"sent", 1, std::nullopt}, {"inbox", 9, std::nullopt},
  };
  for (const Case& c : cases) {
    // A message that is not in the folder is a successful call with an empty optional, not an
    // error.
    EXPECT_EQ(ok(store->message(c.folder, numbered(c.id))), c.found) << c.folder << " " << c.id;
  }
}

}  // namespace

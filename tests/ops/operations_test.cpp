// The operations layer against a real vesk-devserver on loopback: the status texts the window
// shows come from here.
#include "operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "client.hpp"
#include "crypto.hpp"
#include "index_rows.hpp"
#include "loopback_server.hpp"
#include "mail_index.hpp"
#include "message.hpp"
#include "sample_mail.hpp"
#include "search.hpp"
#include "server.hpp"
#include "store_test_files.hpp"
#include "temp_dir.hpp"

namespace {

using devserver::Misbehaviour;
using store_test::open_store;
using test_support::TempDir;

constexpr uint64_t kTimeout = 10;

std::unique_ptr<devserver::Server> start_server(Misbehaviour misbehave = {}) {
  devserver::Options options = test_support::loopback_options();
  options.misbehave = misbehave;
  return test_support::start_or_fail(std::move(options));
}

// The status line either way, so a failed comparison shows what was said.
std::string said(const ops::Outcome<std::string>& outcome) { return outcome ? *outcome : "error: " + outcome.error(); }

// One person: a data folder with a store and a seed, named on one server.
struct Person {
  TempDir dir;
  std::shared_ptr<Store> store = open_store(dir.file("tessary.db"));
  Secret32 seed = crypto::random_secret();
  std::string address;

  Person(const devserver::Server& server, const std::string& name) : address(test_support::address_on(server, name)) {}

  Address parsed() const { return *Address::parse(address); }
  void pin(const devserver::Server& server) {
    EXPECT_TRUE(store->pin_server("127.0.0.1", server.port(), server.static_public()));
  }
  void join(const devserver::Server& server) {
    pin(server);
    auto registered = ops::register_name(*store, parsed(), seed, std::nullopt, kTimeout);
    EXPECT_TRUE(registered.has_value()) << registered.error();
  }
  std::string key_text() const { return crypto::b32(Account::create(seed, *store->rotations())->me().public_key()); }
  std::string self_certifying() const { return parsed().uri(*ops::parse_key(key_text())); }
  std::string send(const std::string& to, const std::string& subject = "hello") const {
    return said(ops::send(*store, seed, to, subject, "body", std::nullopt, {}, kTimeout));
  }
  std::string fetch(std::shared_ptr<std::atomic<bool>> cancel = {}) const {
    return said(ops::fetch(*store, seed, std::move(cancel), kTimeout));
  }
  ops::Lists lists() const { return *ops::lists(*store, seed, {}); }
};

TEST(OpsSend, StatusTextsNameHowTheKeyWasFound) {
  auto home = start_server();
  auto elsewhere = start_server();
  ASSERT_TRUE(home && elsewhere);
  Person alice(*home, "alice"), bob(*home, "bob"), carol(*elsewhere, "carol");
  alice.join(*home);
  bob.join(*home);
  carol.join(*elsewhere);

  const auto sent = [](const Person& to, const std::string& extra) {
    return "sent to " + to.address + " (1109 bytes)" + extra;
  };
  EXPECT_EQ(alice.send(bob.address), sent(bob, "; new contact learned (trust on first use)"));
  EXPECT_EQ(alice.send(bob.address), sent(bob, ""));
  EXPECT_EQ(alice.send(carol.address), sent(carol, "; new contact learned from an unpinned server (unverified)"));
  EXPECT_EQ(carol.send(alice.self_certifying()), sent(alice, ""));

  // Once bob accepts alice and tells his server, alice learns his token and attaches it.
  // Accepting recorded alice as bob's contact, with the key her mail proved: no lookup.
  ASSERT_TRUE(ops::accept_contact(*bob.store, bob.seed, alice.address, *ops::parse_key(alice.key_text()), kTimeout));
  EXPECT_EQ(bob.send(alice.address), sent(alice, ""));
  EXPECT_EQ(alice.fetch(), "2 fetched, 2 stored");
  EXPECT_EQ(alice.send(bob.address), sent(bob, ", accept token attached"));
  EXPECT_EQ(bob.fetch(), "3 fetched, 3 stored");
  // Two came as requests, before alice held bob's token; all three are signed by the key bob
  // accepted, so all are listed in his Inbox.
  EXPECT_EQ(bob.lists().inbox.size(), 3u);
  EXPECT_EQ(bob.lists().requests.size(), 0u);

  EXPECT_EQ(ops::send(*alice.store, alice.seed, "not an address", "", "", std::nullopt, {}, kTimeout).error(),
            "\"not an address\" is not a valid address");
}

TEST(OpsSend, AnIdTheServerDidNotDeriveIsANote) {
  auto server = start_server({Misbehaviour::Kind::DeliverWrongId});
  ASSERT_TRUE(server);
  Person alice(*server, "alice"), bob(*server, "bob");
  alice.join(*server);
  bob.join(*server);
  EXPECT_EQ(
      alice.send(bob.self_certifying()),
      "sent to " + bob.address + " (1109 bytes); server returned an id we did not derive; it is not authoritative");
}

TEST(OpsFetch, CountsRejectionsAndCancellation) {
  auto server = start_server({Misbehaviour::Kind::FetchIdMismatch});
  ASSERT_TRUE(server);
  Person alice(*server, "alice"), bob(*server, "bob");
  alice.join(*server);
  bob.join(*server);
  ASSERT_EQ(alice.send(bob.self_certifying()), "sent to " + bob.address + " (1109 bytes)");
  ASSERT_EQ(alice.send(bob.self_certifying()), "sent to " + bob.address + " (1109 bytes)");
  EXPECT_EQ(bob.fetch(), "2 fetched, 1 stored, 1 rejected");
  auto cancelled = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(bob.fetch(cancelled), "0 fetched, 0 stored (cancelled)");
}

TEST(OpsRotate, AnswersTheNewIndexAndKey) {
  auto server = start_server();
  ASSERT_TRUE(server);
  Person alice(*server, "alice");
  alice.join(*server);
  const std::string before = alice.key_text();
  auto rotated = ops::rotate(*alice.store, alice.seed, kTimeout);
  ASSERT_TRUE(rotated.has_value()) << rotated.error();
  EXPECT_EQ(rotated->first, 1u);
  EXPECT_EQ(rotated->second, alice.key_text());
  EXPECT_NE(rotated->second, before);

  Person stranger(*server, "stranger");
  EXPECT_EQ(ops::rotate(*stranger.store, stranger.seed, kTimeout).error(),
            "not registered; this store has no account (registering or restoring creates one)");
}

TEST(OpsLocal, ImportContactNeedsAKey) {
  TempDir dir;
  auto store = open_store(dir.file("tessary.db"));
  const Key32 key = Identity::from_seed(crypto::random_secret()).public_key();
  auto imported = ops::import_contact(*store, " vesk://dora@mail.example:7000/" + crypto::b32(key) + " ");
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(imported->address, "dora@mail.example:7000");
  EXPECT_EQ(imported->key, crypto::b32(key));
  EXPECT_EQ(ops::imported_text(*imported), "imported dora@mail.example:7000 (verified)");
  EXPECT_EQ(store->contact("dora@mail.example:7000").value(), (::Contact{key, true}));
  // The same key again replaces nothing; another key is taken, and the result says so.
  EXPECT_FALSE(ops::import_contact(*store, "vesk://dora@mail.example:7000/" + crypto::b32(key))->replaced);
  const Key32 other = Identity::from_seed(crypto::random_secret()).public_key();
  auto replacing = ops::import_contact(*store, "vesk://dora@mail.example:7000/" + crypto::b32(other));
  ASSERT_TRUE(replacing.has_value()) << replacing.error();
  EXPECT_EQ(ops::imported_text(*replacing),
            "imported dora@mail.example:7000 (verified), replacing a different key on record");
  EXPECT_EQ(store->contact("dora@mail.example:7000").value(), (::Contact{other, true}));
  EXPECT_EQ(ops::import_contact(*store, "dora@mail.example").error(),
            "import needs a self-certifying vesk:// address carrying a key");
}

// Every text that names a sender to a person spells out what is invisible in the address;
// the address itself, as stored and acted on, stays as it came.
TEST(OpsShown, StatusTextsAndRowsSpellOutInvisibleCharacters) {
  const std::string hidden = "bob@exa\u200bmple.org";
  const std::string spelled = R"(bob@exa\u{200b}mple.org)";
  using Why = senders::RefusedClaim::Why;
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"claim, on record", ops::claim_line({hidden, Why::KeyOnRecord, "", false}),
       "claims to be " + spelled + ", whose key on record is different"},
      {"claim, unproven", ops::claim_line({hidden, Why::NotProven, "", false}),
       "claims to be " + spelled + ", which its signature does not prove"},
      {"claim, looks like a contact", ops::claim_line({hidden, Why::LooksLike, "bob@example.org", false}),
       "claims to be " + spelled + ", which looks like your contact bob@example.org"},
      {"claim, looks like the user", ops::claim_line({hidden, Why::LooksLike, "bob@example.org", true}),
       "claims to be " + spelled + ", which looks like your own address bob@example.org"},
      {"a retired key", ops::stale_line({hidden, 1'765'843'200'000}),
       "signed with a key " + spelled + " retired on 2025-12-16"},
      {"accepted", ops::accepted_text(hidden).substr(0, 9 + spelled.size() + 1), "accepted " + spelled + ":"},
      {"blocked", ops::blocked_text(hidden, true), "blocked " + spelled},
      {"not blocked", ops::blocked_text(hidden, false), spelled + " was not blocked"},
      {"imported", ops::imported_text({hidden, "KEY", false}), "imported " + spelled + " (verified)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected) << c.name;
  }

  ops::Row row;
  row.from = hidden;
  row.subject = "a\u2066b\nc";
  row.at = 86400;
  EXPECT_EQ(ops::shown_row(row), (ops::ShownRow{"a\\u{2066}b\nc", spelled, "1970-01-02 00:00"}));
  row.subject = ops::SharedText();
  EXPECT_EQ(ops::shown_row(row).title, "(no subject)");
}

TEST(OpsLocal, UnpinSplitsHostAndPort) {
  struct Case {
    const char* typed;
    const char* host;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"mail.example", "mail.example", 1961},
      {"mail.example:7000", "mail.example", 7000},
      {"mail.example:+7001", "mail.example", 7001},
      {"mail.example:", "mail.example", 1961},
      {"mail.example:x", "mail.example", 1961},
      {"mail.example:65536", "mail.example", 1961},
      {"a:b:7002", "a:b", 7002},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto store = open_store(dir.file("tessary.db"));
    ASSERT_TRUE(store->pin_server(c.host, c.port, Key32{}));
    ASSERT_TRUE(ops::unpin(*store, c.typed)) << c.typed;
    EXPECT_TRUE(store->pins()->empty()) << c.typed;
  }
}

TEST(OpsSnapshot, WithoutABoundAccount) {
  TempDir dir;
  auto store = open_store(dir.file("tessary.db"));
  const Secret32 seed = crypto::random_secret();
  ASSERT_TRUE(store->pin_server("mail.example", 7000, Key32{}));
  ASSERT_TRUE(store->save_contact("bob@mail.example", Key32{}, false));
  ASSERT_TRUE(store->accept("bob@mail.example", Key32{}));
  auto snapshot = ops::snapshot(*store, seed, {});
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  const Key32 me = Account::create(seed, 0)->me().public_key();
  EXPECT_EQ(snapshot->who, (ops::Who{"", crypto::b32(me), crypto::fingerprint(me), 0}));
  EXPECT_EQ(snapshot->pins, (std::vector<ServerPin>{{"mail.example:7000", Key32{}}}));
  ASSERT_EQ(snapshot->contacts.size(), 1u);
  EXPECT_EQ(snapshot->contacts[0].accepted, true);
  EXPECT_EQ(snapshot->lists, ops::Lists{});
}

TEST(OpsLists, MailNoIdentityOpensIsLeftOut) {
  TempDir dir;
  auto store = open_store(dir.file("tessary.db"));
  const Secret32 seed = crypto::random_secret();
  const Identity me = Account::create(seed, 0)->me();
  const Identity stranger = Identity::from_seed(crypto::random_secret());
  const auto store_sealed = [&](const Key32& to, std::string_view text, uint8_t tier, int64_t at) {
    const Bytes envelope = test_support::sealed(stranger, to, text, 100);
    EXPECT_TRUE(store->store_inbox(message::message_id(envelope), envelope, at, tier, false));
    return message::message_id(envelope);
  };
  const Key32 mine = store_sealed(me.public_key(), "---\nSubject: <hi & bye>\n---\ntext", 0, 1);
  const Key32 theirs = store_sealed(stranger.public_key(), "not for us", 0, 2);
  store_sealed(stranger.public_key(), "nor this", 1, 3);

  const ops::ReadSet read = {crypto::hex(mine)};
  const auto lists = ops::lists(*store, seed, read);
  ASSERT_TRUE(lists.has_value());
  ASSERT_EQ(lists->inbox.size(), 1u);
  EXPECT_EQ(lists->inbox[0],
            (ops::Row{crypto::hex(mine), "<" + crypto::b32(stranger.public_key()).substr(0, 20) + "\u2026>",
                      "<hi & bye>", 100, false, ops::searchable_text("<hi & bye>", "text"), 1}));
  EXPECT_TRUE(lists->requests.empty());
  auto opened = ops::open(*store, seed, crypto::hex(theirs), ops::Folder::Inbox);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().starts_with("addressed to ")) << opened.error();
  EXPECT_EQ(ops::open(*store, seed, std::string(63, 'a'), ops::Folder::Inbox).error(),
            "message ids are 64 hex characters");
  // A received message opens from either folder, whichever tier holds it.
  EXPECT_EQ(ops::open(*store, seed, crypto::hex(mine), ops::Folder::Requests)->subject, "<hi & bye>");
  EXPECT_EQ(ops::open(*store, seed, crypto::hex(Key32{}), ops::Folder::Inbox).error(), "message not found");
  EXPECT_EQ(ops::open(*store, seed, crypto::hex(mine), ops::Folder::Sent).error(), "message not found");
  // The index file lacks what did not open, which an identity recalled later may open: the
  // command line does not take it for the whole mailbox.
  const std::string file = dir.file(ops::INDEX_FILE_NAME);
  ops::MailIndex index(file);
  ASSERT_TRUE(index.lists(*store, seed, read));
  EXPECT_FALSE(*ops::index_rows(*store, seed, file, read, ops::Folder::Inbox, nullptr, [](const ops::Row&) {}));
}

TEST(OpsLocal, BackupsGoToATimestampedFileAndComeBack) {
  TempDir dir;
  auto store = open_store(dir.file("tessary.db"));
  const Secret32 seed = crypto::random_secret();
  ASSERT_TRUE(store->pin_server("mail.example", 1961, Key32{}));
  auto exported = ops::export_backup(*store, seed, dir.path().string());
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_TRUE(std::filesystem::path(exported->first).filename().string().starts_with("tessary-backup-"));
  EXPECT_TRUE(exported->first.ends_with(".brolk"));
  TempDir other;
  auto fresh = open_store(other.file("tessary.db"));
  EXPECT_EQ(ops::import_backup(*fresh, seed, exported->second),
            "0 messages, 0 contacts (0 conflicted), 1 server keys (0 conflicted), 0 malformed");
  EXPECT_EQ(ops::export_backup(*store, seed, dir.file("missing")).error().substr(0, dir.file("missing").size()),
            dir.file("missing"));
}

TEST(OpsLocal, ABackupGoesToTheChosenFileOwnerOnly) {
  TempDir dir;
  auto store = open_store(dir.file("tessary.db"));
  const Secret32 seed = crypto::random_secret();
  ASSERT_TRUE(store->pin_server("mail.example", 1961, Key32{}));
  // A file already there, readable by others, is replaced whole and private.
  const std::string chosen = dir.file("my backup.brolk");
  { std::ofstream(chosen) << "old"; }
  std::filesystem::permissions(chosen, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  auto text = ops::export_backup_to(*store, seed, chosen);
  ASSERT_TRUE(text.has_value()) << text.error();
  std::ifstream in(chosen, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *text);
  EXPECT_EQ(std::filesystem::status(chosen).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TempDir other;
  auto fresh = open_store(other.file("tessary.db"));
  EXPECT_EQ(ops::import_backup(*fresh, seed, *text),
            "0 messages, 0 contacts (0 conflicted), 1 server keys (0 conflicted), 0 malformed");
  const std::string nowhere = dir.file("missing/backup.brolk");
  EXPECT_TRUE(ops::export_backup_to(*store, seed, nowhere).error().starts_with(nowhere + ": "));
}

TEST(OpsLocal, BackupFileNamesCarryTheUtcDate) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "tessary-backup-1970-01-01.brolk"},          {1781654399, "tessary-backup-2026-06-16.brolk"},  // 23:59:59 UTC
      {1781654400, "tessary-backup-2026-06-17.brolk"}, {1797379200, "tessary-backup-2026-12-16.brolk"},
      {1709164800, "tessary-backup-2024-02-29.brolk"},
  };
  for (const auto& [now, name] : cases) {
    EXPECT_EQ(ops::backup_file_name(now), name) << now;
  }
}

}  // namespace

namespace {

// Alice and Bob on one server, each with an account: the index tests' cast.
// What tessary-cli prints of each folder from the index file alone (matching `query` when
// given); nothing when the file may not be used as it stands.
struct FileRows {
  std::vector<ops::Row> inbox;
  std::vector<ops::Row> requests;
  std::vector<ops::Row> sent;
};

std::optional<FileRows> file_rows(Store& store, const Secret32& seed, const std::string& file, const ops::ReadSet& read,
                                  const ops::SearchQuery* query = nullptr) {
  FileRows out;
  for (const auto& [folder, rows] :
       {std::pair{ops::Folder::Inbox, &out.inbox}, std::pair{ops::Folder::Requests, &out.requests},
        std::pair{ops::Folder::Sent, &out.sent}}) {
    std::vector<ops::Row>* into = rows;
    auto streamed =
        ops::index_rows(store, seed, file, read, folder, query, [into](const ops::Row& row) { into->push_back(row); });
    EXPECT_TRUE(streamed) << streamed.error();
    if (!streamed || !*streamed) {
      return std::nullopt;
    }
  }
  return out;
}

// The rows of `rows` that `query` matches, by the in-memory rule.
std::vector<ops::Row> matching(const std::vector<ops::Row>& rows, const ops::SearchQuery& query) {
  std::vector<ops::Row> out;
  for (size_t i : ops::filter(rows, query)) {
    out.push_back(rows[i]);
  }
  return out;
}

class MailIndex : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server);
    alice.join(*server);
    bob.join(*server);
  }
  // Bob writes to Alice once per subject, and Alice fetches them.
  void letters(std::initializer_list<const char*> subjects) {
    for (const char* subject : subjects) {
      EXPECT_TRUE(bob.send(alice.address, subject).starts_with("sent to"));
    }
    EXPECT_TRUE(alice.fetch().starts_with(std::to_string(subjects.size()) + " fetched"));
  }

  std::unique_ptr<devserver::Server> server = start_server();
  Person alice{*server, "alice"};
  Person bob{*server, "bob"};
};

// The kept lists give exactly the rows of the plain reload, through every change a session
// makes: new mail, reading, a contact learned, accepted, blocked, rotated, a delete.
TEST_F(MailIndex, GivesTheRowsOfThePlainReload) {
  const std::string file = alice.dir.file(ops::INDEX_FILE_NAME);
  ops::MailIndex index(file);
  ops::ReadSet read;
  const auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    const auto plain = ops::lists(*alice.store, alice.seed, read);
    const auto kept = index.lists(*alice.store, alice.seed, read);
    ASSERT_TRUE(plain && kept);
    EXPECT_EQ(*kept, *plain);
    // A new process opens nothing: with no envelope to open, the file alone gives every row.
    auto restarted = ops::MailIndex(file).reload(*alice.store, alice.seed, read, 0);
    ASSERT_TRUE(restarted && *restarted);
    EXPECT_EQ(**restarted, *plain);
    // Every message here has the body "body": the rows carry what a search looks in.
    for (const auto* list : {&plain->inbox, &plain->requests, &plain->sent}) {
      for (const ops::Row& row : *list) {
        ASSERT_TRUE(row.text);
        EXPECT_EQ(*row.text, ops::fold(row.subject) + "\nbody");
      }
    }
    EXPECT_FALSE(index.reload(*alice.store, alice.seed, read)->has_value()) << "nothing changed since";
    // The command line reads the same rows from the file alone, and searches them by the
    // same rule: in the sender (each side of a retirement), the subject and the body.
    for (const char* typed : {"", "one", "BOB", "body", "alice", "fo", "ou", "three bob", "zebra"}) {
      SCOPED_TRACE(typed);
      const ops::SearchQuery query(typed);
      const auto streamed = file_rows(*alice.store, alice.seed, file, read, &query);
      ASSERT_TRUE(streamed) << "the file holds the store's mail";
      EXPECT_EQ(streamed->inbox, matching(plain->inbox, query));
      EXPECT_EQ(streamed->requests, matching(plain->requests, query));
      EXPECT_EQ(streamed->sent, matching(plain->sent, query));
    }
  };
  same("empty");
  EXPECT_TRUE(bob.send(alice.address, "one").starts_with("sent to"));
  EXPECT_TRUE(bob.send(alice.address, "two").starts_with("sent to"));
  EXPECT_TRUE(alice.fetch().starts_with("2 fetched"));
  same("two requests from a sender no contact holds");
  read.insert(alice.lists().requests.at(0).id);
  same("one of them read");
  EXPECT_TRUE(alice.send(bob.self_certifying(), "back").starts_with("sent to"));
  same("bob on record, and a sent message");
  EXPECT_TRUE(ops::accept_contact(*alice.store, alice.seed, bob.parsed().short_form(), *ops::parse_key(bob.key_text()),
                                  kTimeout));
  EXPECT_TRUE(bob.fetch().starts_with("1 fetched"));
  EXPECT_TRUE(bob.send(alice.address, "three").starts_with("sent to"));
  EXPECT_TRUE(alice.fetch().starts_with("1 fetched"));
  same("accepted: mail in the inbox");
  EXPECT_TRUE(ops::block_contact(*alice.store, alice.seed, bob.parsed().short_form(), kTimeout));
  same("blocked");
  EXPECT_TRUE(ops::rotate(*bob.store, bob.seed, kTimeout));
  EXPECT_TRUE(bob.send(alice.address, "four").starts_with("sent to"));
  EXPECT_TRUE(alice.fetch().starts_with("1 fetched"));
  same("bob rotated: his new key claims his name");
  EXPECT_TRUE(alice.send(bob.self_certifying(), "followed").starts_with("sent to"));
  same("bob's rotation followed");
  const auto backup = ops::export_backup_to(*alice.store, alice.seed, alice.dir.file("backup.brolk"));
  ASSERT_TRUE(backup.has_value()) << backup.error();
  const std::string gone = alice.lists().requests.at(0).id;
  EXPECT_TRUE(ops::delete_message(*alice.store, alice.seed, gone, false, ops::Folder::Requests, kTimeout));
  EXPECT_FALSE(file_rows(*alice.store, alice.seed, file, read)) << "a delete the file did not see";
  same("one deleted");
  EXPECT_TRUE(ops::import_backup(*alice.store, alice.seed, *backup));
  same("the deleted one merged back from the backup");
  EXPECT_TRUE(ops::delete_message(*alice.store, alice.seed, gone, false, ops::Folder::Requests, kTimeout, &index));
  const auto followed = file_rows(*alice.store, alice.seed, file, read);
  ASSERT_TRUE(followed) << "the file followed the delete";
  EXPECT_EQ(followed->requests.size(), alice.lists().requests.size());
  same("deleted again, through the index");

  // A read mark the caller applied itself is no change; a snapshot load through the index
  // then keeps the rows the caller holds.
  read.insert(alice.lists().requests.at(0).id);
  index.noted_read(read);
  EXPECT_FALSE(index.reload(*alice.store, alice.seed, read)->has_value());
  const auto loaded = ops::snapshot(*alice.store, alice.seed, read, &index);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->lists_kept);
  EXPECT_EQ(loaded->lists, ops::Lists{});
  EXPECT_TRUE(bob.send(alice.address, "five").starts_with("sent to"));
  EXPECT_TRUE(alice.fetch().starts_with("1 fetched"));
  const auto fresh = ops::snapshot(*alice.store, alice.seed, read, &index);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->lists_kept);
  EXPECT_EQ(fresh->lists, *ops::lists(*alice.store, alice.seed, read));
}

// A budget of opens shows the newest rows first; each later reload goes on where the last one
// stopped, until the rows are those of the plain reload.
TEST_F(MailIndex, ABudgetOpensTheNewestFirstAndGoesOn) {
  letters({"one", "two", "three"});
  const ops::ReadSet read;
  const auto plain = ops::lists(*alice.store, alice.seed, read);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->requests.size(), 3u);

  ops::MailIndex index;
  for (size_t shown = 1; shown <= 2; ++shown) {
    SCOPED_TRACE(shown);
    auto partial = index.reload(*alice.store, alice.seed, read, 1);
    ASSERT_TRUE(partial && *partial);
    EXPECT_FALSE((*partial)->complete);
    const std::vector<ops::Row> newest(plain->requests.end() - static_cast<std::ptrdiff_t>(shown),
                                       plain->requests.end());
    EXPECT_EQ((*partial)->requests, newest);
  }
  auto whole = index.reload(*alice.store, alice.seed, read, 1);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, *plain);
  EXPECT_FALSE(index.reload(*alice.store, alice.seed, read, 1)->has_value());
}

// What a fetch stores is indexed as it goes, so that nothing it brought is opened again: in
// a process that lists (the window) and in one that does not (the command line).
TEST_F(MailIndex, AFetchIndexesWhatItStores) {
  const std::string file = alice.dir.file(ops::INDEX_FILE_NAME);
  ops::MailIndex listing(file);
  ASSERT_TRUE(listing.lists(*alice.store, alice.seed, {}));
  const auto fetch_into = [&](ops::MailIndex& index, size_t letters) {
    for (size_t n = 0; n < letters; ++n) {
      EXPECT_TRUE(bob.send(alice.address, "letter " + std::to_string(n)).starts_with("sent to"));
    }
    const auto said = ops::fetch(*alice.store, alice.seed, nullptr, kTimeout, &index);
    EXPECT_EQ(said.value_or(said.error()),
              std::to_string(letters) + " fetched, " + std::to_string(letters) + " stored");
  };
  for (const char* process : {"listing", "not listing"}) {
    SCOPED_TRACE(process);
    ops::MailIndex fresh(file);
    ops::MailIndex& fetching = std::string_view(process) == "listing" ? listing : fresh;
    fetch_into(fetching, 3);
    const auto plain = ops::lists(*alice.store, alice.seed, {});
    ASSERT_TRUE(plain);
    // The file followed the store through the fetch: the command line can read it as it is.
    const auto streamed = file_rows(*alice.store, alice.seed, file, {});
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->requests, plain->requests);
    // No envelope may be opened, yet every row is there, in this process and the next.
    auto kept = fetching.reload_waiting(*alice.store, alice.seed, {}, 0);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, *plain);
    auto next = ops::MailIndex(file).reload(*alice.store, alice.seed, {}, 0);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(**next, *plain);
  }
}

// The file on disk is a cache: whatever became of it, the lists are those of the plain reload,
// and the file is made again so that the next start opens nothing.
TEST_F(MailIndex, AFileThatCannotBeReadAsItIsIsMadeAgain) {
  letters({"first-letter", "two", "forget-me-please"});
  EXPECT_TRUE(alice.send(bob.self_certifying(), "back").starts_with("sent to"));
  const std::string file = alice.dir.file(ops::INDEX_FILE_NAME);
  const auto plain = ops::lists(*alice.store, alice.seed, {});
  ASSERT_TRUE(plain);
  const auto raw_sql = [&](const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> damages = {
      {"deleted", [&] { std::filesystem::remove(file); }},
      {"deleted, its log left behind",
       [&] {
         // The log as it stood while the file was in use, put back once the file is gone.
         {
           ops::MailIndex holding(file);
           ASSERT_TRUE(holding.lists(*alice.store, alice.seed, {}));
           std::filesystem::copy_file(file + "-wal", file + "-kept");
         }
         std::filesystem::remove(file);
         std::filesystem::rename(file + "-kept", file + "-wal");
       }},
      {"truncated", [&] { std::filesystem::resize_file(file, 4096); }},
      {"overwritten", [&] { std::ofstream(file, std::ios::trunc) << "not an index"; }},
      {"of another seed",
       [&] {
         std::filesystem::remove(file);
         ASSERT_TRUE(ops::IndexFile::open(file, ops::index_seed_tag(crypto::random_secret())));
       }},
      {"a version behind", [&] { raw_sql("PRAGMA user_version = " + std::to_string(ops::INDEX_VERSION - 1)); }},
      {"another program's", [&] { raw_sql("PRAGMA application_id = 42"); }},
      {"holding a row the store does not",
       [&] { raw_sql("UPDATE mail SET id = zeroblob(32) WHERE subject = 'first-letter'"); }},
  };
  for (const auto& [damage, apply] : damages) {
    SCOPED_TRACE(damage);
    ASSERT_TRUE(ops::MailIndex(file).lists(*alice.store, alice.seed, {}));
    apply();
    const auto rebuilt = ops::MailIndex(file).lists(*alice.store, alice.seed, {});
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
    EXPECT_EQ(*rebuilt, *plain);
    auto restarted = ops::MailIndex(file).reload(*alice.store, alice.seed, {}, 0);
    ASSERT_TRUE(restarted && *restarted);
    EXPECT_EQ(**restarted, *plain);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // A rebuild stopped halfway (a budget, or the process killed between rounds) goes on at the
  // next start, from what it wrote.
  std::filesystem::remove(file);
  auto partial = ops::MailIndex(file).reload(*alice.store, alice.seed, {}, 2);
  ASSERT_TRUE(partial && *partial);
  EXPECT_FALSE((*partial)->complete);
  EXPECT_EQ((*partial)->indexed, 2u);
  EXPECT_EQ((*partial)->stored, 4u);
  EXPECT_EQ(ops::indexing_text(340000, 1000000), "indexing 340,000 of 1,000,000");
  auto finished = ops::MailIndex(file).reload(*alice.store, alice.seed, {}, 2);
  ASSERT_TRUE(finished && *finished);
  EXPECT_EQ(**finished, *plain);

  // A deleted message's text leaves the file at once, not only its row.
  ops::MailIndex index(file);
  ASSERT_TRUE(index.lists(*alice.store, alice.seed, {}));
  const auto doomed = std::find_if(plain->requests.begin(), plain->requests.end(),
                                   [](const ops::Row& row) { return row.subject == "forget-me-please"; });
  ASSERT_NE(doomed, plain->requests.end());
  EXPECT_TRUE(
      ops::delete_message(*alice.store, alice.seed, doomed->id.text(), false, ops::Folder::Requests, kTimeout, &index));
  const auto file_holds = [&](const std::string& text) {
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(file + suffix, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(file_holds("forget-me-please"));

  // Deleted behind the index's back (by an older build): gone from the file at the next
  // start, the oldest rows included.
  EXPECT_TRUE(file_holds("first-letter"));
  for (const ops::Row& row : plain->requests) {
    ASSERT_TRUE(alice.store->delete_local("requests", *ops::hex32(row.id.text())));
  }
  ASSERT_TRUE(ops::MailIndex(file).lists(*alice.store, alice.seed, {}));
  EXPECT_FALSE(file_holds("first-letter"));
}

}  // namespace

namespace {

// Ids of rows, for comparisons that name what differs.
std::vector<std::string> ids(const std::vector<ops::Row>& rows) {
  std::vector<std::string> out;
  for (const ops::Row& row : rows) {
    out.push_back(row.id.str().substr(0, 8));
  }
  return out;
}

// A mailbox filled straight through the store, with mail sealed by senders made up on the
// spot: the tier, the server's time and the text are the test's to choose.
struct SealedMailbox {
  TempDir dir;
  std::shared_ptr<Store> store = open_store(dir.file("tessary.db"));
  Secret32 seed = crypto::random_secret();
  Key32 me = Account::create(seed, 0)->me().public_key();

  // Stores `text` from `from`; answers the first characters of its id.
  std::string stored(const Identity& from, uint8_t tier, int64_t received_at, const std::string& text) {
    const Bytes envelope = test_support::sealed(from, me, text, 100);
    EXPECT_TRUE(store->store_inbox(message::message_id(envelope), envelope, received_at, tier, true));
    return crypto::hex(message::message_id(envelope)).substr(0, 8);
  }
};

// A search of the index file finds, word for word, what the rule of the in-memory search
// finds in the rows of the plain reload: every typed term, in any case, in the sender, the
// subject or the body, in the folder where the row is listed.
TEST(OpsSearch, TheIndexFileFindsWhatTheRowsRuleFinds) {
  SealedMailbox box;
  // Named one by one: clang 14 lambdas cannot capture structured bindings.
  const TempDir& dir = box.dir;
  const std::shared_ptr<Store>& store = box.store;
  const Secret32& seed = box.seed;
  // Fixed senders: a stranger is shown by her key, whose letters decide which terms are
  // looked up in the search index and which are read for.
  const auto fixed = [](uint8_t first) {
    Secret32 seed;
    seed.data()[0] = first;
    return Identity::from_seed(seed);
  };
  const Identity bob = fixed(1);
  const Identity carol = fixed(2);
  int64_t received_at = 100;
  const auto stored = [&](const Identity& from, uint8_t tier, const std::string& subject, const std::string& body) {
    box.stored(from, tier, received_at++, "---\nSubject: " + subject + "\n---\n" + body);
  };
  stored(bob, 0, "Lunch plans", "See you at NOON by the Beach.");
  stored(bob, 1, "Budget", "The quarterly numbers: a*b, [x] and a question?");
  stored(carol, 1, "\u03a3\u039f\u03a6\u038a\u0391",
         "Stra\u00dfe in M\u00fcnchen, \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8");
  stored(carol, 0, "Holiday", "Pictures from the BEACH, finally. \u00dcn\u00efc\u00f6d\u00e9");
  stored(bob, 1, "beachcomber", "sand");
  stored(carol, 0, "Quotes", "She said \"so\" twice");
  stored(carol, 0, "Introductions", "Write to Bob@Mail.example about it");
  ASSERT_TRUE(store->save_contact("bob@mail.example", bob.public_key(), false));
  ASSERT_TRUE(store->accept("bob@mail.example", bob.public_key()));  // his requests are listed in the Inbox
  const std::string file = dir.file(ops::INDEX_FILE_NAME);
  ops::MailIndex index(file);
  ASSERT_TRUE(index.lists(*store, seed, {}));
  ops::MailIndex restarted(file);  // reads every row back from the file, opening none
  ASSERT_TRUE(restarted.reload(*store, seed, {}, 0));
  const auto plain = ops::lists(*store, seed, {});
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->inbox.size(), 6u);

  const char* queries[] = {
      "beach",                           // body and subject, any case
      "BUDGET",                          // the subject
      "bob@mail",                        // the sender, and a body naming him
      "mail.example bob",                // every term in a sender's name
      "noon bob",                        // terms across fields
      "noon carol",                      // no row holds both
      "\u03c3\u03bf\u03c6\u03af\u03b1",  // Greek, typed in lower case
      "stra\u00dfe m\u00fcnchen",        // two non-ASCII words
      "\u672c\u8a9e\u306e",              // three characters with no spaces between words
      "\u672c",                          // one character: too short for the search index
      "ab",                              // two letters, in several rows
      "on",                              // two letters ending words, and within them
      "y",                               // one letter ending a word
      "\u8a9e",                          // one character within a run of them
      "\"so\"",                          // quotes, which the search index's queries use
      "\"",
      "a*b",  // characters a pattern would read as wildcards
      "[x]",
      "?",
      "\u00fcn\u00efc",  // folded non-ASCII
      "comber beach",    // one word contains the other
      "zebra",           // nothing
  };
  // Before the rows' words are in the search index, with the newest two there, and with all.
  for (const size_t worded : {size_t{0}, size_t{2}, SIZE_MAX}) {
    if (worded > 0) {
      const auto more = index.index_words(worded);
      ASSERT_TRUE(more.has_value()) << more.error();
      EXPECT_EQ(*more, worded == 2) << "rows remain without their words";
    }
    for (const char* typed : queries) {
      const ops::SearchQuery query(typed);
      for (const auto& [folder, rows] :
           {std::pair{ops::Folder::Inbox, &plain->inbox}, std::pair{ops::Folder::Requests, &plain->requests}}) {
        SCOPED_TRACE(std::string(typed) + " in " + std::string(ops::store_name(folder)) + ", words of " +
                     std::to_string(worded));
        const std::vector<size_t> expected = ops::filter(*rows, query);
        for (ops::MailIndex* searched : {&index, &restarted}) {
          auto hits = searched->search(folder, query, SIZE_MAX, [] { return true; });
          ASSERT_TRUE(hits && *hits) << (hits ? "no file" : hits.error());
          EXPECT_EQ(ops::places_of(**hits, *rows), expected);
        }
        // The command line's search of the file alone, oldest first as it prints them.
        std::vector<ops::Row> printed;
        auto streamed = ops::index_rows(*store, seed, file, {}, folder, &query,
                                        [&](const ops::Row& row) { printed.push_back(row); });
        ASSERT_TRUE(streamed && *streamed);
        EXPECT_EQ(printed, matching(*rows, query));
      }
    }
  }
  // The first screenful is the newest hits, however the term is looked up; a search told to
  // stop stops.
  for (const char* typed : {"beach", "e", "ch", "bob@mail", "mail.example bob"}) {
    const auto every = index.search(ops::Folder::Inbox, ops::SearchQuery(typed), SIZE_MAX, [] { return true; });
    auto newest = index.search(ops::Folder::Inbox, ops::SearchQuery(typed), 1, [] { return true; });
    ASSERT_TRUE(every && *every && newest && *newest);
    ASSERT_FALSE((*every)->empty()) << typed;
    EXPECT_EQ(**newest, std::vector{(*every)->front()}) << typed;
  }
  auto stopped = index.search(ops::Folder::Inbox, ops::SearchQuery("beach"), SIZE_MAX, [] { return false; });
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_TRUE((*stopped)->empty());
  // A delete takes the row's runs out of the search index with it: the index still agrees
  // with the rows it was made from.
  const auto holiday = std::find_if(plain->inbox.begin(), plain->inbox.end(),
                                    [](const ops::Row& row) { return row.subject == "Holiday"; });
  ASSERT_NE(holiday, plain->inbox.end());
  ASSERT_TRUE(store->delete_local("inbox", *ops::hex32(holiday->id.text())));
  index.forget(*store, seed, false, *ops::hex32(holiday->id.text()));
  // The search index drives a lookup, and the entries without words are read in place
  // order: either left to the planner walked every entry of the folder, a minute at 100,000.
  auto opened = ops::IndexFile::open(file, ops::index_seed_tag(seed));
  ASSERT_TRUE(opened) << opened.error();
  const auto agree = (*opened)->check_words();
  EXPECT_TRUE(agree) << agree.error();
  const auto plans = (*opened)->search_plans();
  ASSERT_TRUE(plans) << plans.error();
  ASSERT_EQ(plans->size(), 6u) << ::testing::PrintToString(*plans);
  for (size_t order : {0, 3}) {
    EXPECT_THAT((*plans)[order], ::testing::StartsWith("SCAN words VIRTUAL TABLE"));
    EXPECT_THAT((*plans)[order + 1], ::testing::StartsWith("SEARCH m USING INTEGER PRIMARY KEY"));
    EXPECT_EQ((*plans)[order + 2], "SCAN m USING INDEX unworded");
  }
  opened->reset();
  auto after = index.search(ops::Folder::Inbox, ops::SearchQuery("holiday"), SIZE_MAX, [] { return true; });
  ASSERT_TRUE(after && *after);
  EXPECT_TRUE((*after)->empty());
  // Without a file the rows keep their words, and are searched themselves.
  EXPECT_FALSE(
      ops::MailIndex().search(ops::Folder::Inbox, ops::SearchQuery("beach"), 1, [] { return true; })->has_value());
}

// Hits name rows by time and id: they are found among the rows whether few (looked up by
// halving) or many (walked beside the rows), in any order, once each, and a hit no longer
// among the rows is left out.
TEST(OpsSearch, HitsArePlacedAmongTheRows) {
  std::vector<ops::Row> rows;
  std::vector<ops::MailIndex::Hit> every;
  for (uint8_t i = 0; i < 90; ++i) {
    Key32 id{};
    id[0] = static_cast<uint8_t>(200 - i);  // ids fall while times rise: the time orders first
    const int64_t at = 1000 + i / 3;        // three rows a second
    rows.push_back({ops::b32_hex(id), "sender", "subject", at, false, nullptr, at});
    every.push_back({at, id});
  }
  std::sort(rows.begin(), rows.end(), [](const ops::Row& a, const ops::Row& b) {
    return std::pair(a.received_at, a.id) < std::pair(b.received_at, b.id);
  });
  const auto place_of = [&](const ops::MailIndex::Hit& hit) {
    return static_cast<size_t>(
        std::find_if(rows.begin(), rows.end(), [&](const ops::Row& row) { return row.id == ops::b32_hex(hit.id); }) -
        rows.begin());
  };
  const ops::MailIndex::Hit gone{5000, Key32{}};
  for (const size_t step : {size_t{1}, size_t{2}, size_t{40}}) {
    SCOPED_TRACE(step);
    std::vector<ops::MailIndex::Hit> found = {gone};
    std::vector<size_t> expected;
    for (size_t i = 0; i < every.size(); i += step) {
      found.push_back(every[i]);
      expected.push_back(place_of(every[i]));
    }
    found.push_back(found[1]);  // twice
    std::reverse(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ops::places_of(found, rows), expected);
  }
}

// The words go into the search index on a connection of their own, a round at a time, while
// the window's searches go on: each search finds the same rows, whichever rows have their
// words yet, and none waits for a round to end.
TEST(OpsSearch, SearchesGoOnWhileTheWordsAreAdded) {
  SealedMailbox box;
  const Identity bob = Identity::from_seed(crypto::random_secret());
  for (int64_t n = 0; n < 240; ++n) {
    box.stored(
        bob, 0, 100 + n,
        "---\nSubject: Note " + std::to_string(n) + "\n---\n" + (n % 3 == 0 ? "the harbour at dawn" : "plain words"));
  }
  ops::MailIndex index(box.dir.file(ops::INDEX_FILE_NAME));
  ASSERT_TRUE(index.lists(*box.store, box.seed, {}));
  const auto lists = ops::lists(*box.store, box.seed, {});  // rows that carry their words
  ASSERT_TRUE(lists);
  const ops::SearchQuery query("harbour");
  const std::vector<size_t> expected = ops::filter(lists->inbox, query);
  ASSERT_EQ(expected.size(), 80u);
  std::atomic<bool> done{false};
  std::thread words([&] {
    for (auto more = index.index_words(7); more && *more; more = index.index_words(7)) {
    }
    done = true;
  });
  size_t searches = 0;
  do {
    auto hits = index.search(ops::Folder::Inbox, query, SIZE_MAX, [] { return true; });
    ASSERT_TRUE(hits && *hits);
    EXPECT_EQ(ops::places_of(**hits, lists->inbox), expected);
    ++searches;
  } while (!done);
  words.join();
  EXPECT_FALSE(*index.index_words(1)) << "every row has its words";
  EXPECT_GT(searches, 0u);
}

// Mail stored straight into the store, sealed by three senders: which folder lists it follows
// the signing key of an active acceptance, never the tier or a claimed reply-to.
TEST(OpsAccepted, RequestsSignedByAnAcceptedKeyAreListedInTheInbox) {
  SealedMailbox box;
  // Named one by one: clang 14 lambdas cannot capture structured bindings.
  const TempDir& dir = box.dir;
  const std::shared_ptr<Store>& store = box.store;
  const Secret32& seed = box.seed;
  const Identity bob = Identity::from_seed(crypto::random_secret());
  const Identity carol = Identity::from_seed(crypto::random_secret());
  const Identity mallory = Identity::from_seed(crypto::random_secret());
  const auto stored = [&](const Identity& from, uint8_t tier, int64_t received_at, const std::string& subject) {
    return box.stored(from, tier, received_at, "---\nSubject: " + subject + "\nReply-To: bob@mail.example\n---\nbody");
  };
  const std::string carol_in = stored(carol, 0, 10, "carol, accepted long ago");
  const std::string bob_early = stored(bob, 1, 5, "bob, early");
  const std::string bob_tied = stored(bob, 1, 10, "bob, received with carol's");
  const std::string bob_late = stored(bob, 1, 20, "bob, late");
  const std::string claim = stored(mallory, 1, 15, "mallory, claiming bob's name");
  // Inbox order: received time, then id.
  const auto in_order = [](std::string a, std::string b) { return a < b ? std::vector{a, b} : std::vector{b, a}; };
  const std::vector<std::string> tied = in_order(carol_in, bob_tied);
  ops::MailIndex index;
  const auto listed = [&](const char* step) {
    SCOPED_TRACE(step);
    const auto plain = ops::lists(*store, seed, {});
    const auto kept = index.lists(*store, seed, {});
    EXPECT_TRUE(plain && kept);
    if (plain && kept) {
      EXPECT_EQ(*kept, *plain);
    }
    return plain ? std::pair{ids(plain->inbox), ids(plain->requests)}
                 : std::pair<std::vector<std::string>, std::vector<std::string>>{};
  };

  auto before = listed("nobody accepted");
  EXPECT_EQ(before.first, std::vector{carol_in});
  EXPECT_EQ(before.second, (std::vector{bob_early, bob_tied, claim, bob_late}));

  ASSERT_TRUE(store->accept("bob@mail.example", bob.public_key()));
  ASSERT_TRUE(store->save_contact("bob@mail.example", bob.public_key(), false));
  auto accepted = listed("bob accepted");
  EXPECT_EQ(accepted.first, (std::vector{bob_early, tied[0], tied[1], bob_late}));
  EXPECT_EQ(accepted.second, std::vector{claim});
  EXPECT_EQ(ids(ops::rows(*store, *Account::create(seed, 0), ops::Folder::Inbox, {})), accepted.first);
  EXPECT_EQ(ids(ops::rows(*store, *Account::create(seed, 0), ops::Folder::Requests, {})), accepted.second);
  // The tier on disk is untouched, and a moved row opens from the Inbox it is listed in.
  EXPECT_EQ(store->mail_heads("requests")->size(), 4u);
  const std::string moved = ops::lists(*store, seed, {})->inbox.at(0).id;
  auto opened = ops::open(*store, seed, moved, ops::Folder::Inbox);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->subject, "bob, early");
  EXPECT_EQ(opened->key, crypto::b32(bob.public_key()));
  EXPECT_EQ(opened->from, "bob@mail.example");

  ASSERT_TRUE(store->block("bob@mail.example"));
  auto blocked = listed("bob blocked");
  EXPECT_EQ(blocked, before);

  // A stored identity of the wrong length accepts nobody.
  store_test::Raw raw(dir.file("tessary.db"));
  raw.exec("INSERT INTO accepted (address, identity, active, added_at) VALUES ('short@mail.example', x'0102', 1, 0)");
  ASSERT_TRUE(store->accept("carol@mail.example", carol.public_key()));
  EXPECT_EQ(store->accepted_identities().value(), std::vector{carol.public_key()});
  EXPECT_EQ(listed("a damaged acceptance"), before);

  // Deleting a moved row works from the Inbox.
  ASSERT_TRUE(store->accept("bob@mail.example", bob.public_key()));
  EXPECT_TRUE(ops::delete_message(*store, seed, moved, false, ops::Folder::Inbox, kTimeout));
  auto deleted = listed("deleted from the Inbox");
  EXPECT_EQ(deleted.first, (std::vector{tied[0], tied[1], bob_late}));
}

// Accepting records the sender as an unverified contact, learned from their signed mail, so
// that the contacts list shows them; a contact already on record is left as it is.
TEST(OpsAccepted, AcceptRecordsAnUnverifiedContactOnlyWhenNoneIsOnRecord) {
  auto server = start_server();
  ASSERT_TRUE(server);
  Person alice(*server, "alice"), bob(*server, "bob");
  alice.join(*server);
  bob.join(*server);
  ASSERT_TRUE(bob.send(alice.address, "first").starts_with("sent to " + alice.address + " (1109 bytes)"));
  ASSERT_EQ(alice.fetch(), "1 fetched, 1 stored");
  ASSERT_EQ(alice.lists().requests.size(), 1u);

  const Key32 bob_key = *ops::parse_key(bob.key_text());
  const std::string short_form = bob.parsed().short_form();
  EXPECT_EQ(
      ops::accepted_text(short_form),
      "accepted " + short_form +
          ": their mail is shown in your Inbox, and reaches your Inbox on the server once they have received mail "
          "from you");
  ASSERT_TRUE(ops::accept_contact(*alice.store, alice.seed, short_form, bob_key, kTimeout));
  EXPECT_EQ(alice.store->contact(short_form).value(), (::Contact{bob_key, false}));
  const auto snapshot = ops::snapshot(*alice.store, alice.seed, {});
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->contacts.size(), 1u);
  EXPECT_EQ(snapshot->contacts[0],
            (ops::Contact{short_form, crypto::b32(bob_key), crypto::fingerprint(bob_key), false, true}));
  // The request is listed in the Inbox now, under bob's name.
  ASSERT_EQ(snapshot->lists.inbox.size(), 1u);
  EXPECT_TRUE(snapshot->lists.requests.empty());
  EXPECT_EQ(snapshot->lists.inbox[0].from, short_form);

  // A contact on record, here verified under another key, is not touched.
  const Key32 dora_key = Identity::from_seed(crypto::random_secret()).public_key();
  const Key32 other = Identity::from_seed(crypto::random_secret()).public_key();
  ASSERT_TRUE(alice.store->save_contact("dora@mail.example", dora_key, true));
  ASSERT_TRUE(ops::accept_contact(*alice.store, alice.seed, "dora@mail.example", other, kTimeout));
  EXPECT_EQ(alice.store->contact("dora@mail.example").value(), (::Contact{dora_key, true}));
  EXPECT_EQ(alice.store->accepted_identity("dora@mail.example").value(), other);
}

}  // namespace

/*
 * Pins the store's file format from outside: what a new file holds, how version 1 and 2 files
 * become version 3, and which files are refused. The tests open a path through the store's code
 * and then look at the same path with Raw, which runs plain SQL, so the store's own reads cannot
 * hide a wrong layout. A fresh file and a migrated version-1 file are held to one expected schema.
 * Where a test prepares or inspects a file between two opens, the earlier handle has to be gone
 * first, hence the temporaries and inner blocks.
 */
#include <gtest/gtest.h>

#include <limits>

#include "store.hpp"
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

// Every table in creation order with its columns, as SQLite describes them.
std::vector<std::string> schema_of(Raw& raw) {
  std::vector<std::string> out;
  // Ordering by rowid gives creation order, so the comparison also notices tables created in a
  // different sequence. Indexes are filtered out here and need their own checks.
  for (const std::string& table : raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")) {
    // One line per table, each column as name, type, then optional parts. For example, inbox.kept
    // reads "kept INTEGER not null = 0", and the two columns of history's composite key end in
    // "pk1" and "pk2".
    out.push_back(table + ": " +
                  raw.one("SELECT group_concat(name || ' ' || type || iif(\"notnull\", ' not null', '') || "
                          "iif(dflt_value IS NULL, '', ' = ' || dflt_value) || iif(pk > 0, ' pk' || pk, ''), ', ') "
                          "FROM pragma_table_info('" +
                          table + "')"));
  }
  return out;
}

// Order counts, for tables and columns alike. SQLite's ADD COLUMN can only append, so what version
// 1 lacks (tokens.identity, inbox.kept, the last two tables) stands at the end; moving one forward
// would make fresh and migrated files disagree.
const std::vector<std::string> kSchema = {
    "state: id INTEGER pk1, username TEXT, host TEXT, port INTEGER, scheme TEXT, rotations INTEGER not null = 0, "
    "after_time INTEGER not null = 0, after_id BLOB not null = x'', sync_ok INTEGER not null = 1",
    "servers: host TEXT pk1, static BLOB not null, pinned_at INTEGER not null",
    "contacts: address TEXT pk1, identity BLOB not null, verified INTEGER not null, seen_at INTEGER not null",
    "accepted: address TEXT pk1, identity BLOB not null, active INTEGER not null, added_at INTEGER not null",
    "tokens: address TEXT pk1, token BLOB not null, seen_at INTEGER not null, identity BLOB",
    "seen: id BLOB pk1, at INTEGER not null",
    "inbox: id BLOB pk1, envelope BLOB not null, received_at INTEGER not null, tier INTEGER not null, "
    "kept INTEGER not null = 0",
    "sent: id BLOB pk1, recipient TEXT not null, envelope BLOB not null, sent_at INTEGER not null",
    "history: address TEXT not null pk1, identity BLOB not null pk2, until INTEGER not null",
    "mail_changes: id INTEGER pk1, file TEXT not null, changes INTEGER not null",
};

// The nine columns of state in schema order: id 1, no account (four NULLs), then the column
// defaults.
const std::string kFreshState = "1|NULL|NULL|NULL|NULL|0|0|x''|1";

TEST(StoreSchema, NewFileGetsEveryTableAndTheStateRow) {
  TempDir dir;
  ASSERT_TRUE(open_store(dir.file("tessary.db")));
  Raw raw(dir.file("tessary.db"));
  EXPECT_EQ(schema_of(raw), kSchema);
  EXPECT_EQ(raw.rows("SELECT * FROM state"), std::vector<std::string>{kFreshState});
  EXPECT_EQ(raw.one("PRAGMA user_version"), "3");
}

// The lists' heads come from covering indexes, which a file made without them gets on opening,
// at the same version: an older build reads and writes it as before.
TEST(StoreSchema, TheListsReadHeadsWithoutTheEnvelopes) {
  TempDir dir;
  const std::string path = dir.file("tessary.db");
  ASSERT_TRUE(open_store(path));
  // Removing the indexes by hand imitates a file made without them while its version stays 3.
  // Reopening must therefore put them back without relying on a version step.
  Raw(path).exec("DROP INDEX inbox_heads; DROP INDEX sent_heads;");
  ASSERT_TRUE(open_store(path));
  Raw raw(path);
  EXPECT_EQ(raw.one("PRAGMA user_version"), "3");
  // The plan's one step, without the numbers SQLite puts before it.
  const auto plan = [&](const std::string& sql) {
    // Rows come back as columns joined by '|', and the description is the last one, so the text
    // after the final '|' is kept. A plan that needs a separate sort has a second step and comes
    // out as "steps: 2", which fails the comparison legibly.
    const auto steps = raw.rows("EXPLAIN QUERY PLAN " + sql);
    return steps.size() == 1 ? steps[0].substr(steps[0].rfind('|') + 1) : "steps: " + std::to_string(steps.size());
  };
  // COVERING means the query is answered from the index alone, without touching the rows that
  // carry the envelopes. The absence of a sort step shows that the index already yields
  // received_at, id order within a tier.
  EXPECT_EQ(plan("SELECT id, received_at, NULL, kept FROM inbox WHERE tier = 0 ORDER BY received_at, id"),
            "SEARCH inbox USING COVERING INDEX inbox_heads (tier=?)");
  // There is no tier to search by here, so a scan is expected; what matters is that it walks the
  // index, already in order.
  EXPECT_EQ(plan("SELECT id, sent_at, recipient, 0 FROM sent ORDER BY sent_at, id"),
            "SCAN sent USING COVERING INDEX sent_heads");
}

TEST(StoreSchema, ReopeningChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("tessary.db");
  {
    // The block closes the store before the file is read, so the second open is a real reopening.
    auto store = open_store(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->store_inbox(numbered(1), text_bytes("kept across runs"), 10, 0, true));
    ASSERT_TRUE(store->set_rotations(3));
  }
  Raw before_raw(path);
  // Takes in indexes as well as tables, with their SQL text, which schema_of would not show.
  const auto sql_before = before_raw.rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
  auto store = open_store(path);
  ASSERT_TRUE(store);
  Raw raw(path);
  EXPECT_EQ(raw.rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"), sql_before);
  EXPECT_EQ(raw.one("PRAGMA user_version"), "3");
  EXPECT_EQ(ok(store->rotations()), 3u);
  EXPECT_EQ(ok(store->mail("inbox")),
            (std::vector<Stored>{{numbered(1), text_bytes("kept across runs"), 10, {}, true}}));
}

// The version-1 layout: no inbox.kept, no history.
constexpr std::string_view kVersion1 =
    "CREATE TABLE state (id INTEGER PRIMARY KEY CHECK (id = 1), username TEXT, host TEXT, port INTEGER, scheme TEXT, "
    "rotations INTEGER NOT NULL DEFAULT 0, after_time INTEGER NOT NULL DEFAULT 0, after_id BLOB NOT NULL DEFAULT x'', "
    "sync_ok INTEGER NOT NULL DEFAULT 1);"
    "INSERT INTO state (id, username, host) VALUES (1, 'alice', 'example.org');"
    "CREATE TABLE servers (host TEXT PRIMARY KEY, static BLOB NOT NULL, pinned_at INTEGER NOT NULL);"
    "CREATE TABLE contacts (address TEXT PRIMARY KEY, identity BLOB NOT NULL, verified INTEGER NOT NULL, "
    "seen_at INTEGER NOT NULL);"
    "CREATE TABLE accepted (address TEXT PRIMARY KEY, identity BLOB NOT NULL, active INTEGER NOT NULL, "
    "added_at INTEGER NOT NULL);"
    "CREATE TABLE tokens (address TEXT PRIMARY KEY, token BLOB NOT NULL, seen_at INTEGER NOT NULL);"
    "CREATE TABLE seen (id BLOB PRIMARY KEY, at INTEGER NOT NULL);"
    "CREATE TABLE inbox (id BLOB PRIMARY KEY, envelope BLOB NOT NULL, received_at INTEGER NOT NULL, "
    "tier INTEGER NOT NULL);"
    "CREATE TABLE sent (id BLOB PRIMARY KEY, recipient TEXT NOT NULL, envelope BLOB NOT NULL, "
    "sent_at INTEGER NOT NULL);"
    "INSERT INTO inbox VALUES (x'0000000000000000000000000000000000000000000000000000000000000001', x'6869', 100, 1);"
    "INSERT INTO seen VALUES (x'0000000000000000000000000000000000000000000000000000000000000001', 100);"
    "PRAGMA user_version = 1;";

TEST(StoreSchema, VersionOneFileIsMigrated) {
  TempDir dir;
  const std::string path = dir.file("tessary.db");
  Raw(path).exec(std::string(kVersion1));
  auto store = open_store(path);
  ASSERT_TRUE(store);
  Raw raw(path);
  EXPECT_EQ(schema_of(raw), kSchema);
  EXPECT_EQ(raw.one("PRAGMA user_version"), "3");
  // The old row has tier 1, so it is listed under requests, and kept, which it never had, reads as
  // false.
  EXPECT_EQ(ok(store->mail("requests")), (std::vector<Stored>{{numbered(1), text_bytes("hi"), 100, {}, false}}));
  EXPECT_EQ(ok(store->seen(numbered(1))), true);
  EXPECT_EQ(ok(store->history("bob@example.org")), std::vector<RetiredKey>{});
  // A write and read back shows the new history table is usable, not merely present.
  ASSERT_TRUE(store->save_history("bob@example.org", filled(7), 5000));
  EXPECT_EQ(ok(store->history("bob@example.org")), (std::vector<RetiredKey>{{filled(7), 5000}}));
}

// Tokens from before the key that filed them was kept stay usable until their name's key
// changes; then they could be a stranger's and go.
TEST(StoreSchema, VersionTwoTokensLastUntilTheirNamesKeyChanges) {
  TempDir dir;
  const std::string path = dir.file("tessary.db");
  // Builds version 2 as version 1 plus the kept column and the history table. The token row is
  // inserted with three values, so nothing says which key filed it.
  Raw(path).exec(std::string(kVersion1) +
                 "ALTER TABLE inbox ADD COLUMN kept INTEGER NOT NULL DEFAULT 0;"
                 "CREATE TABLE history (address TEXT NOT NULL, identity BLOB NOT NULL, until INTEGER NOT NULL, "
                 "PRIMARY KEY (address, identity));"
                 "INSERT INTO contacts VALUES ('bob@example.org', zeroblob(32), 0, 1);"
                 "INSERT INTO tokens VALUES ('bob@example.org', randomblob(32), 1);"
                 "PRAGMA user_version = 2;");
  auto store = open_store(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(Raw(path).one("PRAGMA user_version"), "3");
  // This save repeats the key already on record. Checking that the token is still there also
  // proves it survived the migration; without that, its absence after the next save would show
  // nothing.
  ASSERT_TRUE(store->save_contact("bob@example.org", Key32{}, true));
  EXPECT_NE(ok(store->token_of("bob@example.org")), std::nullopt) << "the same key again keeps it";
  ASSERT_TRUE(store->save_contact("bob@example.org", filled(9), true));
  EXPECT_EQ(ok(store->token_of("bob@example.org")), std::nullopt);
}

// The migration is all or nothing: one that fails halfway leaves a version-1 file that the
// next open can still migrate.
TEST(StoreSchema, FailedMigrationLeavesVersionOneIntact) {
  TempDir dir;
  const std::string path = dir.file("tessary.db");
  // Tables and indexes share one namespace in SQLite, so this index makes creating the history
  // table fail partway through the migration.
  Raw(path).exec(std::string(kVersion1) + "CREATE INDEX history ON inbox (tier);");
  auto refused = Store::open(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "storage error: there is already an index named history");
  {
    Raw raw(path);
    EXPECT_EQ(raw.one("PRAGMA user_version"), "1");
    // If the kept column were left behind, the next attempt would fail on adding it again.
    EXPECT_EQ(raw.one("SELECT count(*) FROM pragma_table_info('inbox') WHERE name = 'kept'"), "0");
    raw.exec("DROP INDEX history;");
  }
  auto store = open_store(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(Raw(path).one("PRAGMA user_version"), "3");
  EXPECT_EQ(size_of(store->mail("requests")), 1u);
}

// A rollback-journal file, so that switching it to WAL would show in its header.
TEST(StoreSchema, UnknownVersionsAreRefusedAndTheFileLeftAlone) {
  // The next version up, a negative one and the lowest value the signed 32-bit field can hold. The
  // negatives would slip through a check that only refused numbers above 3.
  for (const int32_t version : {4, -1, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const std::string path = dir.file("tessary.db");
    Raw(path).exec(
        "PRAGMA journal_mode = DELETE; CREATE TABLE later (x BLOB); INSERT INTO later VALUES (x'01');"
        "PRAGMA user_version = " +
        std::to_string(version));
    const Bytes before = file_bytes(path);
    ASSERT_FALSE(before.empty());

    auto store = Store::open(path);
    ASSERT_FALSE(store);
    const auto* refused = store.error().as<errors::SchemaVersion>();
    ASSERT_NE(refused, nullptr) << store.error();
    EXPECT_EQ(refused->found, version);
    EXPECT_EQ(refused->expected, 3);
    EXPECT_EQ(store.error().text(), "store schema version " + std::to_string(version) + " is not this build's 3");
    // Reading the version must come before anything that writes, including the switch of journal
    // mode.
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  }
}

TEST(StoreSchema, OpenFailuresAreStorageErrors) {
  struct Case {
    std::string name;
    std::string file;
    std::string content;  // written first when not empty
    std::string text;
  };
  // The first case writes no file, and SQLite does not create missing folders. The second is long
  // enough to be read as a database header and is rejected for its content.
  const std::vector<Case> cases = {
      {"missing folder", "missing/tessary.db", "", "storage error: unable to open database file"},
      {"not a database", "notes.txt", std::string(4096, 'n'), "storage error: file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(c.file);
    if (!c.content.empty()) {
      std::ofstream(path, std::ios::binary) << c.content;
    }
    auto store = Store::open(path);
    ASSERT_FALSE(store);
    EXPECT_TRUE(store.error().is<errors::Storage>());
    EXPECT_EQ(store.error().text(), c.text);
    // A file that is not a database must come through the failed open unchanged.
    if (!c.content.empty()) {
      EXPECT_EQ(as_text(file_bytes(path)), c.content);
    }
  }
}

// In-memory databases keep their own journal mode; files end in WAL. A "file:" name is a URI,
// never a file literally called that.
TEST(StoreSchema, JournalModeByKindOfDatabase) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string open;
    std::string probe;  // where a second connection sees the same database; empty: nowhere
    std::string mode;
  };
  // The two private databases have no probe, because another connection to the same name would get
  // a separate, empty database; for them only the write and read through the store are checked.
  const std::vector<Case> cases = {
      {"file path", dir.file("a.db"), dir.file("a.db"), "wal"},
      {"file URI", "file:" + dir.file("b.db"), dir.file("b.db"), "wal"},
      {"shared in-memory URI", "file:tessary-store-test?mode=memory&cache=shared",
       "file:tessary-store-test?mode=memory&cache=shared", "memory"},
      {"private in-memory", ":memory:", "", ""},
      {"in-memory URI", "file::memory:", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = open_store(c.open);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->store_inbox(numbered(1), text_bytes("x"), 1, 0, false));
    EXPECT_EQ(size_of(store->mail("all")), 1u);
    if (!c.probe.empty()) {
      // WAL is recorded in the file, so a new connection reports it. The shared in-memory database
      // exists only while a connection holds it, so the store must still be open here.
      EXPECT_EQ(Raw(c.probe).one("PRAGMA journal_mode"), c.mode);
    }
  }
  // Had the name been taken literally, a file would have appeared in the working directory,
  // outside the temporary folder.
  EXPECT_FALSE(std::filesystem::exists("file::memory:"));
}

}  // namespace

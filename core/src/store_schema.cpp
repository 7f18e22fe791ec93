#include "store_schema.hpp"

#include <string>

#include "store.hpp"

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr std::string_view kHistoryTable =
    "CREATE TABLE IF NOT EXISTS history (address TEXT NOT NULL, identity BLOB NOT NULL, until INTEGER NOT NULL, "
    "PRIMARY KEY (address, identity));";

// The state row is inserted right after its table so that every later change is a plain UPDATE.
constexpr std::string_view kTablesBeforeHistory =
    "CREATE TABLE IF NOT EXISTS state (id INTEGER PRIMARY KEY CHECK (id = 1), username TEXT, host TEXT, port INTEGER, "
    "scheme TEXT, rotations INTEGER NOT NULL DEFAULT 0, after_time INTEGER NOT NULL DEFAULT 0, "
    "after_id BLOB NOT NULL DEFAULT x'', sync_ok INTEGER NOT NULL DEFAULT 1);"
    "INSERT OR IGNORE INTO state (id) VALUES (1);"
    "CREATE TABLE IF NOT EXISTS servers (host TEXT PRIMARY KEY, static BLOB NOT NULL, pinned_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS contacts (address TEXT PRIMARY KEY, identity BLOB NOT NULL, "
    "verified INTEGER NOT NULL, seen_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS accepted (address TEXT PRIMARY KEY, identity BLOB NOT NULL, active INTEGER NOT NULL, "
    "added_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tokens (address TEXT PRIMARY KEY, token BLOB NOT NULL, seen_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS seen (id BLOB PRIMARY KEY, at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS inbox (id BLOB PRIMARY KEY, envelope BLOB NOT NULL, received_at INTEGER NOT NULL, "
    "tier INTEGER NOT NULL, kept INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS sent (id BLOB PRIMARY KEY, recipient TEXT NOT NULL, envelope BLOB NOT NULL, "
    "sent_at INTEGER NOT NULL);";

constexpr std::string_view kFromVersion1 = "ALTER TABLE inbox ADD COLUMN kept INTEGER NOT NULL DEFAULT 0;";

// Which key filed each accept token, so that a token follows the key it came from: a token a
// stranger filed under a name must not be used for the person who turns out to hold it. Rows
// from before this version have none and count as a stranger's once the name's key changes.
constexpr std::string_view kFromVersion2 = "ALTER TABLE tokens ADD COLUMN identity BLOB;";

// The lists read every message's id and time: covering indexes answer that without reading the
// envelopes beside them (at 100,000 messages, 10 ms instead of 170). An index changes no
// stored meaning and a build that does not know it keeps it up to date, so it needs no new
// version; a file from before gets it the first time it is opened.
constexpr std::string_view kHeadIndexes =
    "CREATE INDEX IF NOT EXISTS inbox_heads ON inbox (tier, received_at, id, kept);"
    "CREATE INDEX IF NOT EXISTS sent_heads ON sent (sent_at, id, recipient);";

// A count of every message stored or deleted, kept by the file itself in the transaction of the
// change, whichever program makes it: what was derived from the mail at one count (the mail
// index) is still true at the same count. Like the indexes above, it changes no stored
// meaning; a file from before gets it the first time it is opened. Whenever the triggers have
// to be made (a new file, or a table rebuilt without them), `file` is drawn anew, so that no
// count from before is taken for the same mail.
constexpr std::string_view kMailChangeTriggers =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name IN"
    " ('inbox_stored', 'inbox_deleted', 'inbox_updated', 'sent_stored', 'sent_deleted', 'sent_updated')";
constexpr int64_t kMailChangeTriggerCount = 6;
constexpr std::string_view kMailChanges =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS mail_changes (id INTEGER PRIMARY KEY CHECK (id = 1), file TEXT NOT NULL,"
    " changes INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO mail_changes VALUES (1, '', 0);"
    "UPDATE mail_changes SET file = lower(hex(randomblob(16)));"
    "CREATE TRIGGER IF NOT EXISTS inbox_stored AFTER INSERT ON inbox"
    " BEGIN UPDATE mail_changes SET changes = changes + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS inbox_deleted AFTER DELETE ON inbox"
    " BEGIN UPDATE mail_changes SET changes = changes + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS inbox_updated AFTER UPDATE ON inbox"
    " BEGIN UPDATE mail_changes SET changes = changes + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS sent_stored AFTER INSERT ON sent"
    " BEGIN UPDATE mail_changes SET changes = changes + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS sent_deleted AFTER DELETE ON sent"
    " BEGIN UPDATE mail_changes SET changes = changes + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS sent_updated AFTER UPDATE ON sent"
    " BEGIN UPDATE mail_changes SET changes = changes + 1; END;"
    "COMMIT;";

// Pragmas run once each, so their statements are not kept.
Result<int64_t> pragma_integer(sqlite::Db& db, std::string_view sql) {
  auto statement = db.prepare_once(sql);
  if (!statement) {
    return fail(statement.error());
  }
  auto row = statement->step();
  if (!row) {
    return fail(row.error());
  }
  return *row ? statement->row().integer(0) : 0;
}

Result<std::string> pragma_text(sqlite::Db& db, std::string_view sql) {
  auto statement = db.prepare_once(sql);
  if (!statement) {
    return fail(statement.error());
  }
  auto row = statement->step();
  if (!row) {
    return fail(row.error());
  }
  return *row ? statement->row().text(0) : std::string();
}

// An in-memory database cannot use a write-ahead log and keeps its own mode.
Status use_wal(sqlite::Db& db) {
  auto mode = pragma_text(db, "PRAGMA journal_mode");
  if (!mode) {
    return fail(mode.error());
  }
  if (*mode == "memory") {
    return {};
  }
  return db.exec("PRAGMA journal_mode = WAL");
}

Status migrate(sqlite::Db& db, int64_t version) {
  if (version == store::SCHEMA_VERSION) {
    return {};
  }
  // One transaction around the batch and the new version: a crash or failure halfway leaves
  // the old version whole. Without it a version-1 file could keep the added `kept` column at
  // version 1, and every later open would fail on adding it again.
  std::string batch = "BEGIN;";
  if (version < 2) {
    batch += version == 0 ? kTablesBeforeHistory : kFromVersion1;
    batch += kHistoryTable;
  }
  batch += kFromVersion2;
  batch += "PRAGMA user_version = " + std::to_string(store::SCHEMA_VERSION) + ";COMMIT;";
  if (auto status = db.exec(batch); !status) {
    (void)db.exec("ROLLBACK");
    return status;
  }
  return {};
}

}  // namespace

namespace store {

// The version is read before anything else touches the file: switching a rollback-journal
// file to WAL rewrites its header, and a file of an unknown version must stay as it is.
// The busy timeout comes first so that a file locked by another connection is waited for.
// SQLite's default, durable synchronous setting is kept: a fetched message is acknowledged to
// the server right after it is stored, so a stored row must survive a crash.
Status prepare_schema(sqlite::Db& db) {
  if (auto status = db.set_busy_timeout(kBusyTimeoutMs); !status) {
    return status;
  }
  auto version = pragma_integer(db, "PRAGMA user_version");
  if (!version) {
    return fail(version.error());
  }
  if (*version < 0 || *version > SCHEMA_VERSION) {
    return fail(errors::SchemaVersion{static_cast<int32_t>(*version), SCHEMA_VERSION});
  }
  // A deleted message leaves zeros, not a readable envelope, in the file's free pages.
  if (auto status = db.exec("PRAGMA secure_delete = ON"); !status) {
    return status;
  }
  if (auto status = use_wal(db); !status) {
    return status;
  }
  if (auto status = migrate(db, *version); !status) {
    return status;
  }
  if (auto status = db.exec(std::string(kHeadIndexes)); !status) {
    return status;
  }
  // Made once: every later open only reads, and so never waits for another program's write.
  auto triggers = pragma_integer(db, kMailChangeTriggers);
  if (!triggers) {
    return fail(triggers.error());
  }
  if (*triggers != kMailChangeTriggerCount) {
    if (auto status = db.exec(std::string(kMailChanges)); !status) {
      (void)db.exec("ROLLBACK");
      return status;
    }
  }
  return {};
}

}  // namespace store

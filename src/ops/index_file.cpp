#include "index_file.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "crypto.hpp"
#include "data_dir.hpp"
#include "index_grams.hpp"
#include "sqlite_db.hpp"

namespace ops {
namespace {

// Marks the file as a tessary index, so that a file of anything else under its name is made
// again rather than read.
constexpr int64_t kApplicationId = 0x74657869;
constexpr int kBusyTimeoutMs = 5000;
// How long dropping rows waits for another process's reader before leaving the log for later.
constexpr int kLogWaitMs = 200;
// Says nothing of the file: making it again would not help, and would lose it.
constexpr std::string_view kNoTokenizer = "the search index's tokenizer cannot be added";

// `place` orders the rows as the lists do (server time, then id), so that the search index,
// which hands out its hits by rowid, gives them in order without sorting them all. `tier` and
// `recipient` are the store's own (the received tier, the sent mail's recipient), so that a
// folder can be listed from the file alone; `claim` is empty for none, which reads the same.
constexpr std::string_view kSchema =
    "CREATE TABLE meta (seed_tag BLOB NOT NULL, store_file TEXT, store_changes INTEGER);"
    "CREATE TABLE mail (place INTEGER PRIMARY KEY, folder INTEGER NOT NULL, id BLOB NOT NULL,"
    " received_at INTEGER NOT NULL, at INTEGER NOT NULL, tier INTEGER NOT NULL, sender BLOB NOT NULL,"
    " claim TEXT NOT NULL, recipient TEXT NOT NULL, subject TEXT NOT NULL, text TEXT NOT NULL,"
    " worded INTEGER NOT NULL DEFAULT 0, UNIQUE (folder, id));"
    "CREATE INDEX newest ON mail (folder, received_at, id);"
    "CREATE INDEX unworded ON mail (place) WHERE worded = 0;"
    // Every name a folder's rows can show comes from one of these: a search for a sender's
    // name weighs a handful of them, then reads the rows of those that hold it.
    "CREATE INDEX by_name ON mail (folder, sender, claim, recipient);"
    "CREATE TABLE names (folder INTEGER NOT NULL, sender BLOB NOT NULL, claim TEXT NOT NULL,"
    " recipient TEXT NOT NULL, rows INTEGER NOT NULL, PRIMARY KEY (folder, sender, claim, recipient)) WITHOUT ROWID;"
    "CREATE TRIGGER named AFTER INSERT ON mail BEGIN"
    " INSERT OR IGNORE INTO names VALUES (new.folder, new.sender, new.claim, new.recipient, 0);"
    " UPDATE names SET rows = rows + 1 WHERE folder = new.folder AND sender = new.sender AND claim = new.claim"
    " AND recipient = new.recipient; END;"
    "CREATE TRIGGER unnamed AFTER DELETE ON mail BEGIN"
    " UPDATE names SET rows = rows - 1 WHERE folder = old.folder AND sender = old.sender AND claim = old.claim"
    " AND recipient = old.recipient;"
    " DELETE FROM names WHERE folder = old.folder AND sender = old.sender AND claim = old.claim"
    " AND recipient = old.recipient AND rows <= 0; END;"
    // The runs of the folded words (index_grams), pointing at the rows holding them: a typed
    // word is looked up, not scanned for. Positions are not kept: the row's own text settles
    // a hit of a longer word.
    // Adding a row's runs costs more than opening its envelope: rows are added to it later,
    // in rounds of their own (`worded`), so that neither the lists nor a fetch wait for it.
    "CREATE VIRTUAL TABLE words USING fts5 (text, content = 'mail', content_rowid = 'place',"
    " tokenize = 'tessary_grams', detail = none);";
// What every read of whole entries takes, `m` being the mail table; the columns as `viewed`
// reads them.
#define TESSARY_ENTRY "m.place, m.folder, m.id, m.received_at, m.at, m.tier, m.sender, m.claim, m.recipient, m.subject"
constexpr std::string_view kNewest = "SELECT " TESSARY_ENTRY
                                     " FROM mail AS m WHERE folder = ?1"
                                     " ORDER BY received_at DESC, id DESC LIMIT ?2";
constexpr std::string_view kNewestAfter = "SELECT " TESSARY_ENTRY
                                          " FROM mail AS m"
                                          " WHERE folder = ?1 AND (received_at, id) < (?3, ?4)"
                                          " ORDER BY received_at DESC, id DESC LIMIT ?2";
constexpr std::string_view kOldest =
    "SELECT " TESSARY_ENTRY " FROM mail AS m WHERE folder = ?1 ORDER BY received_at, id";
constexpr std::string_view kFind = "SELECT place, text, worded FROM mail WHERE folder = ?1 AND id = ?2";
constexpr std::string_view kAdd =
    "INSERT OR IGNORE INTO mail (place, folder, id, received_at, at, tier, sender, claim, recipient, subject, text)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kAddWords = "INSERT INTO words (rowid, text) VALUES (?1, ?2)";
constexpr std::string_view kUnworded = "SELECT place, text FROM mail WHERE worded = 0 ORDER BY place DESC LIMIT ?1";
constexpr std::string_view kWorded = "UPDATE mail SET worded = 1 WHERE place = ?1";
constexpr std::string_view kAnyUnworded = "SELECT EXISTS (SELECT 1 FROM mail WHERE worded = 0)";
// "+folder" keeps the planner off the folder's index, which would read every row of the
// folder and sort them, for the partial index already in place order.
constexpr std::string_view kUnwordedOfFolder = "SELECT " TESSARY_ENTRY
                                               ", m.text FROM mail AS m WHERE worded = 0 AND +folder = ?1"
                                               " ORDER BY place DESC";
constexpr std::string_view kUnwordedOfFolderOldest = "SELECT " TESSARY_ENTRY
                                                     ", m.text FROM mail AS m WHERE worded = 0 AND +folder = ?1"
                                                     " ORDER BY place";
constexpr std::string_view kDropWords = "INSERT INTO words (words, rowid, text) VALUES ('delete', ?1, ?2)";
constexpr std::string_view kDrop = "DELETE FROM mail WHERE place = ?1";
// The place first, by which two streams of candidates merge. CROSS JOIN makes the search index
// drive: left to itself the planner walks every row of the folder and asks the search index
// about each, a minute at 100,000 rows against a tenth of a second.
constexpr std::string_view kCandidates = "SELECT " TESSARY_ENTRY
                                         ", m.text FROM words CROSS JOIN mail AS m ON m.place = words.rowid"
                                         " WHERE words MATCH ?1 AND m.folder = ?2 ORDER BY words.rowid DESC";
constexpr std::string_view kCandidatesOldest = "SELECT " TESSARY_ENTRY
                                               ", m.text FROM words CROSS JOIN mail AS m ON m.place = words.rowid"
                                               " WHERE words MATCH ?1 AND m.folder = ?2 ORDER BY words.rowid";
constexpr std::string_view kEveryEntry = "SELECT " TESSARY_ENTRY
                                         ", m.text FROM mail AS m WHERE folder = ?1"
                                         " ORDER BY received_at DESC, id DESC";
constexpr std::string_view kEveryEntryOldest =
    "SELECT " TESSARY_ENTRY ", m.text FROM mail AS m WHERE folder = ?1 ORDER BY received_at, id";
// Straight through the table: by the time index, each entry was a lookup of its own.
constexpr std::string_view kEveryEntryStored =
    "SELECT " TESSARY_ENTRY ", m.text FROM mail AS m NOT INDEXED WHERE folder = ?1";
constexpr std::string_view kNames = "SELECT sender, claim, recipient FROM names WHERE folder = ?1";
constexpr std::string_view kNamedPlaces =
    "SELECT place FROM mail WHERE folder = ?1 AND sender = ?2 AND claim = ?3 AND recipient = ?4";
constexpr std::string_view kAtPlace = "SELECT " TESSARY_ENTRY ", m.text FROM mail AS m WHERE place = ?1";
constexpr std::string_view kStoreMark = "SELECT store_file, store_changes FROM meta";
constexpr std::string_view kSetStoreMark = "UPDATE meta SET store_file = ?1, store_changes = ?2";
#undef TESSARY_ENTRY

// An entry as the statements above give it, from column 0 on; nothing when it is not one of
// ours (the envelope is then opened again).
std::optional<IndexedView> viewed(const sqlite::Row& row, bool with_text) {
  auto id = row.key(2);
  auto sender = row.key(6);
  if (!id || !sender) {
    return std::nullopt;
  }
  IndexedView view;
  view.place = row.integer(0);
  view.sent = row.integer(1) != 0;
  view.id = *id;
  view.received_at = row.integer(3);
  view.at = row.integer(4);
  view.tier = static_cast<uint8_t>(row.integer(5) != 0 ? 1 : 0);
  view.sender = *sender;
  view.claim = row.text_view(7);
  view.recipient = row.text_view(8);
  view.subject = row.text_view(9);
  if (with_text) {
    view.text = row.text_view(10);
  }
  return view;
}

// Steps `statement` on, visiting each entry, until it ends or `visit` answers false.
Status visit_entries(sqlite::Statement& statement, bool with_text,
                     const std::function<bool(const IndexedView&)>& visit) {
  while (true) {
    auto more = statement.step();
    if (!more) {
      return tl::unexpected(more.error());
    }
    if (!*more) {
      return {};
    }
    const auto view = viewed(statement.row(), with_text);
    if (view && !visit(*view)) {
      return {};
    }
  }
}

// A read transaction for as long as it lives: every statement read meanwhile sees the file as
// it was at the first.
class ReadTogether {
 public:
  explicit ReadTogether(sqlite::Db& db) : db_(db), begun_(db.exec("BEGIN")) {}
  ReadTogether(const ReadTogether&) = delete;
  ReadTogether& operator=(const ReadTogether&) = delete;
  ~ReadTogether() {
    if (begun_) {
      (void)db_.exec("COMMIT");
    }
  }
  bool begun() const { return begun_.has_value(); }
  const Error& error() const { return begun_.error(); }

 private:
  sqlite::Db& db_;
  Status begun_;
};

Result<std::optional<MailMark>> read_store_mark(sqlite::Db& db) {
  auto mark = db.first(kStoreMark, [](const sqlite::Row& row) {
    return row.is_null(0) ? std::nullopt : std::optional(MailMark{row.text(0), row.integer(1)});
  });
  if (!mark) {
    return tl::unexpected(mark.error());
  }
  return mark->value_or(std::nullopt);
}

// Where a row goes in `place` order: the server's time (seconds, clamped to what any real
// clock gives) above the id's first three bytes. Rows of one second whose ids share those
// bytes take the next free places.
int64_t place_of(int64_t received_at, const Key32& id) {
  constexpr int64_t kLatest = (int64_t{1} << 38) - 1;
  const int64_t time = std::clamp<int64_t>(received_at, 0, kLatest);
  return (time << 24) | (int64_t{id[0]} << 16) | (int64_t{id[1]} << 8) | int64_t{id[2]};
}

tl::unexpected<std::string> failed(const Error& error) { return tl::unexpected(error.text()); }

Outcome<int64_t> pragma_integer(sqlite::Db& db, std::string_view sql) {
  auto value = db.first(sql, [](const sqlite::Row& row) { return row.integer(0); });
  if (!value) {
    return failed(value.error());
  }
  return value->value_or(0);
}

// Leaves `db` ready for `seed_tag`'s mail, creating the tables in a fresh file; fails when
// the file is not a usable index of that seed.
Outcome<void> settle(sqlite::Db& db, const Key32& seed_tag) {
  // Another process may be making the same file: one of them creates, the other finds.
  if (auto status = db.exec("BEGIN IMMEDIATE"); !status) {
    return failed(status.error());
  }
  const auto settled = [&]() -> Outcome<void> {
    auto application = pragma_integer(db, "PRAGMA application_id");
    auto version = pragma_integer(db, "PRAGMA user_version");
    auto tables = pragma_integer(db, "SELECT count(*) FROM sqlite_schema");
    if (!application || !version || !tables) {
      return tl::unexpected(std::string("unreadable"));
    }
    if (*application == 0 && *version == 0 && *tables == 0) {
      if (auto made = db.exec(std::string(kSchema)); !made) {
        return failed(made.error());
      }
      if (auto tagged = db.run("INSERT INTO meta (seed_tag) VALUES (?1)", ByteView(seed_tag)); !tagged) {
        return failed(tagged.error());
      }
      const std::string marks = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                ";PRAGMA user_version = " + std::to_string(INDEX_VERSION);
      if (auto marked = db.exec(marks); !marked) {
        return failed(marked.error());
      }
      return {};
    }
    if (*application != kApplicationId || *version != INDEX_VERSION) {
      return tl::unexpected(std::string("another kind or version"));
    }
    auto tag = db.first("SELECT seed_tag FROM meta", [](const sqlite::Row& row) { return row.key(0); });
    if (!tag || !*tag || !**tag || ***tag != seed_tag) {
      return tl::unexpected(std::string("another seed"));
    }
    return {};
  }();
  if (!settled) {
    (void)db.exec("ROLLBACK");
    return settled;
  }
  if (auto status = db.exec("COMMIT"); !status) {
    (void)db.exec("ROLLBACK");
    return failed(status.error());
  }
  return {};
}

Outcome<std::unique_ptr<sqlite::Db>> open_db(const std::filesystem::path& path, const Key32& seed_tag) {
  make_private(path);
  auto db = sqlite::Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
  if (!db) {
    return failed(db.error());
  }
  auto owned = std::make_unique<sqlite::Db>(std::move(*db));
  if (add_grams_tokenizer(owned->handle()) != SQLITE_OK) {
    return tl::unexpected(std::string(kNoTokenizer));
  }
  // Another process writing the file is waited for: a busy file is no damaged one.
  if (auto status = owned->set_busy_timeout(kBusyTimeoutMs); !status) {
    return failed(status.error());
  }
  // Rows dropped with a deleted message leave zeros behind, in the file and in its log.
  if (auto status = owned->exec("PRAGMA secure_delete = ON;PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL");
      !status) {
    return failed(status.error());
  }
  if (auto settled = settle(*owned, seed_tag); !settled) {
    return tl::unexpected(settled.error());
  }
  return owned;
}

void remove_files(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path.string() + suffix, ignored);
  }
}

}  // namespace

Key32 index_seed_tag(const Secret32& seed) {
  static constexpr std::string_view kLabel = "tessary mail index";
  return crypto::sha256({as_bytes(kLabel), seed.view()});
}

IndexFile::IndexFile(std::filesystem::path path, std::unique_ptr<sqlite::Db> db)
    : path_(std::move(path)), db_(std::move(db)) {}

IndexFile::~IndexFile() = default;

Outcome<std::unique_ptr<IndexFile>> IndexFile::open(const std::filesystem::path& path, const Key32& seed_tag) {
  // A log left behind by a deleted file would be replayed into the new one.
  std::error_code missing;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing))) {
    remove_files(path);
  }
  auto db = open_db(path, seed_tag);
  if (!db && db.error() != kNoTokenizer) {
    // Nothing in it is lost by starting over: every entry can be made again from the store.
    remove_files(path);
    db = open_db(path, seed_tag);
  }
  if (!db) {
    return tl::unexpected("cannot keep the mail index " + path.string() + ": " + db.error());
  }
  return std::unique_ptr<IndexFile>(new IndexFile(path, std::move(*db)));
}

Outcome<std::vector<IndexedMail>> IndexFile::newest(bool sent, const std::optional<Place>& after, size_t count) {
  const auto map = [](const sqlite::Row& row) -> std::optional<IndexedMail> {
    auto view = viewed(row, false);
    if (!view) {
      return std::nullopt;
    }
    IndexedMail mail;
    mail.sent = view->sent;
    mail.id = view->id;
    mail.received_at = view->received_at;
    mail.at = view->at;
    mail.sender = view->sender;
    if (!view->claim.empty()) {
      mail.claim = std::string(view->claim);
    }
    mail.subject = std::string(view->subject);
    mail.tier = view->tier;
    mail.recipient = std::string(view->recipient);
    return mail;
  };
  const int64_t folder = sent ? 1 : 0;
  const auto limit = static_cast<int64_t>(std::min<size_t>(count, INT64_MAX));
  auto rows = after ? db_->rows(kNewestAfter, map, folder, limit, after->received_at, ByteView(after->id))
                    : db_->rows(kNewest, map, folder, limit);
  if (!rows) {
    return failed(rows.error());
  }
  return std::move(*rows);
}

Outcome<void> IndexFile::in_order(bool sent, const std::function<bool(const IndexedView&)>& visit) {
  auto every = db_->prepare(kOldest);
  if (!every) {
    return failed(every.error());
  }
  if (auto bound = every->bind_all(int64_t{sent ? 1 : 0}); !bound) {
    return failed(bound.error());
  }
  if (auto visited = visit_entries(*every, false, visit); !visited) {
    return failed(visited.error());
  }
  return {};
}

Outcome<std::optional<MailMark>> IndexFile::store_mark() {
  auto mark = read_store_mark(*db_);
  if (!mark) {
    return failed(mark.error());
  }
  return *mark;
}

Outcome<bool> IndexFile::write(const std::vector<IndexedMail>& added,
                               const std::vector<std::pair<bool, Key32>>& dropped,
                               const std::optional<StoreStep>& step) {
  if (added.empty() && dropped.empty() && !step) {
    return true;
  }
  if (auto status = db_->exec("BEGIN IMMEDIATE"); !status) {
    return failed(status.error());
  }
  int64_t changed = 0;  // entries added anew, and entries dropped
  bool left_out = false;
  // Whether an entry was there to drop.
  const auto drop = [&](bool sent, const Key32& id) -> Result<bool> {
    auto found = db_->first(
        kFind, [](const sqlite::Row& row) { return std::tuple(row.integer(0), row.text(1), row.flag(2)); },
        int64_t{sent ? 1 : 0}, ByteView(id));
    if (!found) {
      return tl::unexpected(found.error());
    }
    if (!*found) {
      return false;
    }
    // The search index forgets a row's runs only when told them again.
    const auto& [place, text, worded] = **found;
    if (worded) {
      if (auto status = db_->run(kDropWords, place, std::string_view(text)); !status) {
        return tl::unexpected(status.error());
      }
    }
    if (auto status = db_->run(kDrop, place); !status) {
      return tl::unexpected(status.error());
    }
    return true;
  };
  const auto add = [&](const IndexedMail& mail) -> Status {
    const int64_t folder = mail.sent ? 1 : 0;
    auto replaced = drop(mail.sent, mail.id);
    if (!replaced) {
      return tl::unexpected(replaced.error());
    }
    constexpr int kTries = 64;
    for (int64_t place = place_of(mail.received_at, mail.id), tries = 0; tries < kTries; ++place, ++tries) {
      Status status =
          db_->run(kAdd, place, folder, ByteView(mail.id), mail.received_at, mail.at, int64_t{mail.tier},
                   ByteView(mail.sender), std::string_view(mail.claim ? *mail.claim : std::string()),
                   std::string_view(mail.recipient), std::string_view(mail.subject), std::string_view(mail.text));
      if (!status) {
        return status;
      }
      if (db_->changes() == 1) {
        changed += *replaced ? 0 : 1;
        return {};
      }
    }
    // Sixty-four rows in one second sharing their ids' first bytes: not from any real server.
    // The row is left out, and the envelope opened again when listed; the file no longer
    // holds every stored message, so it says nothing of the store.
    left_out = true;
    return {};
  };
  const auto marked = [&]() -> Status {
    if (!step) {
      return {};
    }
    if (step->from) {
      auto mark = read_store_mark(*db_);
      if (!mark) {
        return tl::unexpected(mark.error());
      }
      const bool followed =
          *mark == step->from && step->to.file == step->from->file && changed == step->to.changes - step->from->changes;
      if (!followed || left_out) {
        return {};
      }
    } else if (left_out) {
      return {};
    }
    return db_->run(kSetStoreMark, std::string_view(step->to.file), step->to.changes);
  };
  const auto written = [&]() -> Status {
    for (const IndexedMail& mail : added) {
      if (auto status = add(mail); !status) {
        return status;
      }
    }
    for (const auto& [sent, id] : dropped) {
      auto was = drop(sent, id);
      if (!was) {
        return tl::unexpected(was.error());
      }
      changed += *was ? 1 : 0;
    }
    if (auto status = marked(); !status) {
      return status;
    }
    return db_->exec("COMMIT");
  }();
  if (!written) {
    (void)db_->exec("ROLLBACK");
    return failed(written.error());
  }
  if (!dropped.empty()) {
    (void)db_->truncate_log(kLogWaitMs);
  }
  return !left_out;
}

Outcome<bool> IndexFile::add_words(size_t count) {
  if (auto status = db_->exec("BEGIN IMMEDIATE"); !status) {
    return failed(status.error());
  }
  const auto added = [&]() -> Result<bool> {
    auto rows = db_->rows(
        kUnworded, [](const sqlite::Row& row) { return std::optional(std::pair(row.integer(0), row.text(1))); },
        static_cast<int64_t>(std::min<size_t>(count, INT64_MAX)));
    if (!rows) {
      return tl::unexpected(rows.error());
    }
    for (const auto& [place, text] : *rows) {
      if (auto status = db_->run(kAddWords, place, std::string_view(text)); !status) {
        return tl::unexpected(status.error());
      }
      if (auto status = db_->run(kWorded, place); !status) {
        return tl::unexpected(status.error());
      }
    }
    auto more = db_->first(kAnyUnworded, [](const sqlite::Row& row) { return row.flag(0); });
    if (!more) {
      return tl::unexpected(more.error());
    }
    if (auto status = db_->exec("COMMIT"); !status) {
      return tl::unexpected(status.error());
    }
    return more->value_or(false);
  }();
  if (!added) {
    (void)db_->exec("ROLLBACK");
    return failed(added.error());
  }
  return *added;
}

Outcome<bool> IndexFile::words_pending() {
  auto more = db_->first(kAnyUnworded, [](const sqlite::Row& row) { return row.flag(0); });
  if (!more) {
    return failed(more.error());
  }
  return more->value_or(false);
}

Outcome<void> IndexFile::candidates(bool sent, const std::optional<std::string>& term, Order order,
                                    const std::function<bool(const IndexedView&)>& visit) {
  const int64_t folder = sent ? 1 : 0;
  const bool newest_first = order == Order::NewestFirst;
  const std::optional<std::string> match = term ? grams_query(*term) : std::nullopt;
  if (!match) {
    auto every = db_->prepare(newest_first             ? kEveryEntry
                              : order == Order::Stored ? kEveryEntryStored
                                                       : kEveryEntryOldest);
    if (!every) {
      return failed(every.error());
    }
    if (auto bound = every->bind_all(folder); !bound) {
      return failed(bound.error());
    }
    if (auto visited = visit_entries(*every, true, visit); !visited) {
      return failed(visited.error());
    }
    return {};
  }
  // The rows of the search index holding the term's runs, and the rows not added to it yet,
  // merged in place order. Both are read in one transaction: words added between the two by
  // another connection would otherwise move a row out of the second before the first saw it.
  // Declared before the statements, so that they are reset before it ends.
  ReadTogether together(*db_);
  if (!together.begun()) {
    return failed(together.error());
  }
  auto looked_up = db_->prepare(newest_first ? kCandidates : kCandidatesOldest);
  if (!looked_up) {
    return failed(looked_up.error());
  }
  auto unworded = db_->prepare(newest_first ? kUnwordedOfFolder : kUnwordedOfFolderOldest);
  if (!unworded) {
    return failed(unworded.error());
  }
  if (auto bound = looked_up->bind_all(std::string_view(*match), folder); !bound) {
    return failed(bound.error());
  }
  if (auto bound = unworded->bind_all(folder); !bound) {
    return failed(bound.error());
  }
  std::array<sqlite::Statement*, 2> streams{&*looked_up, &*unworded};
  std::array<bool, 2> live{};
  const auto step = [&](size_t s) -> Status {
    auto more = streams[s]->step();
    if (!more) {
      return tl::unexpected(more.error());
    }
    live[s] = *more;
    return {};
  };
  for (size_t s = 0; s < streams.size(); ++s) {
    if (auto stepped = step(s); !stepped) {
      return failed(stepped.error());
    }
  }
  const auto comes_first = [&](int64_t a, int64_t b) { return newest_first ? a > b : a < b; };
  std::optional<int64_t> last;
  while (live[0] || live[1]) {
    const size_t s =
        !live[1] || (live[0] && comes_first(streams[0]->row().integer(0), streams[1]->row().integer(0))) ? 0 : 1;
    const auto view = viewed(streams[s]->row(), true);
    const int64_t place = streams[s]->row().integer(0);
    // A row both streams give (a lookup that fell back to reading every row) is visited once.
    const bool again = last == place;
    last = place;
    if (view && !again && !visit(*view)) {
      return {};
    }
    if (auto stepped = step(s); !stepped) {
      return failed(stepped.error());
    }
  }
  return {};
}

Outcome<std::vector<IndexedName>> IndexFile::names(bool sent) {
  auto names = db_->rows(
      kNames,
      [](const sqlite::Row& row) -> std::optional<IndexedName> {
        auto sender = row.key(0);
        if (!sender) {
          return std::nullopt;
        }
        return IndexedName{*sender, row.text(1), row.text(2)};
      },
      int64_t{sent ? 1 : 0});
  if (!names) {
    return failed(names.error());
  }
  return std::move(*names);
}

Outcome<std::vector<int64_t>> IndexFile::places_of(bool sent, const IndexedName& name) {
  auto places = db_->rows(
      kNamedPlaces, [](const sqlite::Row& row) { return std::optional(row.integer(0)); }, int64_t{sent ? 1 : 0},
      ByteView(name.sender), std::string_view(name.claim), std::string_view(name.recipient));
  if (!places) {
    return failed(places.error());
  }
  std::sort(places->begin(), places->end());
  return std::move(*places);
}

Outcome<void> IndexFile::at_place(int64_t place, const std::function<void(const IndexedView&)>& visit) {
  auto entry = db_->prepare(kAtPlace);
  if (!entry) {
    return failed(entry.error());
  }
  if (auto bound = entry->bind_all(place); !bound) {
    return failed(bound.error());
  }
  if (auto visited = visit_entries(*entry, true,
                                   [&](const IndexedView& view) {
                                     visit(view);
                                     return false;
                                   });
      !visited) {
    return failed(visited.error());
  }
  return {};
}

Outcome<std::optional<std::string>> IndexFile::text_of(bool sent, const Key32& id) {
  auto text = db_->first(
      kFind, [](const sqlite::Row& row) { return row.text(1); }, int64_t{sent ? 1 : 0}, ByteView(id));
  if (!text) {
    return failed(text.error());
  }
  return std::move(*text);
}

Outcome<void> IndexFile::check_words() {
  if (auto status = db_->exec("INSERT INTO words (words) VALUES ('integrity-check')"); !status) {
    return failed(status.error());
  }
  return {};
}

Outcome<std::vector<std::string>> IndexFile::search_plans() {
  std::vector<std::string> lines;
  for (const std::string_view sql : {kCandidates, kUnwordedOfFolder, kCandidatesOldest, kUnwordedOfFolderOldest}) {
    auto steps = db_->rows("EXPLAIN QUERY PLAN " + std::string(sql),
                           [](const sqlite::Row& row) { return std::optional(row.text(3)); });
    if (!steps) {
      return failed(steps.error());
    }
    lines.insert(lines.end(), steps->begin(), steps->end());
  }
  return lines;
}

}  // namespace ops

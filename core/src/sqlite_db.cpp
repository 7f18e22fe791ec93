/*
 * Runs SQL through SQLite's C API and turns result codes into `Status` and `Result` values. A `Db`
 * owns the connection and a cache of compiled statements keyed by their text. `prepare` lends one
 * out as a `Statement`, which is bound, stepped and read through `Row`, and whose destructor
 * readies it for the next caller. A lent `Statement` shares its handle with the cache, so it has
 * to be destroyed before its `Db`.
 */
#include "sqlite_db.hpp"

#include <utility>

namespace sqlite {

namespace {

tl::unexpected<Error> storage(std::string cause) { return fail(errors::Storage{std::move(cause)}); }

// SQLite reads a NULL pointer as NULL, not as an empty value, so empty input points here.
constexpr char kEmpty[] = "";

}  // namespace

bool Row::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Row::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

// The size is asked for after the pointer, as SQLite requires when it converts a value.
ByteView Row::view(int column) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as empty
  // here; `is_null` tells them apart.
  if (data == nullptr || size <= 0) {
    return {};
  }
  return {data, static_cast<size_t>(size)};
}

// Copies the value, so the result stays valid after the statement steps on.
Bytes Row::bytes(int column) const {
  const ByteView value = view(column);
  return {value.begin(), value.end()};
}

std::string Row::text(int column) const { return std::string(text_view(column)); }

std::string_view Row::text_view(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) {
    return {};
  }
  return {data, static_cast<size_t>(size)};
}

std::optional<Key32> Row::key(int column) const {
  const ByteView value = view(column);
  // A NULL, an empty value or a blob of 31 or 33 bytes stops here, so `to_array` is given exactly
  // 32 bytes.
  if (value.size() != Key32{}.size()) {
    return std::nullopt;
  }
  return to_array<32>(value);
}

// The source keeps a null handle, which makes its destructor return early; otherwise the same
// statement would be reset or finalised twice.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}

Statement::~Statement() {
  if (stmt_ == nullptr) {
    return;
  }
  if (owned_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // The reset ends a read still in progress and lets the next user bind again. Clearing drops the
  // pointers into the last caller's memory.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

tl::unexpected<Error> Statement::failure() const { return storage(sqlite3_errmsg(db_)); }

// Parameters count from 1, while the columns of a `Row` count from 0.
Status Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    return failure();
  }
  return {};
}

Status Statement::bind(int index, std::string_view value) {
  const char* data = value.empty() ? kEmpty : value.data();
  // SQLITE_STATIC makes SQLite keep the pointer and not copy the text.
  if (sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return failure();
  }
  return {};
}

Status Statement::bind(int index, ByteView value) {
  const void* data = value.empty() ? static_cast<const void*>(kEmpty) : value.data();
  if (sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_STATIC) != SQLITE_OK) {
    return failure();
  }
  return {};
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return failure();
  }
}

Status Statement::run() {
  while (true) {
    auto more = step();
    if (!more) {
      return fail(more.error());
    }
    if (!*more) {
      return {};
    }
  }
}

Result<Db> Db::open(const std::string& path, int flags) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Without memory SQLite gives no handle, and then only the code has a text.
    std::string cause = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    // A failed open can still leave a handle to close. Its message is copied first because it
    // belongs to the handle; closing a null handle does nothing.
    sqlite3_close_v2(handle);
    return storage(std::move(cause));
  }
  return Db(handle);
}

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      busy_timeout_ms_(other.busy_timeout_ms_) {
  // A moved-from map need not be empty. Any entry left in it would be finalised by the old
  // object's destructor while this one still uses the statement.
  other.cache_.clear();
}

Db::~Db() {
  for (auto& [sql, stmt] : cache_) {
    sqlite3_finalize(stmt);
  }
  // close_v2 rather than close: should a statement still be open, the connection closes
  // when it is finalised instead of staying open for good.
  sqlite3_close_v2(db_);
}

tl::unexpected<Error> Db::failure() const { return storage(sqlite3_errmsg(db_)); }

Status Db::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string cause = message != nullptr ? message : sqlite3_errmsg(db_);
    // SQLite allocates the message, so it is copied into `cause` before being freed here.
    sqlite3_free(message);
    return storage(std::move(cause));
  }
  return {};
}

Result<Statement> Db::prepare(std::string_view sql) {
  if (auto found = cache_.find(sql); found != cache_.end()) {
    // `false` marks the statement as borrowed: its destructor resets it and leaves the finalising
    // to `~Db`.
    return Statement(db_, found->second, false);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    return failure();
  }
  // Text that is empty or holds just a comment compiles without error but yields no statement.
  // Stopping here keeps a null handle out of the cache.
  if (stmt == nullptr) {
    return storage("no statement in \"" + std::string(sql) + "\"");
  }
  cache_.emplace(std::string(sql), stmt);
  return Statement(db_, stmt, false);
}

Result<Statement> Db::prepare_once(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return failure();
  }
  if (stmt == nullptr) {
    return storage("no statement in \"" + std::string(sql) + "\"");
  }
  return Statement(db_, stmt, true);
}

Status Db::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) {
    return failure();
  }
  // Remembered only after SQLite took it, since `truncate_log` puts this value back.
  busy_timeout_ms_ = milliseconds;
  return {};
}

Status Db::truncate_log(int wait_ms) {
  sqlite3_busy_timeout(db_, wait_ms);
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  Status status;
  if (rc != SQLITE_OK) {
    // The message is read before the time-out is restored, as a later call on the connection can
    // replace it.
    status = failure();
  }
  sqlite3_busy_timeout(db_, busy_timeout_ms_);
  return status;
}

int64_t Db::changes() const { return sqlite3_changes64(db_); }

int64_t Db::total_changes() const { return sqlite3_total_changes64(db_); }

}  // namespace sqlite

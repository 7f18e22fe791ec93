#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"

// A thin layer over SQLite's C API: every failure comes back as a `Storage` error carrying
// SQLite's own message, and nothing here reads outside a value SQLite hands out. None of it
// locks; the owner of a `Db` serialises all use of it.
namespace sqlite {

// The current row of a statement. Values of an unexpected type or size read as SQLite
// converts them; a NULL reads as 0, as empty bytes or as empty text.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  bool is_null(int column) const;
  int64_t integer(int column) const;
  bool flag(int column) const { return integer(column) != 0; }
  Bytes bytes(int column) const;
  std::string text(int column) const;
  // The same, in place: valid until the statement steps on or is reset.
  std::string_view text_view(int column) const;
  // Exactly 32 bytes, or nothing.
  std::optional<Key32> key(int column) const;

 private:
  ByteView view(int column) const;

  sqlite3_stmt* stmt_;
};

// One prepared statement in use. A statement borrowed from the connection's cache goes back
// to it reset and with its parameters cleared; an owned one is finalised.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Numbers and flags bind as INTEGER, text as TEXT, bytes as BLOB; the values must outlive
  // the statement's use, which they do when bound and stepped within one call.
  [[nodiscard]] Status bind(int index, int64_t value);
  [[nodiscard]] Status bind(int index, std::string_view value);
  [[nodiscard]] Status bind(int index, ByteView value);

  template <class... Args>
  [[nodiscard]] Status bind_all(const Args&... args) {
    Status status;
    int index = 0;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // True when a row is ready, false when the statement has finished.
  [[nodiscard]] Result<bool> step();
  // Steps to the end, ignoring any rows.
  [[nodiscard]] Status run();
  Row row() const { return Row(stmt_); }

 private:
  tl::unexpected<Error> failure() const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool owned_;
};

// One connection, with its statements prepared once and kept until the connection closes.
class Db {
 public:
  [[nodiscard]] static Result<Db> open(const std::string& path, int flags);
  Db(Db&& other) noexcept;
  Db& operator=(Db&&) = delete;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs a batch of statements separated by semicolons.
  [[nodiscard]] Status exec(const std::string& sql);
  // A statement kept for later calls; used for every fixed statement of the store. A kept
  // statement serves one use at a time: the caller finishes with it before preparing the same
  // text again.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // A statement used once, finalised after use.
  [[nodiscard]] Result<Statement> prepare_once(std::string_view sql);
  [[nodiscard]] Status set_busy_timeout(int milliseconds);
  // Copies the write-ahead log into the database and empties it, waiting at most `wait_ms`
  // for other connections' readers and writers; the busy time-out is restored afterwards.
  [[nodiscard]] Status truncate_log(int wait_ms);
  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  int64_t changes() const;
  // Rows changed through this connection since it opened.
  int64_t total_changes() const;
  // For what this wrapper does not offer, such as adding a tokenizer.
  sqlite3* handle() const { return db_; }

  // Binds `args`, then steps to the end.
  template <class... Args>
  [[nodiscard]] Status run(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) {
      return fail(statement.error());
    }
    if (auto bound = statement->bind_all(args...); !bound) {
      return bound;
    }
    return statement->run();
  }

  // Every row that `map` turns into a value; rows it maps to nothing are skipped.
  template <class Map, class... Args, class T = typename std::invoke_result_t<Map&, const Row&>::value_type>
  [[nodiscard]] Result<std::vector<T>> rows(std::string_view sql, Map map, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) {
      return fail(statement.error());
    }
    if (auto bound = statement->bind_all(args...); !bound) {
      return fail(bound.error());
    }
    std::vector<T> out;
    while (true) {
      auto more = statement->step();
      if (!more) {
        return fail(more.error());
      }
      if (!*more) {
        return out;
      }
      if (auto value = map(statement->row())) {
        out.push_back(std::move(*value));
      }
    }
  }

  // The first row mapped by `map`, or nothing when there is no row.
  template <class Map, class... Args, class T = std::invoke_result_t<Map&, const Row&>>
  [[nodiscard]] Result<std::optional<T>> first(std::string_view sql, Map map, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) {
      return fail(statement.error());
    }
    if (auto bound = statement->bind_all(args...); !bound) {
      return fail(bound.error());
    }
    auto found = statement->step();
    if (!found) {
      return fail(found.error());
    }
    if (!*found) {
      return std::optional<T>{};
    }
    return std::optional<T>{map(statement->row())};
  }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  tl::unexpected<Error> failure() const;

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
  int busy_timeout_ms_ = 0;
};

}  // namespace sqlite

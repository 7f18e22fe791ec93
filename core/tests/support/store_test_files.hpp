/*
 * Helpers for tests that check a store through its own calls and through a separate SQLite
 * connection. The PrintTo overloads let googletest show store values in failure messages. Raw runs
 * SQL on the database file and turns rows into strings that compare easily, while ok, size_of and
 * error_of unpack Result values. Most failures are recorded with googletest and then answered with
 * an empty or null value, so the test carries on.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "crypto.hpp"
#include "store.hpp"
#include "temp_dir.hpp"

// What the store tests need around a real database file (kept in a TempDir): a second plain
// connection to look at or damage the file behind the store's back, and readable printing.

void PrintTo(const Stored& s, std::ostream* out);
void PrintTo(const Cursor& c, std::ostream* out);
void PrintTo(const ServerPin& p, std::ostream* out);
void PrintTo(const Contact& c, std::ostream* out);
void PrintTo(const ContactRow& r, std::ostream* out);
void PrintTo(const RetiredKey& k, std::ostream* out);
void PrintTo(const TokenSet& t, std::ostream* out);

// Dropping 56 hex digits leaves the last eight of a 32-byte id, which is where numbered() puts its
// number.
inline void PrintTo(const Stored& s, std::ostream* out) {
  *out << "{id " << crypto::hex(s.id).substr(56) << ", envelope \"" << as_text(s.envelope) << "\", at " << s.at
       << ", recipient " << s.recipient.value_or("(none)") << (s.kept ? ", kept}" : "}");
}
inline void PrintTo(const Cursor& c, std::ostream* out) { *out << "{" << c.time << ", " << crypto::hex(c.id) << "}"; }
inline void PrintTo(const ServerPin& p, std::ostream* out) {
  *out << "{" << p.host << ", " << crypto::hex(p.key) << "}";
}
inline void PrintTo(const Contact& c, std::ostream* out) {
  *out << "{" << crypto::hex(c.identity) << (c.verified ? ", verified}" : "}");
}
inline void PrintTo(const ContactRow& r, std::ostream* out) {
  *out << "{" << r.address << ", " << crypto::hex(r.identity) << (r.verified ? ", verified" : "") << ", active "
       << (r.active ? std::to_string(*r.active) : "(none)") << "}";
}
inline void PrintTo(const RetiredKey& k, std::ostream* out) {
  *out << "{" << crypto::hex(k.identity) << " until " << k.until << "}";
}
inline void PrintTo(const TokenSet& t, std::ostream* out) {
  *out << "{sync " << t.sync_ok << ",";
  for (const Key32& token : t.tokens) {
    *out << " " << crypto::hex(token).substr(0, 8);
  }
  *out << "}";
}

namespace store_test {

// A key whose last four bytes hold `n` big-endian, so that byte order follows `n`.
inline Key32 numbered(uint32_t n) {
  Key32 out{};
  // The lowest byte goes last: 0x01020304 puts 04 in out[31] and 01 in out[28].
  for (size_t i = 0; i < 4; ++i) {
    out[31 - i] = static_cast<uint8_t>(n >> (8 * i));
  }
  return out;
}

inline Bytes text_bytes(std::string_view text) {
  const ByteView view = as_bytes(text);
  return {view.begin(), view.end()};
}

// A file that cannot be opened gives no bytes and no failure, just like an empty one.
inline Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plain connection of the test's own, independent of the code under test.
class Raw {
 public:
  explicit Raw(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    // Waits up to five seconds for a lock that another connection holds, instead of failing at
    // once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
  }
  // A copy would close the same handle a second time.
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  ~Raw() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
    }
    // SQLite allocates the message, so it must be freed with sqlite3_free, which accepts null when
    // there was no error.
    sqlite3_free(message);
  }

  // Each row as its values joined by "|": NULL as NULL, blobs as x'hex', the rest as text.
  std::vector<std::string> rows(const std::string& sql) {
    // SELECT 1, NULL, x'01' gives the single text "1|NULL|x'01'". Only the first statement in
    // `sql` is prepared and run.
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        row += (i == 0 ? "" : "|") + value(stmt, i);
      }
      out.push_back(row);
    }
    // The loop also ends on an error; anything but SQLITE_DONE fails the test, and the rows read
    // before it are still returned.
    if (rc != SQLITE_DONE) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // The first row only. "(no row)" sets an empty result apart from a row holding an empty text,
  // and also comes back when the query fails.
  std::string one(const std::string& sql) {
    const auto all = rows(sql);
    return all.empty() ? "(no row)" : all.front();
  }

 private:
  // The type is read first because sqlite3_column_text may convert the value. The bytes are copied
  // out, as SQLite's pointers last only until the next step.
  static std::string value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL: return "NULL";
      case SQLITE_BLOB: {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
        const int size = sqlite3_column_bytes(stmt, i);
        // SQLite gives a null pointer for an empty blob, so that case skips crypto::hex and
        // becomes x''.
        return "x'" + (size > 0 ? crypto::hex({data, static_cast<size_t>(size)}) : "") + "'";
      }
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // The explicit length keeps any zero bytes inside the text.
        return {text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))};
      }
    }
  }

  sqlite3* db_ = nullptr;
};

}  // namespace store_test

namespace store_test {

// Lets a test compare the error text directly; a success reads "(no error)" and does not fail the
// test.
template <class T>
inline std::string error_of(const Result<T>& result) {
  return result ? "(no error)" : result.error().text();
}

// The value of a call expected to succeed.
template <class T>
inline T ok(Result<T> result) {
  // After a failure the test goes on with T{}, so T must be default-constructible.
  EXPECT_TRUE(result) << result.error();
  return result ? std::move(*result) : T{};
}

// Zero can mean no rows or a failed call; only the recorded failure tells them apart.
template <class T>
inline size_t size_of(const Result<std::vector<T>>& rows) {
  EXPECT_TRUE(rows) << rows.error();
  return rows ? rows->size() : 0;
}

// Callers must check for null before using the store, since ADD_FAILURE does not end the test.
inline std::shared_ptr<Store> open_store(const std::string& path) {
  auto store = Store::open(path);
  if (!store) {
    ADD_FAILURE() << "open " << path << ": " << store.error();
    return nullptr;
  }
  return *store;
}

// Sets every byte alike, so keys made from different bytes differ from their first byte on.
inline Key32 filled(uint8_t byte) {
  Key32 out{};
  out.fill(byte);
  return out;
}

}  // namespace store_test

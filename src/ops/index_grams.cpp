/*
 * Cuts text into overlapping three-character runs for an FTS5 index, and turns a typed term into a
 * MATCH expression over the same runs. Rows and terms are measured by the same starts_of and
 * is_space, so a change to either shifts what an index already filled can answer. The tokenizer
 * has to be registered on a connection through add_grams_tokenizer before a table there can use
 * its name, while the query functions only build text and need no database.
 */
#include "index_grams.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <new>
#include <vector>

#include "text.hpp"

namespace ops {
namespace {

constexpr size_t kRun = 3;

// UTF-8 continuation bytes have the top bits 10, so any other byte begins a character.
bool continues(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// ASCII white space only, 0x09 to 0x0D and the space; a Unicode space stays inside its word.
bool is_space(char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// Where each character of `word` starts, and its end.
std::vector<size_t> starts_of(std::string_view word) {
  // Holds one entry more than there are characters, so character i spans starts[i] to starts[i +
  // 1]: "héy", four bytes long, gives 0, 1, 3, 4.
  std::vector<size_t> starts;
  for (size_t i = 0; i < word.size(); ++i) {
    if (!continues(word[i])) {
      starts.push_back(i);
    }
  }
  if (starts.empty() || starts.front() != 0) {
    starts.insert(starts.begin(), 0);  // continuation bytes at the start stand for a character
  }
  starts.push_back(word.size());
  return starts;
}

// The callbacks FTS5 calls. They keep no state, so the handle is a one-byte allocation that exists
// only to be non-null, and remove must delete it as the char it was made as.
struct Grams {
  static int create(void*, const char**, int, Fts5Tokenizer** out) {
    *out = reinterpret_cast<Fts5Tokenizer*>(new (std::nothrow) char(0));
    return *out != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  }
  static void remove(Fts5Tokenizer* tokenizer) { delete reinterpret_cast<char*>(tokenizer); }

  // A row's word is cut at every character, a query's only where a full run fits: the row word
  // "mail" yields "mai", "ail", "il" and "l", the query "mail" just "mai" and "ail".
  static int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size,
                      int (*token)(void*, int, const char*, int, int, int)) {
    const std::string_view all(text, static_cast<size_t>(std::max(size, 0)));
    const auto emit = [&](std::string_view word, size_t from, size_t to) {
      // FTS5 wants byte offsets into the whole text, not into the word.
      const auto at = static_cast<int>(word.data() - all.data() + from);
      return token(context, 0, word.data() + from, static_cast<int>(to - from), at, at + static_cast<int>(to - from));
    };
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
    size_t pos = 0;
    while (pos < all.size()) {
      if (is_space(all[pos])) {
        ++pos;
        continue;
      }
      size_t end = pos;
      while (end < all.size() && !is_space(all[end])) {
        ++end;
      }
      const std::string_view word = all.substr(pos, end - pos);
      pos = end;
      const std::vector<size_t> starts = starts_of(word);
      const size_t characters = starts.size() - 1;
      // A query's short string is looked up as it stands: as a run's start when FTS5 asks
      // for a prefix.
      if (query && characters < kRun) {
        if (int rc = emit(word, 0, word.size()); rc != SQLITE_OK) {
          return rc;
        }
        continue;
      }
      // No underflow here: a word has at least one character, and a query with fewer than kRun has
      // already gone on.
      const size_t last = query ? characters - kRun : characters - 1;
      for (size_t i = 0; i <= last; ++i) {
        // The end is clamped to the word's, which makes the shorter runs at its tail; a code other
        // than SQLITE_OK from FTS5 stops the walk and is handed back.
        if (int rc = emit(word, starts[i], starts[std::min(i + kRun, characters)]); rc != SQLITE_OK) {
          return rc;
        }
      }
    }
    return SQLITE_OK;
  }
};

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  // FTS5 writes its API pointer through this bound address during the step; if it does not, api
  // stays null and the caller sees the failure.
  sqlite3_bind_pointer(statement, 1, reinterpret_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api;
}

bool lookable(std::string_view term) {
  return !term.empty() && text::is_valid_utf8(term) &&
         std::none_of(term.begin(), term.end(), [](char c) { return c == '\0' || is_space(c); });
}

// An FTS5 string literal, in which a double quote is written twice, so nothing in a term is read
// as query syntax.
std::string quoted(std::string_view run) {
  std::string out = "\"";
  for (const char c : run) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  out += '"';
  return out;
}

}  // namespace

int add_grams_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (api == nullptr) {
    return SQLITE_ERROR;
  }
  static fts5_tokenizer grams{&Grams::create, &Grams::remove, &Grams::tokenize};
  return api->xCreateTokenizer(api, GRAMS_TOKENIZER, nullptr, &grams, nullptr);
}

// "ma" becomes "ma" * within quotes, a prefix lookup, while "mail" becomes "ail" AND "mai", each
// run quoted.
std::optional<std::string> grams_query(std::string_view term) {
  if (!lookable(term)) {
    return std::nullopt;
  }
  const std::vector<size_t> starts = starts_of(term);
  const size_t characters = starts.size() - 1;
  if (characters < kRun) {
    return quoted(term) + " *";  // the start of a run
  }
  std::vector<std::string_view> runs;
  for (size_t i = 0; i + kRun <= characters; ++i) {
    runs.push_back(term.substr(starts[i], starts[i + kRun] - starts[i]));
  }
  // Repeated runs add nothing to an AND: "aaaa" gives "aaa" twice and is looked up once.
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  std::string query;
  for (const std::string_view run : runs) {
    if (!query.empty()) {
      query += " AND ";
    }
    query += quoted(run);
  }
  return query;
}

// With four characters the runs may come from different words: a row holding "maid ail" has both
// runs of "mail" but not the term.
bool grams_query_is_exact(std::string_view term) { return lookable(term) && starts_of(term).size() - 1 <= kRun; }

}  // namespace ops

#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

// The runs the mail index's search index keeps of a row's words, and the queries that find
// them. Every run of three characters within a word, and at a word's end the last two and the
// last one: then a typed term of one or two characters is found as the start of a run, which
// SQLite's own trigram tokenizer cannot do. A run never crosses white space, which no term
// holds.
namespace ops {

inline constexpr const char* GRAMS_TOKENIZER = "tessary_grams";

// Makes the tokenizer known to `db`, which must be done before the search index is used on
// that connection. Answers SQLite's result code.
int add_grams_tokenizer(sqlite3* db);

// The MATCH expression for the rows whose words may hold `term`; nothing for a term no lookup
// can find (empty, or holding white space, a NUL or malformed UTF-8).
std::optional<std::string> grams_query(std::string_view term);

// Whether every row grams_query(term) finds holds `term`: so for a term of at most three
// characters, whose runs say all there is.
bool grams_query_is_exact(std::string_view term);

}  // namespace ops

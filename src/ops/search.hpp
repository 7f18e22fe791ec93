#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "local_files.hpp"
#include "operations.hpp"

// Filtering the mail lists by typed text, fast enough to run on every keystroke: the subject
// and body of each row are folded once, when its envelope is opened, and kept beside the row.
namespace ops {

// The case-insensitive form of UTF-8 text: every code point lowered the same way whatever the
// user's locale. Malformed bytes are kept as they are.
std::string fold(std::string_view utf8);

// What a row is searched by besides its sender: the words of fold(subject) and fold(body),
// split at white space, each kept once in the order first seen, one per line. A typed term
// never holds white space, so it is in these words exactly when it is in the whole text.
std::shared_ptr<const std::string> searchable_text(std::string_view subject, std::string_view body);
std::shared_ptr<const std::string> draft_text(const Draft& draft);

// The typed text as terms, each of which a row must contain (in its sender, subject or body).
class SearchQuery {
 public:
  SearchQuery() = default;
  explicit SearchQuery(std::string_view typed);

  // Blank text: every row matches.
  bool empty() const { return terms_.empty(); }
  // Folded, without repeats or terms another one contains, longest first.
  const std::vector<std::string>& terms() const { return terms_; }

  bool matches(const Row& row) const;
  // The same, folding the sender into `scratch`, which a caller testing many rows reuses.
  bool matches(const Row& row, std::string& scratch) const;
  // The same for a sender already folded and a row's searchable text.
  bool matches_folded(std::string_view folded_from, std::string_view text) const;
  // Every row this query matches is matched by `before` too, so only the rows `before`
  // matched need testing again (typing on at the end of a word narrows, deleting does not).
  bool narrows(const SearchQuery& before) const;

 private:
  std::vector<std::string> terms_;
};

// The indices of the rows the query matches, in order; with `within`, only those indices are
// tested (the hits of a query this one narrows).
std::vector<size_t> filter(const std::vector<Row>& rows, const SearchQuery& query,
                           const std::vector<size_t>* within = nullptr);

}  // namespace ops

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail_index.hpp"
#include "operations.hpp"
#include "search.hpp"

namespace app {

// What the search bar finds among the rows of the shown folder: positions in those rows,
// ascending. The model keeps them, so that a keystroke that only narrows the last query tests
// the last hits alone, and the window only shows positions.
struct SearchHits {
  std::string text;  // as typed
  ops::SearchQuery query;
  std::vector<size_t> rows;
  ops::Folder folder = ops::Folder::Inbox;
  uint64_t stamp = 0;       // of the rows they were found in; 0 for drafts, searched every time
  uint64_t generation = 0;  // moves on whenever they are found again, for the window to follow
  // False while a search of the index file runs: `rows` are the first screenful, or what the
  // last text found until that comes.
  bool complete = true;
  // Found by a search of the index file: what it answered, by server time and id, so that
  // rows changing under a running search move the hits with them instead of restarting it.
  std::vector<ops::MailIndex::Hit> found;
  bool on_index = false;
  bool rows_changed = false;  // rows came that the search did not see: it runs again once done
};

// How many hits of a search of the index file come first, before the rest are counted: more
// than any window shows at once.
inline constexpr size_t SCREENFUL_OF_HITS = 100;

// A generation no hits had before.
uint64_t next_hits_generation();

// The hits of `text` in `rows` of `folder` (stamped `stamp`), taken from `before` when nothing
// changed and narrowed from it when the query only narrows; none while the text is blank.
std::optional<SearchHits> find_hits(const std::optional<std::string>& text, ops::Folder folder,
                                    const std::vector<ops::Row>& rows, uint64_t stamp,
                                    std::optional<SearchHits> before);

}  // namespace app

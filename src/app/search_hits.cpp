/*
 * Finds the rows matching the search text with as little filtering as the previous hits allow:
 * they are returned unchanged, narrowed, or replaced by a full search.
 */
#include "search_hits.hpp"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

namespace app {

std::optional<SearchHits> find_hits(const std::optional<std::string>& text, ops::Folder folder,
                                    const std::vector<ops::Row>& rows, uint64_t stamp,
                                    std::optional<SearchHits> before) {
  ops::SearchQuery query(text.value_or(""));
  if (query.empty()) {
    return std::nullopt;
  }
  // Stamp 0 never counts as the same rows, so drafts are filtered again even for unchanged text.
  const bool same_rows = before && before->folder == folder && stamp != 0 && before->stamp == stamp;
  if (same_rows && before->text == *text) {
    return before;
  }
  // A longer word only hides rows: then only the rows shown are looked at again.
  const bool narrower = same_rows && before->complete && query.narrows(before->query);
  // Incomplete hits cannot be narrowed, as rows missing from them would stay missing.
  std::vector<size_t> found = ops::filter(rows, query, narrower ? &before->rows : nullptr);
  SearchHits hits;
  hits.text = *text;
  hits.query = std::move(query);
  hits.rows = std::move(found);
  hits.folder = folder;
  hits.stamp = stamp;
  hits.generation = next_hits_generation();
  return hits;
}

uint64_t next_hits_generation() {
  static std::atomic<uint64_t> generations{0};
  // The first number given is 1, so the default 0 never equals a real generation.
  return ++generations;
}

}  // namespace app

#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "operations.hpp"

// Where a received message is listed. The store keeps the tier the server delivered it in;
// mail from a sender the user accepted is listed in the Inbox even when it came as a request,
// because the sender only learns the user's token from mail the user sends them.
namespace ops {

// A received row with what places it: the key that signed it (never the claimed reply-to).
struct PlacedRow {
  Key32 sender{};
  Row row;
  bool stale = false;  // signed with a key its owner had retired: it proves no acceptance
};

// Whether mail from the requests tier signed by `sender` is listed in the Inbox: the key is
// accepted (`accepted` sorted), and was not retired when the mail arrived.
inline bool listed_in_inbox(const std::vector<Key32>& accepted, const Key32& sender, bool stale) {
  return !stale && std::binary_search(accepted.begin(), accepted.end(), sender);
}

inline std::vector<Row> rows_of(std::vector<PlacedRow> placed) {
  std::vector<Row> rows;
  rows.reserve(placed.size());
  for (PlacedRow& one : placed) {
    rows.push_back(std::move(one.row));
  }
  return rows;
}

// The Inbox and Requests rows: the requests tier's rows signed by an `accepted` key join the
// inbox tier's rows in the store's order (received time, then id); both inputs are in it.
// The inbox rows are merged into in place, from the back: at a million rows a merged copy
// beside them was another hundred megabytes at the height of every build.
inline std::pair<std::vector<Row>, std::vector<Row>> place_received(std::vector<Row> inbox,
                                                                    std::vector<PlacedRow> requests,
                                                                    std::vector<Key32> accepted) {
  std::sort(accepted.begin(), accepted.end());
  std::vector<Row> moved;
  std::vector<Row> staying;
  staying.reserve(requests.size());
  for (PlacedRow& placed : requests) {
    (listed_in_inbox(accepted, placed.sender, placed.stale) ? moved : staying).push_back(std::move(placed.row));
  }
  if (moved.empty()) {
    return {std::move(inbox), std::move(staying)};
  }
  const auto before = [](const Row& a, const Row& b) {
    return std::tie(a.received_at, a.id) < std::tie(b.received_at, b.id);
  };
  size_t from_inbox = inbox.size();
  size_t from_moved = moved.size();
  inbox.resize(inbox.size() + moved.size());
  for (size_t to = inbox.size(); from_moved > 0;) {
    if (from_inbox > 0 && before(moved[from_moved - 1], inbox[from_inbox - 1])) {
      inbox[--to] = std::move(inbox[--from_inbox]);
    } else {
      inbox[--to] = std::move(moved[--from_moved]);
    }
  }
  return {std::move(inbox), std::move(staying)};
}

}  // namespace ops

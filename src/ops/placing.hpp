#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "operations.hpp"

// Where a received message is listed. The store keeps the tier the server delivered it in;
// mail from a sender the user accepted is listed in the Inbox even when it came as a request,
// because the sender only learns the user's token from mail the user sends them.
namespace ops {

// A received row with what places it: the server's time, the id, and the key that signed it
// (never the claimed reply-to).
struct PlacedRow {
  int64_t received_at = 0;
  Key32 id{};
  Key32 sender{};
  Row row;
  bool stale = false;  // signed with a key its owner had retired: it proves no acceptance
};

// Whether mail from the requests tier signed by `sender` is listed in the Inbox: the key is
// accepted (`accepted` sorted), and was not retired when the mail arrived.
inline bool listed_in_inbox(const std::vector<Key32>& accepted, const Key32& sender, bool stale) {
  return !stale && std::binary_search(accepted.begin(), accepted.end(), sender);
}

// The Inbox and Requests rows: the requests tier's rows signed by an `accepted` key join the
// inbox tier's rows in the store's order (received time, then id); both inputs are in it.
inline std::pair<std::vector<Row>, std::vector<Row>> place_received(std::vector<PlacedRow> inbox,
                                                                    std::vector<PlacedRow> requests,
                                                                    std::vector<Key32> accepted) {
  std::sort(accepted.begin(), accepted.end());
  const auto is_accepted = [&](const PlacedRow& placed) {
    return listed_in_inbox(accepted, placed.sender, placed.stale);
  };
  std::vector<PlacedRow> moved;
  std::vector<Row> staying;
  staying.reserve(requests.size());
  for (PlacedRow& placed : requests) {
    if (is_accepted(placed)) {
      moved.push_back(std::move(placed));
    } else {
      staying.push_back(std::move(placed.row));
    }
  }
  std::vector<PlacedRow> merged;
  merged.reserve(inbox.size() + moved.size());
  std::merge(std::make_move_iterator(inbox.begin()), std::make_move_iterator(inbox.end()),
             std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()), std::back_inserter(merged),
             [](const PlacedRow& a, const PlacedRow& b) {
               return std::pair(a.received_at, a.id) < std::pair(b.received_at, b.id);
             });
  std::vector<Row> listed;
  listed.reserve(merged.size());
  for (PlacedRow& placed : merged) {
    listed.push_back(std::move(placed.row));
  }
  return {std::move(listed), std::move(staying)};
}

}  // namespace ops

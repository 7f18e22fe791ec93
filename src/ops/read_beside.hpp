#pragma once

#include <functional>

#include "index_file.hpp"

namespace ops {

// A read of the index file on a thread of its own, handing copies of the entries it reads
// to `visit` on the calling thread, a batch at a time: stepping the file and weighing each
// entry against the mail index take about as long as each other, and a search that reads
// every row of a big mailbox then takes the longer of the two instead of their sum.
//
// `read` runs on the other thread and must visit through the function it is given; it stops
// once `visit` has answered false. Nothing else may use the file meanwhile. Falls back to
// one thread when no thread can be had.
using EntryVisit = std::function<bool(const IndexedView&)>;
[[nodiscard]] Outcome<void> read_beside(const std::function<Outcome<void>(const EntryVisit&)>& read,
                                        const EntryVisit& visit);

}  // namespace ops

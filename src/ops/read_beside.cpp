/*
 * Runs a read of the index file on a second thread while the calling thread visits the entries, in
 * the order they were read. The reader copies entries into batches, a mutex-guarded queue carries
 * them over, and emptied batches return for reuse. A refusal by the visitor raises a flag that
 * ends the read early. The calling thread goes on taking batches until the reader says it has
 * finished, then joins it and answers the read's own outcome.
 */
#include "read_beside.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace ops {
namespace {

// An entry's copy, whose texts outlive the read's step.
struct KeptEntry {
  IndexedView view;
  std::string claim;
  std::string recipient;
  std::string subject;
  std::string text;

  // The copied view still points at the reader's texts until shown() points it at the strings
  // here. Assigning into those strings reuses the room they already have.
  void take(const IndexedView& from) {
    view = from;
    claim.assign(from.claim);
    recipient.assign(from.recipient);
    subject.assign(from.subject);
    text.assign(from.text);
  }
  // The reference and its texts hold until the entry is filled again, so they must not be used
  // once the batch is given back.
  const IndexedView& shown() {
    view.claim = claim;
    view.recipient = recipient;
    view.subject = subject;
    view.text = text;
    return view;
  }
};

constexpr size_t kBatch = 256;
// One batch more than this may exist, the one being filled: 5 batches of 256, or 1280 entries,
// bound how far the reader runs ahead.
constexpr size_t kBatchesAhead = 4;

// Batches go from the reading thread to the visiting one and back again empty, so that their
// strings keep their room and a read of a million entries allocates only a few batches.
class Handover {
 public:
  std::vector<KeptEntry> empty_batch() {
    std::unique_lock lock(mutex_);
    // Waits when all 5 batches are in use. A stop ends the wait too, and a batch may then be made
    // beyond the limit, so the reader gets one to hold in any case.
    changed_.wait(lock, [&] { return !spare_.empty() || made_ < kBatchesAhead + 1 || stopped_; });
    if (!spare_.empty()) {
      std::vector<KeptEntry> batch = std::move(spare_.back());
      spare_.pop_back();
      return batch;
    }
    ++made_;
    return std::vector<KeptEntry>(kBatch);
  }
  void hand_over(std::vector<KeptEntry> batch, size_t used) {
    std::lock_guard lock(mutex_);
    // The count travels along because a reused batch still holds old entries past it.
    full_.emplace_back(std::move(batch), used);
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // The next full batch, or none once the read has finished and every batch was taken.
  std::optional<std::pair<std::vector<KeptEntry>, size_t>> take() {
    std::unique_lock lock(mutex_);
    // Finishing does not discard what is queued: full batches are taken first, and none is
    // answered only when the queue is empty.
    changed_.wait(lock, [&] { return !full_.empty() || finished_; });
    if (full_.empty()) {
      return std::nullopt;
    }
    auto batch = std::move(full_.front());
    full_.pop_front();
    return batch;
  }
  void give_back(std::vector<KeptEntry> batch) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(batch));
    changed_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::vector<KeptEntry>, size_t>> full_;
  std::vector<std::vector<KeptEntry>> spare_;
  size_t made_ = 0;
  bool finished_ = false;
  bool stopped_ = false;
};

}  // namespace

Outcome<void> read_beside(const std::function<Outcome<void>(const EntryVisit&)>& read, const EntryVisit& visit) {
  Handover handover;
  std::atomic<bool> stopping{false};
  // Written by the reader and read only after the join, so it needs no lock.
  std::optional<Outcome<void>> outcome;
  const auto reading = [&] {
    std::vector<KeptEntry> batch = handover.empty_batch();
    size_t used = 0;
    outcome = read([&](const IndexedView& view) {
      // The flag carries no data, so relaxed order is enough; the entries themselves pass under
      // the mutex.
      if (stopping.load(std::memory_order_relaxed)) {
        return false;
      }
      batch[used++].take(view);
      // A full batch is swapped at once, so the index above stays in range. 600 entries go over as
      // 256, 256 and, after the read, 88.
      if (used == batch.size()) {
        handover.hand_over(std::move(batch), used);
        batch = handover.empty_batch();
        used = 0;
      }
      return !stopping.load(std::memory_order_relaxed);
    });
    if (used > 0) {
      handover.hand_over(std::move(batch), used);
    }
    // Without this the calling thread would wait for another batch forever.
    handover.finish();
  };
  std::optional<std::thread> reader;
  try {
    reader.emplace(reading);
  } catch (const std::system_error&) {
    // No thread was started and nothing handed over, so the read can simply run here with the
    // visitor itself.
    return read(visit);
  }
  bool going = true;
  // Goes on after a refusal, without visiting, so that batches still flow back and the reader can
  // reach its end.
  while (auto batch = handover.take()) {
    for (size_t i = 0; going && i < batch->second; ++i) {
      going = visit(batch->first[i].shown());
    }
    if (!going && !stopping.exchange(true)) {
      handover.stop();
    }
    handover.give_back(std::move(batch->first));
  }
  reader->join();
  return outcome.value_or(Outcome<void>{});
}

}  // namespace ops

// Store throughput on a real file in WAL mode with SQLite's default, durable synchronous
// setting: every stored message is one committed write (two with its id in `seen`).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "store.hpp"
#include "temp_dir.hpp"

namespace {

// Writes n big-endian into the last eight bytes and leaves the rest zero, so distinct numbers give
// distinct keys: 258 sets byte 30 to 1 and byte 31 to 2.
Key32 numbered(uint64_t n) {
  Key32 out{};
  for (size_t i = 0; i < 8; ++i) {
    out[31 - i] = static_cast<uint8_t>(n >> (8 * i));
  }
  return out;
}

// On failure the run is marked as skipped and null comes back; the caller must then return before
// its timing loop.
std::shared_ptr<Store> open_or_skip(benchmark::State& state, const test_support::TempDir& dir) {
  auto store = Store::open(dir.file("tessary.db"));
  if (!store) {
    state.SkipWithError(store.error().text().c_str());
    return nullptr;
  }
  return *store;
}

// A typical sealed envelope of a short message.
const Bytes kEnvelope(2048, 0x5a);

void BM_StoreInbox(benchmark::State& state) {
  // Declared before the store, so it is destroyed after the store's local handle.
  test_support::TempDir dir("tessary-bench");
  auto store = open_or_skip(state, dir);
  if (!store) {
    return;
  }
  // Grows with every iteration, so no id repeats within a run.
  uint64_t n = 0;
  for (auto _ : state) {
    if (!store->store_inbox(numbered(n), kEnvelope, static_cast<int64_t>(n), 0, false)) {
      state.SkipWithError("store_inbox failed");
      return;
    }
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time, since CPU time would leave out waiting for the disk.
BENCHMARK(BM_StoreInbox)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MailAll(benchmark::State& state) {
  test_support::TempDir dir("tessary-bench");
  auto store = open_or_skip(state, dir);
  if (!store) {
    return;
  }
  const auto rows = static_cast<uint64_t>(state.range(0));
  for (uint64_t n = 0; n < rows; ++n) {
    // Filled before the timed loop. The third argument wraps at 97, so row 97 repeats row 0's
    // value.
    if (!store->store_inbox(numbered(n), kEnvelope, static_cast<int64_t>(n % 97), static_cast<uint8_t>(n % 2), false)) {
      state.SkipWithError("store_inbox failed");
      return;
    }
  }
  for (auto _ : state) {
    auto mail = store->mail("all");
    if (!mail) {
      state.SkipWithError(mail.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(mail->data());
  }
  // Counts rows, not calls: 10 iterations over 1000 rows make 10,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MailAll)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

// How long one reload of the three mail lists takes; the window repeats it every 250 ms
// while a fetch runs. Figures only.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "crypto.hpp"
#include "message.hpp"
#include "operations.hpp"
#include "sample_mail.hpp"
#include "temp_dir.hpp"

namespace {

// `dir` is declared before `store`, so on destruction the store reference goes first and the
// directory after it.
struct FilledStore {
  test_support::TempDir dir{"tessary-bench"};
  std::shared_ptr<Store> store;
  Secret32 seed = crypto::random_secret();

  // The account comes from `seed` at index 0, and the same seed is later handed to ops::lists.
  // Envelope times lie one second apart, from 1700000000 upwards.
  explicit FilledStore(int messages) {
    store = *Store::open(dir.file("tessary.db"));
    const Identity me = Account::create(seed, 0)->me();
    const Identity sender = Identity::from_seed(crypto::random_secret());
    const std::string body = test_support::letter("a benchmark", std::string(900, 'x'));
    for (int i = 0; i < messages; ++i) {
      const Bytes envelope = test_support::sealed(sender, me.public_key(), body, 1700000000 + i);
      (void)store->store_inbox(message::message_id(envelope), envelope, i, static_cast<uint8_t>(i % 2), false);
    }
  }
};

// The store is filled before the loop, so sealing and inserting stay out of the figure and each
// iteration reloads the same messages.
void ListsReload(benchmark::State& state) {
  FilledStore filled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ops::lists(*filled.store, filled.seed, {}));
  }
  state.SetLabel(std::to_string(state.range(0)) + " stored messages");
}
BENCHMARK(ListsReload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

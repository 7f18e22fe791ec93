// A fetch of 5,000 one-kilobyte envelopes from an in-process vesk-devserver into a fresh
// store, beside opening the same envelopes alone on one core, so the share of the channel and
// the store shows, and how far the fetch's opening on more than one core gets past it.
// Figures only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>

#include "client.hpp"
#include "crypto.hpp"
#include "loopback_server.hpp"
#include "message.hpp"
#include "sample_mail.hpp"
#include "server.hpp"
#include "tcp.hpp"
#include "temp_dir.hpp"

namespace {

constexpr size_t kEnvelopes = 5000;
constexpr size_t kEnvelopeBytes = 1024;
constexpr uint64_t kTimeout = 30;

// A store that holds the recipient's account and pin, as after registering.
struct Device {
  test_support::TempDir dir{"tessary-bench"};
  std::shared_ptr<Store> store;
};

struct World {
  std::unique_ptr<devserver::Server> server;
  Address address;
  std::optional<Account> recipient;
  std::vector<Bytes> envelopes;
  std::string problem;

  std::unique_ptr<Device> device() const {
    auto device = std::make_unique<Device>();
    auto opened = Store::open(device->dir.file("tessary.db"));
    if (!opened) {
      return nullptr;
    }
    device->store = *opened;
    if (!device->store->pin_server(address.host, address.port, server->static_public()) ||
        !device->store->set_account(address)) {
      return nullptr;
    }
    return device;
  }

  // Raw deliveries on one channel: the sending side is not what is measured.
  bool deliver_all() const {
    auto channel = TcpTransport::connect(address.host, address.port, std::nullopt, kTimeout);
    if (!channel) {
      return false;
    }
    for (const Bytes& envelope : envelopes) {
      auto answer = (*channel)->request(client::DELIVER, client::deliver_body(std::nullopt, envelope));
      if (!answer || answer->status != 0) {
        return false;
      }
    }
    (*channel)->close();
    return true;
  }
};

World build_world() {
  World world;
  auto server = test_support::start_loopback();
  if (!server) {
    world.problem = server.error().text();
    return world;
  }
  world.server = std::move(*server);
  world.address = *Address::parse("reader@127.0.0.1:" + std::to_string(world.server->port()));
  world.recipient = *Account::create(crypto::random_secret(), 0);
  auto registering = world.device();
  if (!registering ||
      !client::register_name(*registering->store, world.address, *world.recipient, std::nullopt, kTimeout)) {
    world.problem = "registering the reader failed";
    return world;
  }

  const Identity sender = Identity::from_seed(crypto::random_secret());
  const Key32& to = world.recipient->me().public_key();
  world.envelopes = test_support::envelopes_of_size(sender, to, kEnvelopes, kEnvelopeBytes);
  return world;
}

const World& world() {
  static const World built = build_world();
  return built;
}

// Opens every envelope on the calling thread, one after another: the rate one core sets.
double open_alone_seconds(const World& w) {
  const auto now = static_cast<int64_t>(store::now());
  const auto start = std::chrono::steady_clock::now();
  for (const Bytes& envelope : w.envelopes) {
    benchmark::DoNotOptimize(message::unseal(w.recipient->identities(), envelope, now));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FetchIntoAFreshStore(benchmark::State& state) {
  const World& w = world();
  if (!w.problem.empty()) {
    state.SkipWithError(w.problem.c_str());
    return;
  }
  double seconds = 0;
  double cpu_seconds = 0;  // of every thread here, the server's included
  double alone = 0;
  for (auto _ : state) {
    auto device = w.device();
    if (!device || !w.deliver_all()) {
      state.SkipWithError("preparing the server failed");
      break;
    }
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    auto fetched = client::fetch_with(*device->store, *w.recipient, FetchOptions{});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    cpu_seconds += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    if (!fetched || fetched->stored != kEnvelopes) {
      state.SkipWithError("the fetch did not store every envelope");
      break;
    }
    state.SetIterationTime(took.count());
    seconds += took.count();
    // Beside each fetch rather than once: the machine's load then weighs on both alike.
    alone += open_alone_seconds(w);
  }
  if (seconds > 0 && alone > 0) {
    const double envelopes = static_cast<double>(state.iterations()) * kEnvelopes;
    state.counters["envelopes_per_s"] = envelopes / seconds;
    state.counters["opening_floor_per_s"] = envelopes / alone;
    state.counters["times_floor"] = alone / seconds;
    // How many cores the fetch kept busy on average, and so how much room the machine left.
    state.counters["cores_busy"] = cpu_seconds / seconds;
  }
}
BENCHMARK(FetchIntoAFreshStore)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void UnsealTheSameEnvelopes(benchmark::State& state) {
  const World& w = world();
  if (!w.problem.empty()) {
    state.SkipWithError(w.problem.c_str());
    return;
  }
  const auto now = static_cast<int64_t>(store::now());
  for (auto _ : state) {
    for (const Bytes& envelope : w.envelopes) {
      benchmark::DoNotOptimize(message::unseal(w.recipient->identities(), envelope, now));
    }
  }
  state.counters["envelopes_per_s"] = benchmark::Counter(kEnvelopes, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(UnsealTheSameEnvelopes)->Unit(benchmark::kMillisecond);

}  // namespace

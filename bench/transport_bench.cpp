// Requests over loopback to an in-process vesk-devserver, beside the raw cipher cost of the
// same bytes, so the channel's overhead shows. Figures only.
#include <benchmark/benchmark.h>

#include "crypto.hpp"
#include "loopback_server.hpp"
#include "server.hpp"
#include "tcp.hpp"

namespace {

struct Channel {
  std::unique_ptr<devserver::Server> server;
  std::unique_ptr<TcpTransport> transport;

  Channel() {
    server = std::move(*test_support::start_loopback());
    transport = std::move(*TcpTransport::connect("127.0.0.1", server->port(), std::nullopt, 30));
  }
};

void SmallRequestRoundTrip(benchmark::State& state) {
  Channel channel;
  const Bytes body = {6, 'n', 'o', 'b', 'o', 'd', 'y'};
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel.transport->request(1, body));
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SmallRequestRoundTrip)->UseRealTime();

void LargestRequest(benchmark::State& state) {
  Channel channel;
  const Bytes body(1048575, 0x5a);
  for (auto _ : state) {
    // An unknown operation: the server reads the whole frame and answers with one byte.
    benchmark::DoNotOptimize(channel.transport->request(99, body));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(LargestRequest)->UseRealTime();

// The same bytes through ChaCha20-Poly1305 once, in 65519-byte chunks as the channel sends
// them; the channel does this on both ends, plus the copies and the loopback.
void RawCipherOfTheLargestRequest(benchmark::State& state) {
  const Secret32 key = crypto::random_secret();
  const Bytes chunk(65519, 0x5a);
  const std::array<uint8_t, 12> nonce{};
  for (auto _ : state) {
    for (int i = 0; i < 17; ++i) {
      benchmark::DoNotOptimize(crypto::aead_encrypt(key, nonce, {}, chunk));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 17 * 65519);
}
BENCHMARK(RawCipherOfTheLargestRequest);

}  // namespace

/*
 * Times key derivation, signing, verification, key agreement and key conversion one at a time.
 * Each benchmark makes its random keys, and whatever else it needs as input, before its loop, so
 * that the loop holds only the operation measured. Results go through DoNotOptimize, as the
 * compiler could otherwise drop work whose result is unused.
 */
#include <benchmark/benchmark.h>

#include "account.hpp"
#include "crypto.hpp"

namespace {

void IdentityDerivation(benchmark::State& state) {
  const Secret32 master = crypto::random_secret();
  uint32_t index = 0;
  for (auto _ : state) {
    // The index runs from 0 to 16 and then starts again, so the figure is an average over 17
    // derivations.
    Identity identity = Identity::from_seed(account::identity_seed(master, index++ % 17));
    benchmark::DoNotOptimize(identity.public_key());
  }
}
BENCHMARK(IdentityDerivation);

void FindRotationIndexWorstCase(benchmark::State& state) {
  const Secret32 master = crypto::random_secret();
  const Key32 absent{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(account::find_rotation_index(master, absent));
  }
}
BENCHMARK(FindRotationIndexWorstCase);

void Sign(benchmark::State& state) {
  const Identity identity = Identity::from_seed(crypto::random_secret());
  const Bytes message(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    benchmark::DoNotOptimize(identity.sign(message));
  }
  // Bytes are iterations times message size: 1000 rounds at 1024 bytes count as 1,024,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Sign)->Arg(64)->Arg(1024);

void Verify(benchmark::State& state) {
  const Identity identity = Identity::from_seed(crypto::random_secret());
  const Bytes message(static_cast<size_t>(state.range(0)), 0x5a);
  // Signed once, outside the loop, with the matching key, so the loop times the check of a genuine
  // signature.
  const Sig64 signature = identity.sign(message);
  for (auto _ : state) {
    benchmark::DoNotOptimize(account::verify_sig(identity.public_key(), signature, message));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Verify)->Arg(64)->Arg(1024);

void Agree(benchmark::State& state) {
  const Secret32 mine = crypto::random_secret();
  const Key32 peer = crypto::x25519_public(crypto::random_secret());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::agree(mine, peer));
  }
}
BENCHMARK(Agree);

void Ed25519ToX25519(benchmark::State& state) {
  const Key32 key = Identity::from_seed(crypto::random_secret()).public_key();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::ed25519_to_x25519(key));
  }
}
BENCHMARK(Ed25519ToX25519);

}  // namespace

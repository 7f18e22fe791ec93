#include <benchmark/benchmark.h>

#include "account.hpp"
#include "crypto.hpp"
#include "message.hpp"

// Sealing costs one agreement, one signature and one AEAD pass over the body, plus the
// ephemeral public key (a base-point multiplication) and the recipient key conversion;
// opening costs one agreement, one verification and one AEAD pass. The raw primitives run
// here on the same sizes, labelled with the side that uses them, so
//   Seal   / (Agree + EphemeralPublic + KeyConversion + Sign + Aead)
//   Unseal / (Agree + Verify + Aead)
// read off as the overhead of the envelope itself (HKDF, copies, framing).
namespace {

constexpr int64_t kNow = 1700000000;

Bytes body_of(const benchmark::State& state) { return Bytes(static_cast<size_t>(state.range(0)), 0x5a); }

struct Parties {
  Identity sender = Identity::from_seed(crypto::random_secret());
  Identity recipient = Identity::from_seed(crypto::random_secret());
};

void Seal(benchmark::State& state) {
  const Parties parties;
  const Bytes body = body_of(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(message::seal(parties.sender, parties.recipient.public_key(), body, kNow, true));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel("envelope");
}
BENCHMARK(Seal)->Arg(1024)->Arg(64 * 1024);

void Unseal(benchmark::State& state) {
  const Parties parties;
  const std::vector<Identity> identities = {parties.recipient};
  const Bytes envelope =
      message::seal(parties.sender, parties.recipient.public_key(), body_of(state), kNow, true).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(message::unseal(identities, envelope, kNow));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel("envelope");
}
BENCHMARK(Unseal)->Arg(1024)->Arg(64 * 1024);

void RawAgree(benchmark::State& state) {
  const Secret32 mine = crypto::random_secret();
  const Key32 peer = crypto::x25519_public(crypto::random_secret());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::agree(mine, peer));
  }
  state.SetLabel("part: seal and unseal");
}
BENCHMARK(RawAgree);

void RawEphemeralPublic(benchmark::State& state) {
  const Secret32 secret = crypto::random_secret();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::x25519_public(secret));
  }
  state.SetLabel("part: seal");
}
BENCHMARK(RawEphemeralPublic);

void RawKeyConversion(benchmark::State& state) {
  const Key32 key = Identity::from_seed(crypto::random_secret()).public_key();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::ed25519_to_x25519(key));
  }
  state.SetLabel("part: seal");
}
BENCHMARK(RawKeyConversion);

void RawSign(benchmark::State& state) {
  const Identity identity = Identity::from_seed(crypto::random_secret());
  const Bytes message = body_of(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(identity.sign(message));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel("part: seal");
}
BENCHMARK(RawSign)->Arg(1024)->Arg(64 * 1024);

void RawVerify(benchmark::State& state) {
  const Identity identity = Identity::from_seed(crypto::random_secret());
  const Bytes message = body_of(state);
  const Sig64 signature = identity.sign(message);
  for (auto _ : state) {
    benchmark::DoNotOptimize(account::verify_sig(identity.public_key(), signature, message));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel("part: unseal");
}
BENCHMARK(RawVerify)->Arg(1024)->Arg(64 * 1024);

void RawAead(benchmark::State& state) {
  const Secret32 key = crypto::random_secret();
  const Bytes header(69, 1);
  const Bytes plaintext = body_of(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::aead_encrypt(key, message::SEAL_NONCE, header, plaintext));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel("part: seal and unseal");
}
BENCHMARK(RawAead)->Arg(1024)->Arg(64 * 1024);

}  // namespace

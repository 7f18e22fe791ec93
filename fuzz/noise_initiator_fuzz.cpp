// The initiator reading the responder's handshake message, after writing its own with a
// fixed ephemeral key: never crashes, and a finished handshake splits into working states.
#include "fuzz_support.hpp"
#include "noise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto prologue = crypto::unhex(fuzz::NOISE_PROLOGUE).value();
  auto initiator = noise::HandshakeState::initiator(prologue);
  initiator.fix_ephemeral_for_test(fuzz::fixed_secret(fuzz::NOISE_INIT_EPHEMERAL));
  fuzz::require(initiator.write_message(crypto::unhex(fuzz::NOISE_PAYLOAD_1).value()).has_value(),
                "the first message is written");

  auto payload = initiator.read_message(fuzz::bytes_of(data, size));
  if (!payload) {
    (void)payload.error().text();
    fuzz::require(!initiator.finished(), "a refused message finishes nothing");
    return 0;
  }
  fuzz::require(initiator.finished() && initiator.remote_static().has_value(), "the responder's key is learnt");
  auto split = initiator.split();
  fuzz::require(split.has_value(), "a finished handshake splits");
  fuzz::require(split->send.encrypt_with_ad({}, *payload).has_value(), "the send state encrypts");
  return 0;
}

// The responder reading the initiator's handshake message with a fixed static and ephemeral
// key: never crashes, and what it accepts it can answer and split.
#include "fuzz_support.hpp"
#include "noise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto prologue = crypto::unhex(fuzz::NOISE_PROLOGUE).value();
  auto responder = noise::HandshakeState::responder(prologue, fuzz::fixed_secret(fuzz::NOISE_RESP_STATIC));
  responder.fix_ephemeral_for_test(fuzz::fixed_secret(fuzz::NOISE_RESP_EPHEMERAL));

  auto payload = responder.read_message(fuzz::bytes_of(data, size));
  if (!payload) {
    (void)payload.error().text();
    return 0;
  }
  fuzz::require(payload->size() + 32 == size, "the first message's payload travels in clear");
  // A peer's ephemeral key of small order is refused here, on the answer.
  auto answer = responder.write_message(crypto::unhex(fuzz::NOISE_PAYLOAD_2).value());
  if (!answer) {
    (void)answer.error().text();
    return 0;
  }
  fuzz::require(responder.finished(), "answering finishes the handshake");
  fuzz::require(responder.split().has_value(), "a finished handshake splits");
  return 0;
}

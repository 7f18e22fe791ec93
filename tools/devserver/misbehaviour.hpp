#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"

// Test-only ways of answering wrongly, each one a case a client must survive.
namespace devserver {

struct Misbehaviour {
  enum class Kind {
    None,
    DropBeforeHandshake,  // reads the first handshake message, then closes
    // An answer travels twice in one transport message; the copy stands for the answer to the
    // request that follows, which is then read but neither carried out nor answered.
    TwoResponsesInOneMessage,
    FrameLengthZero,
    FrameLengthTooLarge,  // length field 1,048,577
    FrameLengthLargest,   // a valid frame of exactly 1,048,576: the real payload padded with zeros
    FrameLengthOne,       // no status byte
    FetchCountTooHigh,    // a batch count one above the entries present
    FetchTrailingByte,
    DeliverShortId,   // 31 bytes of the id
    DeliverWrongId,   // 32 bytes that are not the id
    FetchIdMismatch,  // the first entry of each batch carries an id its envelope does not hash to
    FixedStatus,      // `status` for every request, no payload, nothing carried out
    Delay,            // `delay` before every answer to a request (not the handshake)
  };

  Kind kind = Kind::None;
  uint8_t status = 0;
  std::chrono::milliseconds delay{0};

  // "NAME" or "NAME=ARG", as --misbehave takes it.
  [[nodiscard]] static Result<Misbehaviour> parse(std::string_view text);
  // The names parse() knows, for the usage text.
  static std::string names();
};

// The bytes that answer a request of `request_op` with `reply_status` and `payload`, as
// `misbehave` shapes them: one response frame, or for the framing cases a broken one.
Bytes answer_bytes(const Misbehaviour& misbehave, uint8_t request_op, uint8_t reply_status, Bytes payload);

}  // namespace devserver

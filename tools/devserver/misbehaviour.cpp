/*
 * Reads the argument of --misbehave and bends answers to match. answer_bytes() first alters the
 * payload, for successful fetches and deliveries only, and then either returns a broken frame or
 * has the payload framed as usual. The kinds that concern the connection, the timing or a doubled
 * answer leave the bytes alone here, and serve() acts on them.
 */
#include "misbehaviour.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "protocol.hpp"

namespace devserver {
namespace {

using Kind = Misbehaviour::Kind;

struct Named {
  std::string_view name;
  Kind kind;
};

// Both parse() and names() work from this table, and None is absent, so it cannot be asked for by
// name. Keep the array size equal to the rows: a larger one would add entries with an empty name,
// which parse() would then accept.
constexpr std::array<Named, 13> kNames{{
    {"drop-before-handshake", Kind::DropBeforeHandshake},
    {"two-responses", Kind::TwoResponsesInOneMessage},
    {"frame-length-zero", Kind::FrameLengthZero},
    {"frame-length-too-large", Kind::FrameLengthTooLarge},
    {"frame-length-largest", Kind::FrameLengthLargest},
    {"frame-length-one", Kind::FrameLengthOne},
    {"fetch-count-too-high", Kind::FetchCountTooHigh},
    {"fetch-trailing-byte", Kind::FetchTrailingByte},
    {"deliver-short-id", Kind::DeliverShortId},
    {"deliver-wrong-id", Kind::DeliverWrongId},
    {"fetch-id-mismatch", Kind::FetchIdMismatch},
    {"status", Kind::FixedStatus},
    {"delay", Kind::Delay},
}};

// parse() treats an argument that is not a status as a delay, so a further kind listed here needs
// its own branch there.
bool takes_argument(Kind kind) { return kind == Kind::FixedStatus || kind == Kind::Delay; }

std::optional<uint64_t> number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Most significant byte first: 1,048,577 is 0x00100001 and goes out as 00 10 00 01.
void put_be32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// The length field, the ignored byte and the status, naming `length` whatever follows.
Bytes frame_head(uint32_t length, uint8_t status) {
  Bytes out;
  put_be32(out, length);
  out.push_back(0);
  out.push_back(status);
  return out;
}

// Raising the id keeps the client's cursor past the entry, so a run does not fetch it forever.
// (An id of 32 bytes 0xff cannot be raised; it is changed all the same.)
void raise_id(uint8_t* id) {
  // Raises the last byte that is below 0xff and leaves the 0xff bytes behind it alone, so an id
  // ending in 12 ff then ends in 13 ff. That is already larger when compared byte by byte.
  for (int i = 31; i >= 0; --i) {
    if (id[i] != 0xff) {
      ++id[i];
      return;
    }
  }
  id[0] = 0;
}

void reshape_fetch(Kind kind, Bytes& payload) {
  if (payload.size() < 2) {
    return;
  }
  const unsigned count = (unsigned{payload[0]} << 8) | payload[1];
  switch (kind) {
    case Kind::FetchCountTooHigh:
      // A count of 255, bytes 00 ff, becomes 256, bytes 01 00. At 0xffff two bytes can hold
      // nothing higher, so the payload stays as it is.
      if (count < 0xffff) {
        payload[0] = static_cast<uint8_t>((count + 1) >> 8);
        payload[1] = static_cast<uint8_t>(count + 1);
      }
      break;
    case Kind::FetchTrailingByte: payload.push_back(0); break;
    case Kind::FetchIdMismatch:
      // The first entry's id follows the two count bytes directly; an empty batch has no id to
      // change.
      if (count > 0 && payload.size() >= 2 + 32) {
        raise_id(payload.data() + 2);
      }
      break;
    default: break;
  }
}

void reshape_deliver(Kind kind, Bytes& payload) {
  if (payload.size() != 32) {
    return;
  }
  if (kind == Kind::DeliverShortId) {
    payload.pop_back();
  } else if (kind == Kind::DeliverWrongId) {
    // Flipping all the bits changes each byte, so the result cannot equal the real id.
    for (uint8_t& b : payload) {
      b ^= 0xff;
    }
  }
}

}  // namespace

Result<Misbehaviour> Misbehaviour::parse(std::string_view text) {
  // Without an equals sign the name is the whole text. Only the first sign splits, so "delay=1=2"
  // leaves "1=2", which number() rejects.
  const size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  const auto found = std::find_if(kNames.begin(), kNames.end(), [&](const Named& n) { return n.name == name; });
  if (found == kNames.end()) {
    return fail_other("unknown misbehaviour \"" + std::string(name) + "\"");
  }
  Misbehaviour out;
  out.kind = found->kind;
  if (!takes_argument(out.kind)) {
    if (equals != std::string_view::npos) {
      return fail_other("misbehaviour " + std::string(name) + " takes no argument");
    }
    return out;
  }
  // A missing argument and an unreadable one both end up as no value, so one message serves for
  // both. A delay of 0 is accepted, a status of 0 is not.
  const auto value = equals == std::string_view::npos ? std::nullopt : number(text.substr(equals + 1));
  if (out.kind == Kind::FixedStatus) {
    if (!value || *value == 0 || *value > 255) {
      return fail_other("misbehaviour status needs a status from 1 to 255, as status=N");
    }
    out.status = static_cast<uint8_t>(*value);
    return out;
  }
  if (!value || *value > 600'000) {
    return fail_other("misbehaviour delay needs milliseconds up to 600000, as delay=MS");
  }
  out.delay = std::chrono::milliseconds(*value);
  return out;
}

std::string Misbehaviour::names() {
  std::string out;
  for (const Named& n : kNames) {
    if (!out.empty()) {
      out += ", ";
    }
    out += n.name;
    if (n.kind == Kind::FixedStatus) {
      out += "=N";
    } else if (n.kind == Kind::Delay) {
      out += "=MS";
    }
  }
  return out;
}

Bytes answer_bytes(const Misbehaviour& misbehave, uint8_t request_op, uint8_t reply_status, Bytes payload) {
  const Kind kind = misbehave.kind;
  if (reply_status == status::OK && request_op == op::FETCH) {
    reshape_fetch(kind, payload);
  }
  if (reply_status == status::OK && request_op == op::DELIVER) {
    reshape_deliver(kind, payload);
  }
  switch (kind) {
    case Kind::FrameLengthZero: return frame_head(0, reply_status);
    case Kind::FrameLengthTooLarge: return frame_head(transport::MAX_FRAME + 1, reply_status);
    // The head is four length bytes, the ignored byte and the status. Dropping the status leaves
    // one byte after the length field, just as the length of 1 says.
    case Kind::FrameLengthOne: {
      Bytes out = frame_head(1, reply_status);
      out.pop_back();
      return out;
    }
    // The real payload stays in front of the padding, and the result is then framed like an
    // ordinary answer.
    case Kind::FrameLengthLargest: payload.resize(MAX_PAYLOAD, 0); break;
    default: break;
  }
  return transport::response_frame(reply_status, payload);
}

}  // namespace devserver

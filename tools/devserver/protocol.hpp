#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport.hpp"

// The numbers the server side of the protocol answers with.
namespace devserver {

namespace op {
inline constexpr uint8_t AUTHENTICATE = 0, RESOLVE = 1, DELIVER = 2, FETCH = 3, DELETE = 4, REGISTER = 5;
}

namespace status {
inline constexpr uint8_t OK = 0, MALFORMED = 1, BAD_VERSION = 2, UNKNOWN_USER = 3, AUTH_REQUIRED = 4, AUTH_FAILED = 5,
                         TOO_LARGE = 7, NOT_PERMITTED = 9, INTERNAL = 10;
}

inline constexpr std::string_view AUTH_LABEL = "raruzure/1 auth";
inline constexpr std::string_view REGISTER_LABEL = "raruzure/1 register";
inline constexpr std::string_view MAC_LABEL = "raruzure/1 mac";

// A fetch entry ahead of its envelope: id, time, tier, envelope length.
inline constexpr size_t ENTRY_HEAD = 32 + 8 + 1 + 4;
// The response frame's length field counts the ignored byte and the status too.
inline constexpr size_t MAX_PAYLOAD = transport::MAX_FRAME - 2;
// The most a batch of one entry leaves for its envelope; anything longer could never be fetched.
inline constexpr size_t LARGEST_ENVELOPE = MAX_PAYLOAD - 2 - ENTRY_HEAD;

// Envelope header: magic, version, then the recipient's identity key.
inline constexpr std::string_view ENVELOPE_MAGIC = "VESK";
inline constexpr size_t RECIPIENT_AT = 5;
// Header and AEAD tag: nothing shorter can be a sealed envelope.
inline constexpr size_t SHORTEST_ENVELOPE = 69 + 16;

inline constexpr size_t CERTIFICATE_BYTES = 200;

}  // namespace devserver

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "bytes.hpp"

// RFC 4648 base32, lowercase alphabet, no padding, strict decoding: the one text form of
// every key and token a person sees.
namespace base32 {

inline constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz234567";

struct DecodeError {
  enum class Kind { InvalidSymbol, InvalidLength, NonZeroTrailingBits };
  Kind kind;
  size_t position;           // in characters of the text given to decode
  std::string text() const;  // "{kind} at {position}"
};

std::string encode(ByteView bytes);

// Strict: only alphabet characters, a length some byte count produces, zero trailing bits.
std::variant<Bytes, DecodeError> decode(std::string_view text);

}  // namespace base32

/*
 * Turns bytes into unpadded base32 text and back, five bits to a character. Both directions push
 * input into the low end of a 32-bit buffer and take output from just above the `bits` bits still
 * waiting; older bits fall off the top unused. Decoding refuses whatever encode could not have
 * written, so each byte string has one accepted text.
 */
#include "base32.hpp"

#include <array>
#include <cstdint>

namespace base32 {
namespace {

constexpr int8_t kNone = -1;

// Built on first use; function-local statics initialise exactly once, even with
// concurrent first callers.
const std::array<int8_t, 256>& reverse_table() {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(kNone);
    for (size_t i = 0; i < ALPHABET.size(); ++i) {
      t[static_cast<uint8_t>(ALPHABET[i])] = static_cast<int8_t>(i);
    }
    return t;
  }();
  return table;
}

// Whole bytes leave 0, 2, 4, 5 or 7 characters beyond a multiple of eight: one byte takes 2, four
// take 7.
bool valid_length(size_t length) {
  const size_t rest = length % 8;
  return rest != 1 && rest != 3 && rest != 6;
}

}  // namespace

std::string DecodeError::text() const {
  const char* name = kind == Kind::InvalidSymbol   ? "invalid symbol"
                     : kind == Kind::InvalidLength ? "invalid length"
                                                   : "non-zero trailing bits";
  return std::string(name) + " at " + std::to_string(position);
}

std::string encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += ALPHABET[(buffer >> bits) & 31];
    }
  }
  // Zero bits fill the last character from the right: 0xFF gives 31, then 111 becomes 11100, 28,
  // so the text is "74".
  if (bits > 0) {
    out += ALPHABET[(buffer << (5 - bits)) & 31];
  }
  return out;
}

std::variant<Bytes, DecodeError> decode(std::string_view text) {
  const auto& table = reverse_table();
  for (size_t i = 0; i < text.size(); ++i) {
    if (table[static_cast<uint8_t>(text[i])] == kNone) {
      // Everything before is ASCII, so the byte index is the character position.
      return DecodeError{DecodeError::Kind::InvalidSymbol, i};
    }
  }
  if (!valid_length(text.size())) {
    // The position is where the incomplete group starts: 8 for 11 characters.
    return DecodeError{DecodeError::Kind::InvalidLength, text.size() - text.size() % 8};
  }
  Bytes out;
  out.reserve(text.size() * 5 / 8);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    buffer = (buffer << 5) | static_cast<uint32_t>(table[static_cast<uint8_t>(c)]);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  // "74" leaves 00 and decodes to 0xFF; "75" leaves 01 and is refused at position 1.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    return DecodeError{DecodeError::Kind::NonZeroTrailingBits, text.size() - 1};
  }
  return out;
}

}  // namespace base32

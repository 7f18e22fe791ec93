/*
 * Decodes UTF-8 by hand and builds display, trimming and validation on that one decoder. Those
 * three step through text with next_code_point, and its promise to move at least one byte on bad
 * input is what ends their forward loops. The lossy decoder scans for itself, since it replaces a
 * whole broken prefix with one mark where shown marks each byte. Nothing is kept between calls.
 */
#include "text.hpp"

namespace text {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

// pos must be below text.size(), as the lead byte is read before any bounds check. The lead fixes
// the length, its own payload bits and the smallest value that length may encode: C3 A9 gives 3,
// then 3 << 6 | 0x29 = 0xE9.
std::optional<char32_t> next_code_point(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  if (pos + length > text.size()) {
    ++pos;
    return std::nullopt;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  // Refuses overlong forms, values past the end of Unicode and surrogates. C0 80 decodes to 0,
  // below the two-byte minimum of 0x80, so NUL has just its one-byte spelling.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return value;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_invisible(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    return true;
  }
  if (c != ' ' && is_unicode_space(c)) {
    return true;
  }
  return c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

void append_escape(std::string& out, char32_t c) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out += "\\u{" + digits + "}";
}

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const auto c = next_code_point(text, pos);
    if (!c) {
      out += kReplacementCharacter;
    } else if (is_invisible(*c) && *c != '\t' && *c != '\n' && *c != '\r') {
      append_escape(out, *c);
    } else {
      out += text.substr(start, pos - start);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    auto c = next_code_point(text, next);
    if (!c || !is_unicode_space(*c)) {
      break;
    }
    start = next;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t begin = end - 1;
    // Passes at most three continuation bytes, the most one sequence can hold.
    while (begin > start && (static_cast<uint8_t>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) {
      --begin;
    }
    size_t cursor = begin;
    auto c = next_code_point(text, cursor);
    // The sequence must reach exactly to end. In "a \x80" the step back lands on the space, which
    // decodes but stops one byte short, so the stray byte and the space before it stay.
    if (!c || cursor != end || !is_unicode_space(*c)) {
      break;
    }
    end = begin;
  }
  return text.substr(start, end - start);
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!next_code_point(text, pos)) {
      return false;
    }
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    const uint8_t lead = byte(pos);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++pos;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The narrowed second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and
      // values above 0x10FFFF (F4) without a check of the decoded value.
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // A byte that can start no sequence leaves length at 0 and counts as one bad byte. Otherwise
    // the byte that does not fit is left to be read as a new lead: E2 80 41 becomes one mark and
    // "A", ED A0 80 three marks.
    size_t taken = 1;
    while (length > 0 && taken < length && pos + taken < bytes.size()) {
      const uint8_t next = byte(pos + taken);
      const bool fits = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!fits) {
        break;
      }
      ++taken;
    }
    if (length > 0 && taken == length) {
      out.append(bytes.substr(pos, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += taken;
  }
  return out;
}

}  // namespace text

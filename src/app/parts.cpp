#include "parts.hpp"

#include <sodium/utils.h>

#include "address.hpp"
#include "text.hpp"

namespace app {

void wipe(std::string& text) {
  // Growing to the capacity never reallocates, so the zeroes land on every byte ever used.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

namespace {

// At most NOTICE_CHARS code points of valid UTF-8, the last one "…" when `text` was longer.
std::string cut_for_notice(std::string_view text) {
  size_t pos = 0;
  size_t count = 0;
  size_t last_fit = 0;  // where a cut leaving room for the ellipsis falls
  while (pos < text.size()) {
    text::next_code_point(text, pos);
    ++count;
    if (count == NOTICE_CHARS - 1) {
      last_fit = pos;
    }
    if (count > NOTICE_CHARS) {
      return std::string(text.substr(0, last_fit)) + "\u2026";
    }
  }
  return std::string(text);
}

}  // namespace

std::string notice_title(std::string_view text) { return cut_for_notice(address::shown(text)); }

std::string notice_body(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const auto c = text::next_code_point(text, pos);
    if (!c) {
      plain += "\uFFFD";
    } else if (text::is_unicode_space(*c)) {
      plain += ' ';
    } else if (!text::is_invisible(*c)) {
      plain += text.substr(start, pos - start);
    }
  }
  std::string out;
  for (const char c : cut_for_notice(plain)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

Onboard::~Onboard() {
  wipe(seed_input);
  wipe(seed_text);
}

}  // namespace app

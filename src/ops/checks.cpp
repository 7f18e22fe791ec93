/*
 * Checks what the user types and answers either a value ready for use or a sentence to show.
 * Seeds, keys and ids come out as exactly 32 bytes. Header lines go one at a time through
 * header_row; validate_headers then judges the rows together without repeating the per-row checks,
 * which have to come first. No state is kept between calls.
 */
#include "checks.hpp"

#include <algorithm>
#include <set>

#include "crypto.hpp"
#include "text.hpp"

namespace ops {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for an empty text, so callers check the length first.
bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The text may be a typed seed, so the working copies are wiped.
Key32 decode_hex32(std::string_view text) {
  // Both callers have already checked for 64 hex digits, which is why the decoded result is used
  // without a test.
  std::string lower = ascii_lower(text);
  auto bytes = crypto::unhex(lower);
  const Key32 out = to_array<32>(*bytes);
  sodium_memzero(lower.data(), lower.size());
  sodium_memzero(bytes->data(), bytes->size());
  return out;
}

bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Seeds are written down in groups and typed back with spaces or line breaks between them.
// The text may be a typed seed: the answer is reserved once, so no shorter copy is left behind.
std::string without_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    auto c = text::next_code_point(text, pos);
    // Bytes that do not decode are kept, so a damaged text reaches the parser instead of being
    // quietly shortened.
    if (!c || !text::is_unicode_space(*c)) {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

// Headers the client writes itself; a typed one would contradict it.
bool is_reserved(std::string_view key) {
  const std::string lower = ascii_lower(key);
  return lower == "accept" || lower == "subject" || lower == "reply-to" || lower == "in-reply-to";
}

}  // namespace

Outcome<Secret32> parse_seed(std::string_view typed) {
  // A working copy of a typed seed, wiped before it is freed whatever the outcome.
  struct Joined {
    std::string text;
    ~Joined() { sodium_memzero(text.data(), text.size()); }
  } joined{without_spaces(typed)};
  const std::string_view text = joined.text;
  // Base32 carries 5 bits a character, so 64 characters would hold 40 bytes: 64 hex digits cannot
  // be mistaken for a 32-byte seed in base32.
  if (text.size() == 64 && all_hex(text)) {
    Key32 decoded = decode_hex32(text);
    Secret32 seed(decoded);
    sodium_memzero(decoded.data(), decoded.size());
    return seed;
  }
  auto bytes = crypto::unb32(text);
  if (!bytes) {
    return tl::unexpected(explain(bytes.error()));
  }
  // The length is noted here but judged only after the wipe, so decoded bytes of the wrong length
  // are erased too.
  const bool whole = bytes->size() == 32;
  Secret32 seed(*bytes);
  sodium_memzero(bytes->data(), bytes->size());
  if (!whole) {
    return tl::unexpected(std::string("a seed is 32 bytes"));
  }
  return seed;
}

// Unlike a seed, a key has only its ends trimmed, and hex is not tried.
Outcome<Key32> parse_key(std::string_view typed) {
  auto bytes = crypto::unb32(text::trim(typed));
  if (!bytes) {
    return tl::unexpected(explain(bytes.error()));
  }
  if (bytes->size() != 32) {
    return tl::unexpected(std::string("keys are 32 bytes of base32"));
  }
  return to_array<32>(*bytes);
}

Outcome<Key32> hex32(std::string_view text) {
  if (text.size() != 64 || !all_hex(text)) {
    return tl::unexpected(std::string("message ids are 64 hex characters"));
  }
  return decode_hex32(text);
}

Outcome<std::optional<HeaderRow>> header_row(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) {
    return std::optional<HeaderRow>{};
  }
  // Only the first colon splits: "Link: a:b" gives the key Link and the value a:b.
  const size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) {
    return tl::unexpected(std::string("a header is `Key: value` \u2014 the colon is missing"));
  }
  const std::string_view key = text::trim(trimmed.substr(0, colon));
  const std::string_view value = trimmed.substr(colon + 1);
  if (is_reserved(key)) {
    return tl::unexpected(std::string(key) + " is attached by the client and cannot be set");
  }
  if (key.empty() || key.size() > 64 || !std::all_of(key.begin(), key.end(), is_key_character)) {
    return tl::unexpected(std::string("keys are 1-64 characters of letters, digits and dashes"));
  }
  // Looked for before the value is trimmed, so a line break right after the colon is refused as
  // well.
  if (value.find_first_of("\n\r") != std::string_view::npos) {
    return tl::unexpected(std::string("a value must stay on one line"));
  }
  return std::optional<HeaderRow>(HeaderRow{std::string(key), std::string(text::trim(value))});
}

Outcome<void> validate_headers(const std::vector<HeaderRow>& rows) {
  std::set<std::string> seen;
  size_t bytes = 0;
  for (const auto& [key, value] : rows) {
    if (!seen.insert(ascii_lower(key)).second) {
      return tl::unexpected(key + " is set twice");
    }
    // The row's length as a line: key, colon and space, value, line break. X-A with hello takes 3
    // + 2 + 5 + 1 = 11 bytes; a total of exactly 3584 still passes.
    bytes += key.size() + 2 + value.size() + 1;
  }
  if (bytes > USER_HEADER_BUDGET) {
    return tl::unexpected(std::string("the headers exceed the frontmatter budget"));
  }
  if (rows.size() > MAX_USER_HEADERS) {
    return tl::unexpected(std::string("too many headers"));
  }
  return {};
}

std::vector<std::string> reply_rows(const std::vector<HeaderRow>& pairs) {
  std::vector<std::string> out;
  for (const auto& [key, value] : pairs) {
    // Going back through header_row drops reserved names such as Subject, and malformed rows,
    // without an error; duplicates are not looked for.
    auto row = header_row(key + ": " + value);
    if (row && *row) {
      out.push_back((*row)->first + ": " + (*row)->second);
    }
  }
  return out;
}

std::string explain(Error error) { return error.text(); }

}  // namespace ops

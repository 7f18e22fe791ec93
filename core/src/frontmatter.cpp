#include <algorithm>

#include "crypto.hpp"
#include "message.hpp"
#include "text.hpp"

namespace message {
namespace {

constexpr std::string_view kDelimiter = "---";
constexpr std::string_view kOpening = "---\n";
constexpr size_t kMaxKeyLength = 64;

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

struct Block {
  std::vector<std::string_view> lines;  // between the delimiters
  std::string_view text;                // everything after the closing delimiter line
};

// The header lines of a block that opens, stays within the limits, and closes.
std::optional<Block> find_block(std::string_view body) {
  if (!body.starts_with(kOpening)) {
    return std::nullopt;
  }
  Block block;
  size_t bytes = 0;
  size_t pos = kOpening.size();
  while (true) {
    const size_t end = body.find('\n', pos);
    const std::string_view line = body.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (line == kDelimiter) {
      block.text = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
      return block;
    }
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    block.lines.push_back(line);
    bytes += line.size() + 1;
    // Past a limit the body is plain text whether or not a closing line follows, so a long
    // body without one is not scanned to its end.
    if (block.lines.size() > MAX_HEADERS || bytes > FRONTMATTER_BUDGET) {
      return std::nullopt;
    }
    pos = end + 1;
  }
}

std::optional<std::string> header_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyLength || !std::all_of(key.begin(), key.end(), is_key_char)) {
    return std::nullopt;
  }
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

}  // namespace

Bytes build_frontmatter(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view text) {
  // A text that opens like a block gets an empty one in front, so reading it back cannot
  // mistake its first lines for headers.
  if (headers.empty() && !text.starts_with(kOpening)) {
    return Bytes(text.begin(), text.end());
  }
  std::string out(kOpening);
  for (const auto& [key, value] : headers) {
    out.append(key).append(": ").append(value).push_back('\n');
  }
  out.append(kOpening).append(text);
  return Bytes(out.begin(), out.end());
}

Frontmatter parse_frontmatter(std::string_view body) {
  const auto plain = [&] { return Frontmatter{{}, std::string(body)}; };
  auto block = find_block(body);
  if (!block) {
    return plain();
  }
  Headers headers;
  for (const std::string_view line : block->lines) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return plain();
    }
    auto key = header_key(line.substr(0, colon));
    if (!key) {
      return plain();
    }
    headers.try_emplace(std::move(*key), text::trim(line.substr(colon + 1)));
  }
  return {std::move(headers), std::string(block->text)};
}

std::optional<Key32> accept_field(const Headers& headers) {
  const auto found = headers.find("accept");
  if (found == headers.end()) {
    return std::nullopt;
  }
  auto token = crypto::unb32(found->second);
  if (!token || token->size() != 32) {
    return std::nullopt;
  }
  return to_array<32>(*token);
}

}  // namespace message

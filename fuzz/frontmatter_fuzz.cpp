// message::parse_frontmatter and accept_field on any body, as the client reads a decrypted
// one: never crashes, the text is the end of the body, and a header block written back
// with build_frontmatter reads the same.
#include "client.hpp"
#include "fuzz_support.hpp"
#include "message.hpp"
#include "text.hpp"

namespace {

void check(std::string_view body) {
  const auto front = message::parse_frontmatter(body);
  fuzz::require(body.ends_with(front.text), "the message text is the end of the body");
  if (const auto token = message::accept_field(front.headers)) {
    fuzz::require(crypto::unb32(front.headers.at("accept")).value() == Bytes(token->begin(), token->end()),
                  "an accept token is the decoded header");
  }

  std::vector<std::pair<std::string, std::string>> rows(front.headers.begin(), front.headers.end());
  size_t block = 0;
  for (const auto& [key, value] : rows) {
    fuzz::require(!key.empty() && key.size() <= 64, "header keys are 1-64 characters");
    block += key.size() + 2 + value.size() + 1;
  }
  if (rows.size() <= message::MAX_HEADERS && block <= message::FRONTMATTER_BUDGET) {
    const Bytes rebuilt = message::build_frontmatter(rows, front.text);
    const auto again = message::parse_frontmatter(as_text(rebuilt));
    fuzz::require(again.headers == front.headers && again.text == front.text, "a block written back reads the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(fuzz::text_of(data, size));
  // What the client parses: the body decoded with invalid sequences replaced.
  const std::string decoded = client::lossy_utf8(fuzz::bytes_of(data, size));
  fuzz::require(text::is_valid_utf8(decoded), "lossy decoding gives UTF-8");
  check(decoded);
  return 0;
}

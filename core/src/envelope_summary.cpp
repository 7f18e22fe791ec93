/*
 * Turns an opened envelope into a Summary: the body is split into headers and text, and the
 * reply-to header is kept as a mere claim beside the signing key.
 */
#include "envelope_summary.hpp"

#include <utility>

#include "client.hpp"
#include "crypto.hpp"

namespace client {

Summary summarize(const message::Unsealed& opened) {
  auto front = message::parse_frontmatter(lossy_utf8(opened.body));
  Summary out;
  out.sender = opened.sender;
  if (auto claim = front.headers.find("reply-to"); claim != front.headers.end()) {
    out.claim = claim->second;
  }
  if (auto subject = front.headers.find("subject"); subject != front.headers.end()) {
    out.subject = subject->second;
  }
  // Moved out after claim and subject have been copied from it.
  out.headers = std::move(front.headers);
  out.text = std::move(front.text);
  out.at = opened.at;
  return out;
}

std::string sender_text(const std::optional<std::string>& proven, const Key32& key) {
  return proven ? *proven : "<" + crypto::b32(key).substr(0, 20) + "\u2026>";
}

}  // namespace client

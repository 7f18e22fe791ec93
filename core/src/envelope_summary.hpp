#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bytes.hpp"
#include "message.hpp"

namespace client {

// What the lists, the reader and the fetch read of an opened envelope, before its sender is
// resolved against the contacts: one reading, so that a row, the reader and the token a fetch
// files never disagree about a letter.
struct Summary {
  Key32 sender{};                    // the signing key
  std::optional<std::string> claim;  // the reply-to text, which the key may or may not prove
  std::string subject;
  message::Headers headers;  // every header, the three above included
  std::string text;          // the body after the headers
  uint64_t at = 0;           // the sender's time
};

// Malformed UTF-8 in the body reads as U+FFFD.
Summary summarize(const message::Unsealed& opened);

}  // namespace client

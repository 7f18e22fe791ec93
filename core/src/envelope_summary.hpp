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

// Who a row and the reader name as the sender: the address the signing key proves, else the
// start of the key itself.
std::string sender_text(const std::optional<std::string>& proven, const Key32& key);

// An envelope a fetch has just stored, as it read it when opening it.
struct StoredEnvelope {
  Key32 id{};
  int64_t received_at = 0;  // the server's time
  Summary summary;
  uint8_t tier = 0;  // as stored: 0 the inbox, 1 requests
};

}  // namespace client

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"

// Who signed an envelope, weighed against the contacts on record. A reply-to address is
// only a claim: anyone can write any name into it, so it is believed only when no contact
// holds that name under another key.
namespace senders {

struct KeyOnRecord {
  std::string address;  // short form
  Key32 identity{};

  bool operator==(const KeyOnRecord&) const = default;
};

// The contacts' current keys and the keys they retired, read once and reused for many
// envelopes.
struct KnownKeys {
  std::vector<KeyOnRecord> current;
  std::vector<KeyOnRecord> retired;

  bool operator==(const KnownKeys&) const = default;
};

// A reply-to address that was not believed.
struct RefusedClaim {
  std::string address;      // its short form
  bool on_record = false;   // a contact holds that name under another key

  bool operator==(const RefusedClaim&) const = default;
};

struct Sender {
  std::optional<std::string> address;  // who signed, when we can tell
  std::optional<RefusedClaim> refused;  // set when the reply-to names someone else

  bool operator==(const Sender&) const = default;
};

// `claimed` is the raw reply-to text; one that does not parse is ignored.
Sender identify(const KnownKeys& known, ByteView key, std::optional<std::string_view> claimed);

}  // namespace senders

#include "senders.hpp"

#include <sodium.h>

#include <algorithm>

#include "address.hpp"

namespace senders {
namespace {

// Constant time, so the time taken says nothing about which stored key came close.
bool same(const Key32& a, ByteView b) {
  return b.size() == a.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool holds(const std::vector<KeyOnRecord>& keys, std::string_view address, ByteView key) {
  bool found = false;
  for (const KeyOnRecord& entry : keys) {
    found = (entry.address == address && same(entry.identity, key)) || found;
  }
  return found;
}

bool named(const std::vector<KeyOnRecord>& keys, std::string_view address) {
  return std::any_of(keys.begin(), keys.end(), [&](const KeyOnRecord& entry) { return entry.address == address; });
}

std::optional<std::string> first_holder(const std::vector<KeyOnRecord>& keys, ByteView key) {
  std::optional<std::string> found;
  for (const KeyOnRecord& entry : keys) {
    if (same(entry.identity, key) && !found) {
      found = entry.address;
    }
  }
  return found;
}

}  // namespace

Sender identify(const KnownKeys& known, ByteView key, std::optional<std::string_view> claimed) {
  std::optional<Address> claim;
  if (claimed) {
    if (auto parsed = Address::parse(*claimed)) {
      claim = std::move(*parsed);
    }
  }
  Sender sender;
  const std::string claim_short = claim ? claim->short_form() : std::string();
  // Two contacts may share a key; the one the message names wins.
  if (claim && holds(known.current, claim_short, key)) {
    sender.address = claim_short;
    return sender;
  }
  sender.address = first_holder(known.current, key);
  if (!claim) {
    return sender;
  }
  const bool on_record = named(known.current, claim_short);
  const bool carries_key = claim->identity && same(*claim->identity, key);
  if (!sender.address && carries_key) {
    // A name nobody is on record under is trusted on first use; a contact's retired key
    // still proves its old mail.
    if (!on_record || holds(known.retired, claim_short, key)) {
      sender.address = claim_short;
      return sender;
    }
  }
  if (sender.address != claim_short) {
    sender.refused = RefusedClaim{claim_short, on_record};
  }
  return sender;
}

}  // namespace senders

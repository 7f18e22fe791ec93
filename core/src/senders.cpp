#include "senders.hpp"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include "address.hpp"
#include "name_skeleton.hpp"

namespace senders {
namespace {

// Constant time, so the time taken says nothing about which stored key came close.
bool same(const Key32& a, ByteView b) {
  return b.size() == a.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool same(const std::optional<Key32>& a, ByteView b) { return a && same(*a, b); }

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

bool own_key(const KnownKeys& known, ByteView key) {
  bool found = false;
  for (const Key32& entry : known.own_keys) {
    found = same(entry, key) || found;
  }
  return found;
}

int64_t milliseconds(int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
  return std::clamp<int64_t>(seconds, -kMax, kMax) * 1000;
}

// A retired key speaks for its owner only for mail the user's server had before the key was
// retired. The entry the claim names wins over others holding the same old key.
void weigh_retired(const KnownKeys& known, ByteView key, std::string_view claim, int64_t received_at, Sender& sender) {
  const int64_t received_ms = milliseconds(received_at);
  const RetiredOnRecord* valid = nullptr;
  const RetiredOnRecord* stale = nullptr;
  for (const RetiredOnRecord& entry : known.retired) {
    if (!same(entry.identity, key)) {
      continue;
    }
    const RetiredOnRecord*& slot = received_ms < entry.until ? valid : stale;
    if (slot == nullptr || entry.address == claim) {
      slot = &entry;
    }
  }
  if (valid != nullptr) {
    sender.address = valid->address;
  } else if (stale != nullptr) {
    sender.stale = StaleKey{stale->address, stale->until};
  }
}

// The name on record that `skeleton` reads like, other than `claim` itself.
const KeyOnRecord* look_alike(const KnownKeys& known, std::string_view claim, std::string_view skeleton) {
  if (known.own && known.own->address != claim && known.own->skeleton == skeleton) {
    return &*known.own;
  }
  for (const KeyOnRecord& entry : known.current) {
    if (entry.address != claim && entry.skeleton == skeleton) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

KeyOnRecord on_record(std::string address, std::optional<Key32> identity) {
  std::string skeleton = names::skeleton(address);
  return KeyOnRecord{std::move(address), identity, std::move(skeleton)};
}

Sender identify(const KnownKeys& known, ByteView key, std::optional<std::string_view> claimed, int64_t received_at) {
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
  if (!sender.address) {
    weigh_retired(known, key, claim_short, received_at, sender);
  }
  if (!sender.address && known.own && own_key(known, key)) {
    sender.address = known.own->address;
  }
  if (!claim || sender.address == claim_short) {
    return sender;
  }
  const std::string skeleton = names::skeleton(claim_short);
  // The signer's own name written another way (a host in capitals, say) is no claim on
  // anybody else.
  if (sender.address && names::skeleton(*sender.address) == skeleton) {
    return sender;
  }
  const bool own_name = known.own && known.own->address == claim_short;
  const bool on_record = named(known.current, claim_short);
  const KeyOnRecord* like = look_alike(known, claim_short, skeleton);
  const bool carries_key = claim->identity && same(*claim->identity, key);
  if (!sender.address && !sender.stale && carries_key && !on_record && !own_name && like == nullptr) {
    // A name nobody on record reads like is trusted on first use.
    sender.address = claim_short;
    return sender;
  }
  RefusedClaim refused{claim_short, RefusedClaim::Why::NotProven, {}, false};
  if (own_name) {
    refused.why = RefusedClaim::Why::LooksLike;
    refused.like = known.own->address;
    refused.like_own = true;
  } else if (on_record) {
    refused.why = RefusedClaim::Why::KeyOnRecord;
  } else if (like != nullptr) {
    refused.why = RefusedClaim::Why::LooksLike;
    refused.like = like->address;
    refused.like_own = known.own && like == &*known.own;
  }
  sender.refused = std::move(refused);
  return sender;
}

}  // namespace senders

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"

// Who signed an envelope, weighed against the contacts on record. A reply-to address is
// only a claim: anyone can write any name into it, so it is believed only when nobody on
// record (a contact, or the user) has a name that reads the same under another key or in
// other bytes.
namespace senders {

struct KeyOnRecord {
  std::string address;            // short form
  std::optional<Key32> identity;  // none when the stored key is damaged: the name stays taken
  std::string skeleton;           // names::skeleton(address), worked out once

  bool operator==(const KeyOnRecord&) const = default;
};

KeyOnRecord on_record(std::string address, std::optional<Key32> identity);

struct RetiredOnRecord {
  std::string address;
  Key32 identity{};
  int64_t until = 0;  // milliseconds since the Unix epoch

  bool operator==(const RetiredOnRecord&) const = default;
};

// The contacts' current keys and the keys they retired, read once and reused for many
// envelopes, with the user's own address and keys.
struct KnownKeys {
  std::vector<KeyOnRecord> current;
  std::vector<RetiredOnRecord> retired;
  std::optional<KeyOnRecord> own;  // the account's short form, once registered
  std::vector<Key32> own_keys;     // every identity of the account's chain

  bool operator==(const KnownKeys&) const = default;
};

// A reply-to address that was not believed.
struct RefusedClaim {
  enum class Why : uint8_t {
    NotProven,    // nobody holds that name, and the signature does not prove it
    KeyOnRecord,  // a contact holds that name under another key
    LooksLike,    // it reads like `like`, a contact's name or the user's own
  };
  std::string address;  // its short form, as written
  Why why = Why::NotProven;
  std::string like;       // LooksLike only
  bool like_own = false;  // `like` is the user's own address

  bool operator==(const RefusedClaim&) const = default;
};

// A key a contact retired, used for mail that reached the user's server after it was retired:
// whoever holds the old key now (it may have leaked) cannot speak for the contact.
struct StaleKey {
  std::string address;
  int64_t until = 0;  // milliseconds since the Unix epoch

  bool operator==(const StaleKey&) const = default;
};

struct Sender {
  std::optional<std::string> address;   // who signed, when we can tell
  std::optional<RefusedClaim> refused;  // set when the reply-to names someone else
  std::optional<StaleKey> stale;        // set when a retired key signed after its retirement

  bool operator==(const Sender&) const = default;
};

// `claimed` is the raw reply-to text; one that does not parse is ignored. `received_at` is
// when the user's server received the envelope (whole seconds): the envelope's own date is
// the signer's to choose, so only the server's time says whether a retired key still spoke
// for its owner.
Sender identify(const KnownKeys& known, ByteView key, std::optional<std::string_view> claimed, int64_t received_at);

}  // namespace senders

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "store.hpp"

// A backup of the local records the seed cannot restore (server pins, contacts and their
// retired keys, received and sent envelopes) as one text: a small JSON container around a
// bundle encrypted under a key derived from the master seed, so only the same seed opens it.
namespace backup {

inline constexpr uint8_t EXPORT_VERSION = 2;
inline constexpr size_t NONCE_BYTES = 12;
using Nonce = std::array<uint8_t, NONCE_BYTES>;

// The bundle's rows carry their text forms (base32 keys, hexadecimal ids, base64
// envelopes): reading only checks JSON types, and the merge decides what decodes.
struct HistoryEntry {
  std::string key;    // base32
  int64_t until = 0;  // milliseconds since the Unix epoch

  bool operator==(const HistoryEntry&) const = default;
};

struct ContactExport {
  std::string key;  // base32
  bool verified = false;
  std::vector<HistoryEntry> history;  // oldest first; written only when not empty

  bool operator==(const ContactExport&) const = default;
};

struct InboxRow {
  std::string id;  // 64 lowercase hexadecimal digits
  int64_t received_at = 0;
  std::string envelope;  // base64
  uint8_t tier = 0;      // 0 main inbox, 1 requests
  bool kept_on_server = false;

  bool operator==(const InboxRow&) const = default;
};

struct SentRow {
  std::string id;
  std::string recipient;  // empty when none is stored
  int64_t sent_at = 0;
  std::string envelope;

  bool operator==(const SentRow&) const = default;
};

// The encrypted part. Members keep the order they are written or read in.
struct Bundle {
  std::vector<std::pair<std::string, std::string>> servers;     // server key text -> base32 key
  std::vector<std::pair<std::string, ContactExport>> contacts;  // short address -> contact
  std::vector<InboxRow> inbox;                                  // main inbox, then requests
  std::vector<SentRow> sent;

  bool operator==(const Bundle&) const = default;
};

// The outer, readable part of a backup text.
struct Container {
  uint8_t version = EXPORT_VERSION;
  int64_t exported_at = 0;  // milliseconds since the Unix epoch, whole seconds
  std::string nonce;        // base64
  std::string ciphertext;   // base64, tag included

  bool operator==(const Container&) const = default;
};

struct Sealed {
  Nonce nonce{};
  Bytes ciphertext;  // ends with the 16-byte tag
};

// What an import changed, and what it had to leave alone.
struct ImportSummary {
  uint64_t servers = 0;
  uint64_t servers_conflicted = 0;
  uint64_t contacts = 0;
  uint64_t contacts_conflicted = 0;
  uint64_t messages = 0;
  uint64_t malformed = 0;

  bool operator==(const ImportSummary&) const = default;
  std::string text() const;
};

Secret32 export_key(const Secret32& master_seed);
// ChaCha20-Poly1305 under a fresh random nonce, no associated data.
Sealed seal(const Secret32& key, ByteView plaintext);
InboxRow inbox_row(const Stored& stored, uint8_t tier);

std::string hex(ByteView bytes);
// Either case; nothing for an odd length or a pair that is not two hexadecimal digits.
std::optional<Bytes> unhex(std::string_view text);

[[nodiscard]] Result<std::string> export_text(Store& store, const Secret32& master_seed);
// Adds what the store lacks and never overwrites what it has. A store failure ends the
// import with that error, keeping whatever was merged before it.
[[nodiscard]] Result<ImportSummary> import_text(Store& store, const Secret32& master_seed, std::string_view text);

namespace detail {

// The seams tests use to reproduce a backup made at a known time with a known nonce.
Sealed seal_with_nonce(const Secret32& key, const Nonce& nonce, ByteView plaintext);
[[nodiscard]] Result<std::string> export_text_with(Store& store, const Secret32& master_seed, int64_t exported_at,
                                                   const Nonce& nonce);

}  // namespace detail
}  // namespace backup

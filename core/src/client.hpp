#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account.hpp"
#include "address.hpp"
#include "envelope_summary.hpp"
#include "error.hpp"
#include "store.hpp"
#include "transport.hpp"

// The client side of the five server operations. Every function opens its own session,
// closes it before it returns, and never holds the store's lock across a network call. The
// `timeout` of each is the user's time-out for the whole call (tcp::Call).

namespace tcp {
class Call;
}

// An open channel to one server, checked against its pin.
struct Session {
  std::unique_ptr<Transport> transport;
  bool unpinned = false;  // no key was pinned for the server when we connected
  Key32 server_key{};     // the static key the server presented

  void close();
};

enum class Trust { Learned, LearnedUnpinned, Rotated, Known };

struct Outgoing {
  Bytes body;
  Address to;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> subject;
  std::optional<std::string> in_reply_to;
  bool no_reply_to = false;
  bool no_padding = false;
};

struct SendReport {
  std::optional<std::string> note;
  Key32 id{};
  uint64_t size = 0;
  bool token_attached = false;
  Trust trust = Trust::Known;
};

struct FetchOptions {
  std::optional<std::string> dial;
  uint64_t timeout = 30;
  std::shared_ptr<std::atomic<bool>> cancel;
  bool keep = false;
  bool rewind = false;
  // Told of each batch once it is stored, before it is acknowledged, on the fetching thread:
  // what was read of every envelope, so that nothing needs opening again to list it.
  std::function<void(const std::vector<client::StoredEnvelope>&)> on_stored;
};

struct Rejected {
  std::string reason;
  Key32 id{};

  bool operator==(const Rejected&) const = default;
};

struct Fetched {
  std::vector<Rejected> rejected;
  uint32_t fetched = 0;
  uint32_t stored = 0;
  std::vector<Key32> stored_ids;  // in the order stored
  bool acknowledged = false;
  bool cancelled = false;
};

struct Description {
  std::string from;
  std::optional<senders::RefusedClaim> claim;  // a reply-to naming someone the key does not prove
  std::optional<senders::StaleKey> stale;      // signed with a key its owner had retired
  std::optional<std::string> signer;           // who the key proves, when anyone
  std::string subject;
  std::map<std::string, std::string> headers;
  std::string body;
  Key32 sender{};
  uint64_t at = 0;
};

struct Resolved {
  Key32 key{};
  std::vector<RotationCert> certificates;  // oldest first
};

// One envelope of a fetch batch as the server sent it.
struct FetchEntry {
  Key32 id{};
  uint64_t time = 0;
  uint8_t tier = 0;
  Bytes envelope;
};

// A fetch payload as read: the entries in order up to the first fault, and that fault.
// Entries read before a fault are kept, since the client handles them before it gives up.
struct FetchBatch {
  uint16_t count = 0;               // entries the server announced
  std::vector<FetchEntry> entries;  // those read, in order
  std::optional<Error> error;       // a short entry, or bytes after the last one
};

struct Rotation {
  Key32 new_key{};
  RotationCert::Encoded certificate{};
};

namespace client {

// Operation codes of the server protocol.
enum Op : uint8_t { AUTHENTICATE = 0, RESOLVE = 1, DELIVER = 2, FETCH = 3, DELETE = 4, REGISTER = 5 };

// A short field: one length byte and the bytes; 256 bytes or more cannot be written.
[[nodiscard]] Status put_short(Bytes& out, ByteView field);
// The first two payload bytes as a number, 0 when the payload is shorter.
uint16_t number_of(ByteView payload);
// Bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(ByteView bytes);

// Request bodies, built exactly as the server reads them.
[[nodiscard]] Result<Bytes> authenticate_body(std::string_view username, const Identity& identity,
                                              const Key32& handshake_hash, const TokenSet& tokens);
[[nodiscard]] Result<Bytes> resolve_body(std::string_view username);
// Operation 5: a registration (no certificate) or a rotation (the certificate from the
// current key to `identity`).
[[nodiscard]] Result<Bytes> registration_body(const Key32& server_static, std::string_view username,
                                              const Identity& identity, std::string_view invite,
                                              const RotationCert* certificate);
Bytes deliver_body(const std::optional<Key32>& mac, ByteView envelope);
Bytes fetch_body(const Cursor& after);
Bytes delete_body(const std::vector<Key32>& ids);
// HMAC with the recipient's token over "raruzure/1 mac" and the message id.
Key32 delivery_mac(const Key32& token, const Key32& id);

// Response readers.
[[nodiscard]] Result<Resolved> parse_resolved(ByteView payload);
[[nodiscard]] Result<FetchEntry> read_fetch_entry(Reader& reader);
// Fails only when the payload is too short for the count. An empty batch ends a fetch, so
// nothing after its count is read.
[[nodiscard]] Result<FetchBatch> read_fetch_batch(ByteView payload);

[[nodiscard]] Result<Session> connect(Store& store, const Address& address, bool require_pin, tcp::Call& call);
// A call of its own, starting now.
[[nodiscard]] Result<Session> connect(Store& store, const Address& address, bool require_pin, uint64_t timeout);
[[nodiscard]] Result<uint16_t> authenticate(Transport& transport, std::string_view username, const Account& account,
                                            Store& store);
[[nodiscard]] Result<std::optional<uint16_t>> push_tokens(Store& store, const Account& account,
                                                          const std::optional<std::string>& dial, uint64_t timeout);

[[nodiscard]] Status register_name(Store& store, const Address& address, const Account& account,
                                   const std::optional<std::string>& invite, uint64_t timeout);
[[nodiscard]] Result<Resolved> resolve(Transport& transport, std::string_view username);
[[nodiscard]] Result<uint32_t> restore(Store& store, const Secret32& seed, const Address& address, uint64_t timeout);

// A contact's key on record is never overwritten unchecked. Rotated and KeyChanged come out
// of trust_key, and out of send to a self-certifying address whose key differs from the
// record: there the recipient's server must bind the name to the address's key now, and a
// rotation chain must lead to it from the recorded key. Sending to a plain address that is
// on record uses the recorded key without any lookup.
[[nodiscard]] Result<SendReport> send(Store& store, const Account& account, const Outgoing& outgoing, uint64_t timeout);
[[nodiscard]] Result<std::pair<Key32, Trust>> trust_key(Store& store, Transport& transport, const Address& address);
bool walk_chain(std::string_view user, const Key32& known, const Key32& offered,
                const std::vector<RotationCert>& certificates);
// The keys a valid chain passes from `known` to `offered`: `known` first, `offered` left out;
// nothing when walk_chain would refuse it.
std::optional<std::vector<Key32>> chain_keys(std::string_view user, const Key32& known, const Key32& offered,
                                             const std::vector<RotationCert>& certificates);
// The contacts, their retired keys and the user's own address and keys, for senders::identify.
[[nodiscard]] Result<senders::KnownKeys> known_keys(Store& store, const Account& account);

[[nodiscard]] Result<Fetched> fetch_with(Store& store, const Account& account, const FetchOptions& options);
[[nodiscard]] Result<uint16_t> delete_ids(Transport& transport, const std::vector<Key32>& ids);
[[nodiscard]] Result<uint16_t> delete_remote(Store& store, const Account& account, const std::vector<Key32>& ids,
                                             const std::optional<std::string>& dial, uint64_t timeout);
[[nodiscard]] Result<Description> describe(Store& store, const Account& account, const Stored& stored);
// The same with the contacts read once for many messages (known_keys).
[[nodiscard]] Result<Description> describe(const senders::KnownKeys& known, const Account& account,
                                           const Stored& stored);

[[nodiscard]] Result<Rotation> rotate(Store& store, const Account& account, const std::optional<std::string>& dial,
                                      uint64_t timeout);

}  // namespace client

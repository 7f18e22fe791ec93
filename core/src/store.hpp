#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account.hpp"
#include "address.hpp"
#include "bytes.hpp"
#include "error.hpp"
#include "senders.hpp"

namespace sqlite {
class Db;
}

namespace store {

// The schema this build reads and writes; kept in the file's user_version.
inline constexpr int32_t SCHEMA_VERSION = 3;

// Whole seconds since the Unix epoch; a clock set before 1970 reads as 0.
uint64_t now();

}  // namespace store

// One message as read back from the inbox or the sent folder.
struct Stored {
  Key32 id{};
  Bytes envelope;
  int64_t at = 0;                        // the server's time for received mail, the sending time for sent mail
  std::optional<std::string> recipient;  // sent mail only
  bool kept = false;                     // a copy is still kept on the server (received mail only)

  bool operator==(const Stored&) const = default;
};

// A message row without its envelope: what a list needs to tell rows apart and order them.
struct MailHead {
  Key32 id{};
  int64_t at = 0;
  std::optional<std::string> recipient;
  bool kept = false;

  bool operator==(const MailHead&) const = default;
};

// Where the stored mail stands: `changes` counts every message stored or deleted in this file,
// by any program, so equal marks mean the same messages; `file` is drawn once per file.
struct MailMark {
  std::string file;
  int64_t changes = 0;

  bool operator==(const MailMark&) const = default;
};

struct Cursor {
  int64_t time = 0;
  Key32 id{};

  bool operator==(const Cursor&) const = default;
};

struct ServerPin {
  std::string host;  // with ":port" unless the port is the default
  Key32 key{};

  bool operator==(const ServerPin&) const = default;
};

struct Contact {
  Key32 identity{};
  bool verified = false;

  bool operator==(const Contact&) const = default;
};

struct ContactRow {
  std::string address;
  Key32 identity{};
  bool verified = false;
  std::optional<int64_t> active;  // absent when never accepted; 1 accepted, 0 blocked

  bool operator==(const ContactRow&) const = default;
};

struct RetiredKey {
  Key32 identity{};
  int64_t until = 0;  // milliseconds since the Unix epoch

  bool operator==(const RetiredKey&) const = default;
};

// An accept token a correspondent attached, with the name it is filed under and the key that
// signed it.
struct FiledToken {
  std::string address;
  Key32 token{};
  Key32 signer{};

  bool operator==(const FiledToken&) const = default;
};

// One fetched message as a fetch stores it, with the accept token its sender attached when
// the sender is known by address.
struct Received {
  Key32 id{};
  Bytes envelope;
  int64_t received_at = 0;
  uint8_t tier = 0;
  bool kept = false;
  std::optional<FiledToken> token;
};

struct TokenSet {
  bool sync_ok = true;  // false: keep the server's set instead of replacing it
  std::vector<Key32> tokens;

  bool operator==(const TokenSet&) const = default;
};

// Everything the client keeps between runs, in one SQLite file. Every call reads or writes
// the database; nothing is cached. One lock serialises the connection: it is taken for each
// statement, so the two writes of delete_local and accept may interleave with other calls,
// and a failed second write leaves the first one done. store_inbox writes its two in one
// transaction.
class Store {
 public:
  // Opens or creates the file (URI names allowed) and brings its schema up to date.
  [[nodiscard]] static Result<std::shared_ptr<Store>> open(const std::string& path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  Store(Store&&) = delete;
  Store& operator=(Store&&) = delete;
  ~Store();

  [[nodiscard]] Status set_account(const Address& address);
  [[nodiscard]] Result<std::optional<Address>> account();
  [[nodiscard]] Result<uint32_t> rotations();
  [[nodiscard]] Status set_rotations(uint32_t n);
  [[nodiscard]] Result<Cursor> cursor();
  [[nodiscard]] Status set_cursor(int64_t time, const Key32& id);
  [[nodiscard]] Status set_sync_ok(bool ok);

  [[nodiscard]] Status pin_server(std::string_view host, uint16_t port, const Key32& key);
  [[nodiscard]] Result<std::optional<Key32>> server_pin(std::string_view host, uint16_t port);
  [[nodiscard]] Status unpin_server(std::string_view host, uint16_t port);
  [[nodiscard]] Result<std::vector<ServerPin>> pins();

  [[nodiscard]] Result<std::optional<Contact>> contact(std::string_view address);
  // Recording another key for a name drops the tokens filed under it by any key but the new
  // one and those it retired.
  [[nodiscard]] Status save_contact(std::string_view address, const Key32& identity, bool verified);
  [[nodiscard]] Result<std::vector<ContactRow>> contact_rows();
  [[nodiscard]] Result<std::vector<RetiredKey>> history(std::string_view address);
  [[nodiscard]] Status save_history(std::string_view address, const Key32& identity, int64_t until);
  // Who signed with `key`, for mail the user's server received at `received_at` (seconds): a
  // contact on record, else `claimed` when it carries that key and nobody on record has a name
  // that reads like it (senders::identify). The user's own keys are not known here.
  [[nodiscard]] Result<std::optional<std::string>> address_of(ByteView key, std::optional<std::string_view> claimed,
                                                              int64_t received_at);
  [[nodiscard]] Result<senders::Sender> sender_of(ByteView key, std::optional<std::string_view> claimed,
                                                  int64_t received_at);
  // Every contact's current and retired keys and the user's own address, for checking many
  // senders with one read; the caller adds the account's keys (`own_keys`).
  [[nodiscard]] Result<senders::KnownKeys> known_keys();

  [[nodiscard]] Status accept(std::string_view address, const Key32& identity);
  [[nodiscard]] Result<bool> block(std::string_view address);
  [[nodiscard]] Result<TokenSet> token_set(const Account& account);
  [[nodiscard]] Status save_token(const FiledToken& filed);
  [[nodiscard]] Result<std::optional<Key32>> token_of(std::string_view address);
  // The identity frozen when `address` was accepted, while the acceptance is active; a
  // stored value that is not 32 bytes counts as none.
  [[nodiscard]] Result<std::optional<Key32>> accepted_identity(std::string_view address);
  // The identities of every active acceptance, oldest first; stored values that are not 32
  // bytes are left out.
  [[nodiscard]] Result<std::vector<Key32>> accepted_identities();

  [[nodiscard]] Status store_inbox(const Key32& id, ByteView envelope, int64_t received_at, uint8_t tier, bool kept);
  // Stores every message of a fetched batch, its seen row and its sender's token, in one
  // transaction: all of it or none, with one durable commit for the batch.
  [[nodiscard]] Status store_received(const std::vector<Received>& batch);
  [[nodiscard]] Status store_sent(const Key32& id, std::string_view recipient, ByteView envelope, int64_t sent_at);
  // "all", "requests", "sent", and anything else for the main inbox.
  [[nodiscard]] Result<std::vector<Stored>> mail(std::string_view folder);
  // mail() without the envelopes, in the same order.
  [[nodiscard]] Result<std::vector<MailHead>> mail_heads(std::string_view folder);
  // Changes whenever the file's content may have: a write through this store, or a commit by
  // another connection (the command line beside the window).
  [[nodiscard]] Result<std::pair<int64_t, int64_t>> change_mark();
  // The file's count of messages stored and deleted, by any program (see MailMark).
  [[nodiscard]] Result<MailMark> mail_mark();
  // One message of the folder by its id (the folder texts as for mail()).
  [[nodiscard]] Result<std::optional<Stored>> message(std::string_view folder, const Key32& id);
  [[nodiscard]] Result<bool> seen(const Key32& id);
  [[nodiscard]] Result<bool> stored(std::string_view folder, const Key32& id);
  // Also empties the write-ahead log, so no copy of the envelope stays on disk; a log another
  // connection is reading is left for later without failing the delete.
  [[nodiscard]] Status delete_local(std::string_view folder, const Key32& id);

 private:
  explicit Store(std::unique_ptr<sqlite::Db> db);
  [[nodiscard]] static Result<std::shared_ptr<Store>> init(sqlite::Db db);

  // Runs `use` on the connection with the lock held.
  template <class Use>
  auto locked(Use&& use);

  std::mutex mutex_;
  std::unique_ptr<sqlite::Db> db_;
};

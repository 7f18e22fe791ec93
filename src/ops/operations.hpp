#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account.hpp"
#include "checks.hpp"
#include "local_files.hpp"
#include "row_id.hpp"
#include "shared_text.hpp"
#include "store.hpp"

// The seam between the window and the core: plain values in, records or one line of status
// text out. Every function builds what it needs (the account of the current rotation) and
// drops it, wiping its keys, before it returns.
namespace ops {

class MailIndex;

enum class Folder : uint8_t { Inbox, Requests, Sent, Drafts };

// The folder's name in the store; drafts never reach the store.
std::string_view store_name(Folder folder);

struct Row {
  RowId id;
  // Shared: a sender's text is the same in thousands of rows, and a subject the same in the
  // mail index and in every copy of the lists.
  SharedText from;
  SharedText subject;
  int64_t at = 0;
  bool unread = false;
  // What a search looks in besides the sender: the folded words of subject and body, each
  // once, made once per envelope (see search.hpp). Shared, so a copied row does not copy it.
  // None when the index file keeps it: such rows are searched through MailIndex::search.
  std::shared_ptr<const std::string> text = nullptr;
  int64_t received_at = 0;  // the server's time (sent mail: the sending time), which orders the rows

  // Texts by content, and only when both rows hold theirs: rows of the plain reload and of
  // the index hold equal texts in different places, or in the index file alone.
  bool operator==(const Row& other) const {
    return id == other.id && from == other.from && subject == other.subject && at == other.at &&
           unread == other.unread && received_at == other.received_at &&
           (text == other.text || !text || !other.text || *text == *other.text);
  }
};

// What a mail list row shows of a Row: the subject (or "(no subject)") and the sender with
// what is invisible in them spelled out (text::shown, address::shown), and the time. Two
// different senders never show alike.
struct ShownRow {
  std::string title;
  std::string sender;
  std::string time;

  bool operator==(const ShownRow&) const = default;
};
ShownRow shown_row(const Row& row);

struct Who {
  std::string address;
  std::string key;
  std::string fingerprint;
  uint32_t rotations = 0;

  bool operator==(const Who&) const = default;
};

struct Contact {
  std::string address;
  std::string key;
  std::string fingerprint;
  bool verified = false;
  std::optional<bool> accepted;  // absent: never accepted or blocked

  bool operator==(const Contact&) const = default;
};

struct Lists {
  std::vector<Row> inbox;
  std::vector<Row> requests;
  std::vector<Row> sent;
  // False when a budget left some envelopes unopened: their rows are missing, the newest
  // rows come first, and the next reload goes on where this one stopped.
  bool complete = true;
  // While incomplete: how many stored envelopes the lists hold so far (read from the index,
  // or opened once and indexed), of how many.
  size_t indexed = 0;
  size_t stored = 0;
  // Rows whose words the index file's search index lacks yet: MailIndex::index_words adds them.
  bool words_pending = false;

  // The rows, not the progress towards them.
  bool operator==(const Lists& other) const {
    return inbox == other.inbox && requests == other.requests && sent == other.sent && complete == other.complete;
  }
};

struct Snapshot {
  Lists lists;
  // Loaded through a MailIndex that saw no change since it last gave the lists: `lists` is
  // left empty and the rows already held stand.
  bool lists_kept = false;
  std::vector<Contact> contacts;
  std::vector<ServerPin> pins;
  Who who;
};

struct OpenedMsg {
  std::string id;
  std::string from;
  std::string subject;
  std::string body;
  std::string key;
  std::vector<HeaderRow> headers;  // all but accept, reply-to and subject, in key order
  std::optional<std::string> reply_to;
  // Set when reply_to names someone the signing key does not prove, or when the key is one
  // its owner had retired before the mail arrived: the line the reader shows under the
  // sender. Accept and Block refuse to act on such a message.
  std::optional<std::string> doubt;
  uint64_t at = 0;
  bool kept = false;
};

struct ImportedContact {
  std::string address;
  std::string key;
  bool replaced = false;  // a different key was on record under that address
};

// "claims to be {address}, …": what the reader says of a reply-to that was not believed.
std::string claim_line(const senders::RefusedClaim& claim);
// "signed with a key {address} retired on {date}": mail signed with a retired key that reached
// the user's server after its retirement.
std::string stale_line(const senders::StaleKey& stale);
// "imported {address} (verified)", and what it replaced.
std::string imported_text(const ImportedContact& imported);

// "indexing 340,000 of 1,000,000": how far the opening of a mailbox not yet indexed has come.
std::string indexing_text(size_t indexed, size_t stored);

std::string b32_hex(ByteView bytes);
[[nodiscard]] Outcome<Account> build_account(Store& store, const Secret32& seed);

std::vector<Row> rows(Store& store, const Account& account, Folder folder, const ReadSet& read);
[[nodiscard]] Outcome<Lists> lists(Store& store, const Secret32& seed, const ReadSet& read);
// With an index, the lists come from it (kept between reloads); without, they are read whole.
// `opens` bounds how many envelopes the index opens for it.
[[nodiscard]] Outcome<Snapshot> snapshot(Store& store, const Secret32& seed, const ReadSet& read,
                                         MailIndex* index = nullptr, size_t opens = SIZE_MAX);
[[nodiscard]] Outcome<OpenedMsg> open(Store& store, const Secret32& seed, std::string_view id, Folder folder);

[[nodiscard]] Outcome<void> register_name(Store& store, const Address& address, const Secret32& seed,
                                          const std::optional<std::string>& invite, uint64_t timeout);
[[nodiscard]] Outcome<std::optional<Key32>> learn_key(Store& store, const Address& address, uint64_t timeout);
[[nodiscard]] Outcome<std::string> send(Store& store, const Secret32& seed, std::string_view to,
                                        const std::string& subject, const std::string& body,
                                        const std::optional<std::string>& in_reply_to,
                                        const std::vector<HeaderRow>& rows, uint64_t timeout);
// What a fetch did: its status text, and the ids (hex) of the envelopes it stored.
struct FetchReport {
  std::string text;
  std::vector<std::string> stored;
};
// With an index, what the fetch stores is indexed as it goes.
[[nodiscard]] Outcome<FetchReport> fetch_report(Store& store, const Secret32& seed,
                                                std::shared_ptr<std::atomic<bool>> cancel, uint64_t timeout,
                                                MailIndex* index = nullptr);
[[nodiscard]] Outcome<std::string> fetch(Store& store, const Secret32& seed, std::shared_ptr<std::atomic<bool>> cancel,
                                         uint64_t timeout, MailIndex* index = nullptr);
// With an index, the message leaves it at once.
[[nodiscard]] Outcome<void> delete_message(Store& store, const Secret32& seed, std::string_view id, bool everywhere,
                                           Folder folder, uint64_t timeout, MailIndex* index = nullptr);
// Accepts `address` under `key`, records them as an unverified contact when no contact is on
// record under that address, and hands the server the new token set.
[[nodiscard]] Outcome<void> accept_contact(Store& store, const Secret32& seed, const std::string& address,
                                           const Key32& key, uint64_t timeout);
// "accepted {address}: …": what accepting does, said the same by the window and the command line.
std::string accepted_text(const std::string& address);
// "blocked {address}", or "{address} was not blocked" when no acceptance was withdrawn.
std::string blocked_text(const std::string& address, bool withdrawn);
[[nodiscard]] Outcome<bool> block_contact(Store& store, const Secret32& seed, const std::string& address,
                                          uint64_t timeout);
[[nodiscard]] Outcome<ImportedContact> import_contact(Store& store, std::string_view text);
[[nodiscard]] Outcome<std::pair<uint32_t, std::string>> rotate(Store& store, const Secret32& seed, uint64_t timeout);
[[nodiscard]] Outcome<void> unpin(Store& store, std::string_view server);
// Writes the backup into `data_dir` under a name of its own; answers the path and the text.
[[nodiscard]] Outcome<std::pair<std::string, std::string>> export_backup(Store& store, const Secret32& seed,
                                                                         const std::string& data_dir);
// Writes the backup to exactly `path` (replaced whole, mode 0600); answers the text.
[[nodiscard]] Outcome<std::string> export_backup_to(Store& store, const Secret32& seed, const std::string& path);
// "tessary-backup-{year}-{month}-{day}.brolk", the UTC date of `now_seconds`: the name the
// file chooser offers.
std::string backup_file_name(uint64_t now_seconds);
[[nodiscard]] Outcome<std::string> import_backup(Store& store, const Secret32& seed, std::string_view text);

}  // namespace ops

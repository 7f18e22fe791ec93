#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crypto.hpp"
#include "envelope_summary.hpp"
#include "index_file.hpp"
#include "operations.hpp"
#include "placing.hpp"
#include "search.hpp"
#include "senders.hpp"

namespace ops {

// The mail lists kept between reloads. Envelopes never change once stored, so each one is
// opened once, not on every reload; senders are resolved again only when the contacts change,
// and placed in Inbox or Requests again on every build (the accepted keys are read each time);
// and nothing is read when neither the store nor the read marks changed since the last call.
// The rows are exactly those of ops::lists on the same store. Safe to use from any thread.
//
// With a file, what was opened is kept on disk too (IndexFile), so a new process opens only
// what arrived since: builds read the file newest first as the store's ids need it, open what
// it lacks and, once they have seen every id, drop what the store no longer holds. The file
// is a cache; when it cannot be written the lists are still built, from memory alone.
class MailIndex {
 public:
  MailIndex() = default;
  explicit MailIndex(std::filesystem::path file) : file_path_(std::move(file)) {}

  // The lists, or nothing when they cannot have changed since the last call. Nothing too when
  // another thread is building them: the window thread never waits on a snapshot load, whose
  // result brings the lists anyway. At most `opens` envelopes not seen before are opened, the
  // newest first; lists left incomplete by it say so, and the next call goes on.
  [[nodiscard]] Outcome<std::optional<Lists>> reload(Store& store, const Secret32& seed, const ReadSet& read,
                                                     size_t opens = SIZE_MAX);
  // As reload, but waits for another thread's build.
  [[nodiscard]] Outcome<std::optional<Lists>> reload_waiting(Store& store, const Secret32& seed, const ReadSet& read,
                                                             size_t opens = SIZE_MAX);
  // The caller marked `read` in the rows it holds itself: that alone is no change to reload
  // for. Skipped when another thread is building (the next reload then rebuilds).
  void noted_read(const ReadSet& read);
  // The lists, whether they changed or not.
  [[nodiscard]] Outcome<Lists> lists(Store& store, const Secret32& seed, const ReadSet& read);
  // Takes what a fetch opened and just stored in `store` (received mail), so that no list
  // opens it again. Safe from the fetching thread: it waits for a build under way.
  void add_received(Store& store, const Secret32& seed, const std::vector<client::StoredEnvelope>& stored);
  // Drops a message just deleted from `store` at once, so that its text does not stay
  // readable on disk until the next build. `sent`: from the sent folder, else from either
  // received tier.
  void forget(Store& store, const Secret32& seed, bool sent, const Key32& id);

  // Adds the words of at most `count` indexed rows to the file's search index, the newest
  // first; answers whether rows remain without theirs. Kept apart from building the lists
  // (and from a fetch), which it would slow down several times over; until it is done, a
  // search reads those rows' words in full. Another thread's search or build does not wait
  // for it.
  [[nodiscard]] Outcome<bool> index_words(size_t count);

  // One row a search found, by what orders the rows: the server's time, then the id.
  struct Hit {
    int64_t received_at = 0;
    Key32 id{};
    bool operator==(const Hit&) const = default;
  };
  // The rows of `folder` (as the last lists placed them) that `query` matches, newest first, at
  // most `limit`: their words are looked up in the index file, and each candidate is tested by
  // the same rule as SearchQuery::matches. Nothing when there is no file to search: then the
  // rows carry their words, and are searched themselves. `going` is asked before each
  // candidate; false stops the search, with what it found so far.
  [[nodiscard]] Outcome<std::optional<std::vector<Hit>>> search(Folder folder, const SearchQuery& query, size_t limit,
                                                                const std::function<bool()>& going);

 private:
  // What the list shows of one envelope, once it has been opened.
  // One per stored envelope, so kept small: a sender's key, claim and name are held once, in
  // `signers_`, `claims_` and `names_`, however many envelopes show them.
  struct Opened {
    const Key32* sender = &kNoSigner;    // the signing key, one of `signers_`
    const std::string* claim = nullptr;  // the reply-to text, one of `claims_`
    SharedText subject;                  // shared with the rows made of it
    // Shared with every row made of it; none once the index file holds it.
    std::shared_ptr<const std::string> text;
    int64_t at = 0;
    int64_t received_at = 0;  // the server's time, which decides what a retired key proves
    // Resolved against `known_` (sent mail: the recipient), one of `names_`.
    const SharedText* from = &kNoName;
    uint32_t listed = 0;            // the last build that found it stored
    Folder placed = Folder::Inbox;  // where that build listed it
    bool stale = false;             // signed with a key retired before it arrived
  };
  static const SharedText kNoName;
  static const Key32 kNoSigner;
  // Keyed per process like TextHash: ids come from outside, and whoever picks envelopes
  // could otherwise pick ids that share one slot.
  struct IdHash {
    size_t operator()(const Key32& id) const {
      return crypto::TextHash{}(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
    }
  };
  using Cache = std::unordered_map<Key32, Opened, IdHash>;

  Outcome<std::optional<Lists>> reload_locked(Store& store, const Secret32& seed, const ReadSet& read, size_t opens);
  Outcome<Lists> build(Store& store, const Secret32& seed, const ReadSet& read, size_t opens);
  // What one build may still spend: envelopes to open, entries to read from the file.
  struct Budget {
    size_t& opens;
    size_t& loads;
  };
  // How far a newest-first read of the file has come, per folder (received, sent).
  struct FilePlace {
    std::optional<IndexFile::Place> last;
    bool done = false;
  };
  static constexpr size_t kLoadsPerOpen = 50;
  // Envelopes are opened this many at a time: each chunk is written while the next opens.
  static constexpr size_t kOpenChunk = 2048;
  // Writes chunks to the file on a thread of its own, one at a time, so that neither the
  // opening nor the writing waits for the other.
  class BackgroundWrites {
   public:
    explicit BackgroundWrites(IndexFile* file) : file_(file) {}
    BackgroundWrites(const BackgroundWrites&) = delete;
    BackgroundWrites& operator=(const BackgroundWrites&) = delete;
    ~BackgroundWrites();
    // Starts writing `rows` once the chunk before is written.
    void write(std::vector<IndexedMail> rows);
    // Waits for the last chunk; false when a write failed, after which none was made.
    bool finish();
    // Whether every entry written found its place (IndexFile::write).
    bool whole() const { return whole_; }

   private:
    void run();
    void wait();

    IndexFile* file_;
    std::vector<IndexedMail> pending_;
    std::optional<std::thread> thread_;
    bool failed_ = false;
    bool whole_ = true;
  };
  static constexpr size_t kLeastLoads = 2000;
  static constexpr size_t kFilePage = 2000;

  // `accepted`, sorted: what moves a request to the Inbox.
  // With `placing` (the requests tier), each row is handed out there with what places it,
  // and none is answered.
  Outcome<std::vector<Row>> rows(Store& store, const Account& account, Folder folder, const ReadSet& read, Cache& cache,
                                 bool resolve_again, const std::vector<Key32>& accepted, Budget budget, bool& complete,
                                 std::vector<PlacedRow>* placing = nullptr);
  // Opens the envelopes of `heads` at `places` on two threads: an entry for each that opened.
  Outcome<std::vector<std::optional<Opened>>> open_envelopes(Store& store, const Account& account, Folder folder,
                                                             const std::vector<MailHead>& heads,
                                                             const std::vector<size_t>& places);
  // Reads the file's entries of the folder into `cache` down to `head`, newer ones first;
  // false when `loads` ran out first.
  bool read_file_down_to(bool sent, const MailHead& head, Cache& cache, size_t& loads);
  // A page of that read: the one read ahead when it is the one asked for.
  Outcome<std::vector<IndexedMail>> file_page(bool sent, const std::optional<IndexFile::Place>& after, size_t count);
  // Starts reading the page after `after` on a thread of its own, while the one before is
  // taken in: stepping the file and taking its entries in cost about the same.
  void read_ahead(bool sent, const IndexFile::Place& after, size_t count);
  // Waits for a page read ahead and drops it: the file is put to another use next.
  void settle_read_ahead();
  void resolve_sender(Opened& opened);
  // The one copy of a sender's or recipient's text that every entry showing it points to.
  const SharedText* name(std::string_view text);
  // The same for a claimed reply-to; none without one.
  const std::string* kept_claim(std::optional<std::string> text);
  // The same for a signing key: a handful sign most of a mailbox.
  const Key32* signer(const Key32& key);
  // Drops the names and claims no entry points to any more (a contact renamed, mail
  // deleted): without it they would only ever grow.
  void let_go_of_unshown_names();
  // Lets go of a file that failed; what was read from it without its words is opened again
  // by the next build, which then keeps the words in memory.
  void lose_file();
  // An entry and the file's row of one envelope, with its sender resolved.
  Opened entry_of(const client::Summary& summary, int64_t received_at);
  // The same without its claim or sender, which are kept and resolved on one thread: safe on
  // any thread.
  static Opened unresolved_entry_of(const client::Summary& summary, int64_t received_at);
  static IndexedMail indexed_of(bool sent, const Key32& id, const Opened& entry, uint8_t tier, std::string recipient);
  // Opens the file once per seed; its entries are read as the heads need them.
  void load_file(const Secret32& seed);
  // Writes what this build opened and drops what it no longer found, and `mark` when the
  // build saw every stored message at it; a file that fails is let go, and the lists carry on
  // from memory.
  void save_file(std::vector<std::pair<bool, Key32>> dropped, const std::optional<MailMark>& mark);
  // Writes `added` and `dropped` to the file `file`, which the store's last change just
  // caused (`changes` of them): the file's mark follows the store's when it was at the mark
  // before. False when the write failed.
  static bool write_step(IndexFile& file, Store& store, const std::vector<IndexedMail>& added,
                         const std::vector<std::pair<bool, Key32>>& dropped, int64_t changes);

  std::mutex mutex_;
  std::optional<std::pair<int64_t, int64_t>> mark_;
  size_t read_count_ = 0;              // the read list only grows
  std::atomic<size_t> noted_read_{0};  // marked by the caller itself; needs no lock
  uint32_t build_ = 0;
  Key32 seed_tag_{};
  senders::KnownKeys known_;
  // Looked up by the text itself, so that finding a name kept already allocates nothing.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Node-based: entries keep pointers into it.
  std::unordered_set<SharedText, NameHash, std::equal_to<>> names_;
  std::unordered_set<std::string> claims_;  // node-based too
  std::unordered_set<Key32, IdHash> signers_;
  // How a key and a claim resolve while `known_` stays: the same few senders sign most of a
  // mailbox, and weighing a claim against the contacts reads their names as a person does,
  // which costs far more than the rest of an entry. A key a contact retired is left out: the
  // server's time decides for it. Emptied with `known_` and whenever names are let go of.
  struct Resolved {
    const SharedText* from = nullptr;
    bool stale = false;
  };
  struct SignedClaim {
    Key32 key{};
    const std::string* claim = nullptr;
    bool operator==(const SignedClaim&) const = default;
  };
  struct SignedClaimHash {
    size_t operator()(const SignedClaim& signed_claim) const {
      return IdHash{}(signed_claim.key) ^ std::hash<const void*>{}(signed_claim.claim);
    }
  };
  std::unordered_map<SignedClaim, Resolved, SignedClaimHash> resolved_;
  size_t names_kept_ = 0;                   // names and claims after the last letting go
  bool entries_lack_words_ = false;         // read from a file since lost: open everything again
  Cache received_;
  Cache sent_;
  std::optional<std::filesystem::path> file_path_;
  std::unique_ptr<IndexFile> file_;
  uint64_t file_opened_ = 0;  // counts the files `file_` has held
  // The words are added on a second connection to the file, under a lock of their own.
  std::mutex words_mutex_;
  std::unique_ptr<IndexFile> words_file_;
  uint64_t words_file_opened_ = 0;  // the `file_opened_` it was opened beside
  bool file_loaded_ = false;
  std::array<FilePlace, 2> places_;
  struct NextPage {
    bool sent = false;
    IndexFile::Place after;
    size_t count = 0;
    std::future<Outcome<std::vector<IndexedMail>>> entries;
  };
  std::optional<NextPage> next_page_;
  Key32 seed_file_tag_{};      // the file's tag of the current seed
  size_t stored_count_ = 0;    // of the last build: every stored envelope
  size_t unopened_count_ = 0;  // and those its budget left unopened
  bool file_whole_ = true;     // this build opened every envelope, and its writes kept them all
};

// The places in `rows` (in the store's order: server time, then id) of `found`, ascending;
// hits no longer among the rows are left out.
std::vector<size_t> places_of(const std::vector<MailIndex::Hit>& found, const std::vector<Row>& rows);

}  // namespace ops

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "operations.hpp"

namespace sqlite {
class Db;
}

// The mail index on disk: what the lists show of every envelope once it has been opened, kept
// between runs so that an envelope is opened once in its life, not at every start. It is only
// ever derived from the store: ids name envelopes by their content, so an entry stays true for
// as long as its id is stored, and a file that is missing, damaged, of another version or of
// another seed is simply made again. It holds readable text, as the seed beside it can open
// every envelope anyway: owner-only, and deleted rows leave zeros behind.
namespace ops {

inline constexpr const char* INDEX_FILE_NAME = "tessary-index.db";
// Raised whenever the meaning of a stored column changes: an older file is made again.
inline constexpr int64_t INDEX_VERSION = 5;

// One opened envelope as the index keeps it.
struct IndexedMail {
  bool sent = false;  // the sent folder; else received, in either tier
  Key32 id{};
  Key32 sender{};                    // the signing key
  std::optional<std::string> claim;  // the reply-to text
  std::string subject;
  std::string text;         // searchable_text of subject and body; not read back by `newest`
  int64_t at = 0;           // the message's own time
  int64_t received_at = 0;  // the server's time (the sending time for sent mail)
  uint8_t tier = 0;         // received mail: the store's tier (0 the inbox, 1 requests)
  std::string recipient;    // sent mail: to whom, as the store keeps it

  bool operator==(const IndexedMail&) const = default;
};

// One entry as a read hands it out, its texts valid until the visit returns. `claim` is empty
// when there is none, and `text` when the read does not take it.
struct IndexedView {
  int64_t place = 0;  // orders the entries as the lists do
  bool sent = false;
  Key32 id{};
  Key32 sender{};
  std::string_view claim;
  std::string_view recipient;
  std::string_view subject;
  std::string_view text;
  int64_t at = 0;
  int64_t received_at = 0;
  uint8_t tier = 0;
};

// A name the rows of a folder can show comes from these alone.
struct IndexedName {
  Key32 sender{};
  std::string claim;  // empty for none
  std::string recipient;

  bool operator==(const IndexedName&) const = default;
};

// What a write says of the store: that the file now holds exactly the messages the store held
// at `to`. Taken when the file held those of `from` (any mark when none), and the write
// added or dropped one entry for each change between the two.
struct StoreStep {
  std::optional<MailMark> from;
  MailMark to;
};

// Which end of a folder a read starts from.
// Stored: in whatever order the file holds the entries, the quickest way through all of them.
enum class Order : uint8_t { NewestFirst, OldestFirst, Stored };

class IndexFile {
 public:
  // Opens the file at `path` for the seed whose tag is `seed_tag`, and makes it anew (empty)
  // when it cannot be used as it is. Fails only when no index can be kept there at all.
  [[nodiscard]] static Outcome<std::unique_ptr<IndexFile>> open(const std::filesystem::path& path,
                                                                const Key32& seed_tag);
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;
  ~IndexFile();

  // Where a newest-first read of one folder has come to: the last entry read.
  struct Place {
    int64_t received_at = 0;
    Key32 id{};
  };
  // At most `count` entries of the sent folder or the received one, newest first (by the
  // server's time, then id, as the store orders them), from just after `after` or from the
  // newest. Fails on a damaged file, which the caller then makes anew.
  [[nodiscard]] Outcome<std::vector<IndexedMail>> newest(bool sent, const std::optional<Place>& after, size_t count);
  // Every entry of one folder, oldest first (by the server's time, then id), without its
  // text, until `visit` answers false.
  [[nodiscard]] Outcome<void> in_order(bool sent, const std::function<bool(const IndexedView&)>& visit);
  // Adds `added` (replacing an entry of the same folder and id) and drops `dropped` (sent
  // folder, id) in one transaction, with the store's mark that `step` allows. Answers whether
  // every added entry was kept: one that finds no free place is left out.
  [[nodiscard]] Outcome<bool> write(const std::vector<IndexedMail>& added,
                                    const std::vector<std::pair<bool, Key32>>& dropped,
                                    const std::optional<StoreStep>& step = std::nullopt);
  // The store's mark at which the file held exactly the store's messages; nothing when it
  // has never been known to.
  [[nodiscard]] Outcome<std::optional<MailMark>> store_mark();

  // Adds the words of at most `count` entries, the newest first, to the search index; answers
  // whether entries remain without theirs.
  [[nodiscard]] Outcome<bool> add_words(size_t count);
  [[nodiscard]] Outcome<bool> words_pending();
  // Visits the entries of one folder whose searchable text may contain `term` (looked up in
  // the file's search index, and every entry whose words it lacks yet; every entry when
  // absent, or when no lookup can find it: see grams_query), in `order` of their places, each
  // with its text, until `visit` answers false.
  [[nodiscard]] Outcome<void> candidates(bool sent, const std::optional<std::string>& term, Order order,
                                         const std::function<bool(const IndexedView&)>& visit);

  // The searchable text of one entry; nothing when the file lacks it.
  [[nodiscard]] Outcome<std::optional<std::string>> text_of(bool sent, const Key32& id);
  // The names the entries of one folder are made of, each once.
  [[nodiscard]] Outcome<std::vector<IndexedName>> names(bool sent);
  // The places of the folder's entries of one name, ascending.
  [[nodiscard]] Outcome<std::vector<int64_t>> places_of(bool sent, const IndexedName& name);
  // The entry at `place`, with its text, visited when there is one.
  [[nodiscard]] Outcome<void> at_place(int64_t place, const std::function<void(const IndexedView&)>& visit);

  // Whether the search index agrees with the entries it was made from (FTS5's own check).
  [[nodiscard]] Outcome<void> check_words();

  // How SQLite means to run a search, as EXPLAIN QUERY PLAN tells it, one line per step: the
  // lookup of a term, then the read of entries without their words, newest first and then
  // oldest first. A planner left to choose can turn either into a walk over every entry of
  // the folder.
  [[nodiscard]] Outcome<std::vector<std::string>> search_plans();

  const std::filesystem::path& path() const { return path_; }

 private:
  IndexFile(std::filesystem::path path, std::unique_ptr<sqlite::Db> db);

  std::filesystem::path path_;
  std::unique_ptr<sqlite::Db> db_;
};

// The tag an index file carries of the seed whose mail it holds: a one-way hash, so the file
// says nothing of the seed.
Key32 index_seed_tag(const Secret32& seed);

}  // namespace ops

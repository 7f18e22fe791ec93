#include "mail_index.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

#include "client.hpp"
#include "crypto.hpp"
#include "envelope_summary.hpp"
#include "index_grams.hpp"
#include "message.hpp"
#include "read_beside.hpp"
#include "search.hpp"
#include "substring.hpp"
#include "text.hpp"

namespace ops {
namespace {

tl::unexpected<std::string> failed(Error error) { return tl::unexpected(explain(std::move(error))); }

// A term of at most this many characters, or one in a sender's name, may be held by a large
// share of the rows: the newest rows are read first, which finds a screenful of a common one
// sooner than the search index can gather the rows of every run that starts with it, or the
// rows of every sender holding it be picked from memory. When one row in `kCommonShare` of
// those holds it, reading every row is the quicker way to all of them too.
constexpr size_t kShortTerm = 2;
constexpr size_t kReadFirst = 4096;
constexpr size_t kCommonShare = 4;

size_t characters_of(std::string_view term) {
  return static_cast<size_t>(
      std::count_if(term.begin(), term.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Outcome<std::optional<Lists>> MailIndex::reload(Store& store, const Secret32& seed, const ReadSet& read, size_t opens) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return std::optional<Lists>{};
  }
  return reload_locked(store, seed, read, opens);
}

Outcome<std::optional<Lists>> MailIndex::reload_waiting(Store& store, const Secret32& seed, const ReadSet& read,
                                                        size_t opens) {
  std::lock_guard lock(mutex_);
  return reload_locked(store, seed, read, opens);
}

void MailIndex::noted_read(const ReadSet& read) { noted_read_.store(read.size()); }

Outcome<std::optional<Lists>> MailIndex::reload_locked(Store& store, const Secret32& seed, const ReadSet& read,
                                                       size_t opens) {
  auto mark = store.change_mark();
  if (!mark) {
    return failed(mark.error());
  }
  const bool read_known = read_count_ == read.size() || noted_read_.load() == read.size();
  if (mark_ == *mark && read_known && seed_tag_ == crypto::sha256({seed.view()})) {
    return std::optional<Lists>{};
  }
  auto built = build(store, seed, read, opens);
  if (!built) {
    return tl::unexpected(built.error());
  }
  // Incomplete lists leave the mark behind, so the next reload goes on opening.
  if (built->complete) {
    mark_ = *mark;
  } else {
    mark_.reset();
  }
  return std::optional<Lists>(std::move(*built));
}

Outcome<Lists> MailIndex::lists(Store& store, const Secret32& seed, const ReadSet& read) {
  std::lock_guard lock(mutex_);
  auto mark = store.change_mark();
  if (!mark) {
    return failed(mark.error());
  }
  auto built = build(store, seed, read, SIZE_MAX);
  if (built) {
    mark_ = *mark;
  }
  return built;
}

Outcome<Lists> MailIndex::build(Store& store, const Secret32& seed, const ReadSet& read, size_t opens) {
  settle_read_ahead();
  // Read before the store's messages: a change made while they are read moves the store's
  // mark past it, so the file never claims a change it missed.
  auto mark = store.mail_mark();
  if (!mark) {
    return failed(mark.error());
  }
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  // Another seed opens other mail: start over.
  const Key32 tag = crypto::sha256({seed.view()});
  if (tag != seed_tag_) {
    received_.clear();
    sent_.clear();
    resolved_.clear();
    seed_tag_ = tag;
    file_.reset();
    file_loaded_ = false;
  }
  if (entries_lack_words_) {
    received_.clear();
    sent_.clear();
    entries_lack_words_ = false;
  }
  if (!file_loaded_) {
    load_file(seed);
  }
  auto known = client::known_keys(store, *account);
  if (!known) {
    return failed(known.error());
  }
  file_whole_ = true;
  const bool resolve_again = *known != known_;
  known_ = std::move(*known);
  if (resolve_again) {
    resolved_.clear();
  }
  read_count_ = read.size();
  ++build_;
  stored_count_ = 0;
  unopened_count_ = 0;
  // Read on every build, like the known keys: accepting or blocking moves rows between the
  // Inbox and Requests without any new mail.
  auto accepted = store.accepted_identities();
  if (!accepted) {
    return failed(accepted.error());
  }
  std::sort(accepted->begin(), accepted->end());
  Lists out;
  // Reading an entry from the file costs a small share of opening its envelope.
  size_t loads = opens >= SIZE_MAX / kLoadsPerOpen ? SIZE_MAX : std::max(opens * kLoadsPerOpen, kLeastLoads);
  const auto rows = [&](Folder folder, Cache& cache, std::vector<PlacedRow>* placing) {
    return this->rows(store, *account, folder, read, cache, resolve_again, *accepted, Budget{opens, loads},
                      out.complete, placing);
  };
  auto inbox = rows(Folder::Inbox, received_, nullptr);
  if (!inbox) {
    return tl::unexpected(inbox.error());
  }
  std::vector<PlacedRow> requests;
  if (auto placed = rows(Folder::Requests, received_, &requests); !placed) {
    return tl::unexpected(placed.error());
  }
  std::tie(out.inbox, out.requests) = place_received(std::move(*inbox), std::move(requests), std::move(*accepted));
  auto sent = rows(Folder::Sent, sent_, nullptr);
  if (!sent) {
    return tl::unexpected(sent.error());
  }
  out.sent = std::move(*sent);
  // What is no longer stored leaves the cache and the file; what is, stays where it is rather
  // than being copied into a new one. Only a build that saw every envelope can tell.
  std::vector<std::pair<bool, Key32>> dropped;
  const auto gone = [&](bool sent) {
    return [&, sent](const auto& entry) {
      if (entry.second.listed == build_) {
        return false;
      }
      dropped.emplace_back(sent, entry.first);
      return true;
    };
  };
  if (out.complete) {
    // Entries older than every stored message are read too, so that they go as well.
    size_t rest = SIZE_MAX;
    const MailHead oldest{Key32{}, INT64_MIN, std::nullopt, false};
    read_file_down_to(false, oldest, received_, rest);
    read_file_down_to(true, oldest, sent_, rest);
    settle_read_ahead();
    std::erase_if(received_, gone(false));
    std::erase_if(sent_, gone(true));
  }
  if (entries_lack_words_) {
    // Rows read from a file lost meanwhile carry no words: the next build opens them again.
    out.complete = false;
  }
  save_file(std::move(dropped), out.complete ? std::optional(*mark) : std::nullopt);
  if (out.complete) {
    let_go_of_unshown_names();
  }
  out.stored = stored_count_;
  out.indexed = stored_count_ - unopened_count_;
  if (file_) {
    out.words_pending = file_->words_pending().value_or(false);
  }
  return out;
}

void MailIndex::forget(Store& store, const Secret32& seed, bool sent, const Key32& id) {
  std::lock_guard lock(mutex_);
  (sent ? sent_ : received_).erase(id);
  if (!file_loaded_ && file_path_) {
    // A process that has not listed (a command-line delete) needs the file for this row only.
    if (auto file = IndexFile::open(*file_path_, index_seed_tag(seed))) {
      (void)write_step(**file, store, {}, {{sent, id}}, 1);
    }
  } else if (file_) {
    if (!write_step(*file_, store, {}, {{sent, id}}, 1)) {
      lose_file();
    }
  }
  // The next reload must not take the lists as unchanged.
  mark_.reset();
}

const SharedText MailIndex::kNoName;
const Key32 MailIndex::kNoSigner{};

MailIndex::Opened MailIndex::unresolved_entry_of(const client::Summary& summary, int64_t received_at) {
  Opened entry;
  entry.subject = SharedText(summary.subject);
  entry.text = searchable_text(summary.subject, summary.text);
  entry.at = static_cast<int64_t>(summary.at);
  entry.received_at = received_at;
  return entry;
}

MailIndex::Opened MailIndex::entry_of(const client::Summary& summary, int64_t received_at) {
  Opened entry = unresolved_entry_of(summary, received_at);
  entry.sender = signer(summary.sender);
  entry.claim = kept_claim(summary.claim);
  resolve_sender(entry);
  return entry;
}

IndexedMail MailIndex::indexed_of(bool sent, const Key32& id, const Opened& entry, uint8_t tier,
                                  std::string recipient) {
  return IndexedMail{sent,
                     id,
                     *entry.sender,
                     entry.claim ? std::optional<std::string>(*entry.claim) : std::nullopt,
                     entry.subject.str(),
                     entry.text ? *entry.text : std::string(),
                     entry.at,
                     entry.received_at,
                     tier,
                     std::move(recipient)};
}

bool MailIndex::write_step(IndexFile& file, Store& store, const std::vector<IndexedMail>& added,
                           const std::vector<std::pair<bool, Key32>>& dropped, int64_t changes) {
  std::optional<StoreStep> step;
  if (auto now = store.mail_mark()) {
    step = StoreStep{MailMark{now->file, now->changes - changes}, *now};
  }
  return file.write(added, dropped, step).has_value();
}

MailIndex::BackgroundWrites::~BackgroundWrites() { wait(); }

void MailIndex::BackgroundWrites::write(std::vector<IndexedMail> rows) {
  wait();
  if (file_ == nullptr || failed_ || rows.empty()) {
    return;
  }
  pending_ = std::move(rows);
  try {
    thread_.emplace([this] { run(); });
  } catch (const std::system_error&) {
    run();
  }
}

bool MailIndex::BackgroundWrites::finish() {
  wait();
  return !failed_;
}

void MailIndex::BackgroundWrites::run() {
  auto written = file_->write(pending_, {});
  failed_ = !written;
  whole_ = whole_ && written && *written;
  pending_.clear();
}

void MailIndex::BackgroundWrites::wait() {
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
}

void MailIndex::add_received(Store& store, const Secret32& seed, const std::vector<client::StoredEnvelope>& stored) {
  if (stored.empty()) {
    return;
  }
  std::lock_guard lock(mutex_);
  std::vector<IndexedMail> rows;
  rows.reserve(stored.size());
  const bool listing = file_loaded_ && seed_tag_ == crypto::sha256({seed.view()});
  for (const client::StoredEnvelope& envelope : stored) {
    Opened entry = entry_of(envelope.summary, envelope.received_at);
    rows.push_back(indexed_of(false, envelope.id, entry, envelope.tier, std::string()));
    if (listing) {
      if (file_) {
        entry.text.reset();  // the file keeps the words
      }
      received_.insert_or_assign(envelope.id, std::move(entry));
    }
  }
  const auto changes = static_cast<int64_t>(rows.size());
  if (listing) {
    if (file_ && !write_step(*file_, store, rows, {}, changes)) {
      lose_file();
    }
  } else if (file_path_) {
    // Nothing listed in this process yet (a command-line fetch, or a window still starting):
    // the file alone, which the first build reads.
    if (auto file = IndexFile::open(*file_path_, index_seed_tag(seed))) {
      (void)write_step(**file, store, rows, {}, changes);
    }
  }
}

void MailIndex::load_file(const Secret32& seed) {
  file_loaded_ = true;
  places_ = {};
  if (!file_path_) {
    return;
  }
  seed_file_tag_ = index_seed_tag(seed);
  if (auto file = IndexFile::open(*file_path_, seed_file_tag_)) {
    file_ = std::move(*file);
    ++file_opened_;
  }
}

bool MailIndex::read_file_down_to(bool sent, const MailHead& head, Cache& cache, size_t& loads) {
  FilePlace& place = places_[sent ? 1 : 0];
  const auto reached = [&] {
    return place.done ||
           (place.last && std::pair(place.last->received_at, place.last->id) <= std::pair(head.at, head.id));
  };
  while (file_ && !reached()) {
    if (loads == 0) {
      return false;
    }
    const size_t count = std::min(loads, kFilePage);
    auto entries = file_page(sent, place.last, count);
    if (!entries) {
      // Damaged past what opening it found: start it over, and open what it would have held.
      lose_file();
      std::error_code ignored;
      std::filesystem::remove(*file_path_, ignored);
      if (auto file = IndexFile::open(*file_path_, seed_file_tag_)) {
        file_ = std::move(*file);
        ++file_opened_;
      }
      places_ = {FilePlace{std::nullopt, true}, FilePlace{std::nullopt, true}};
      return true;
    }
    loads -= entries->size();
    place.done = entries->size() < count;
    if (!place.done && loads > 0) {
      read_ahead(sent, IndexFile::Place{entries->back().received_at, entries->back().id}, std::min(loads, kFilePage));
    }
    for (IndexedMail& mail : *entries) {
      place.last = IndexFile::Place{mail.received_at, mail.id};
      if (cache.contains(mail.id)) {
        continue;
      }
      Opened entry;
      entry.sender = signer(mail.sender);
      entry.claim = kept_claim(std::move(mail.claim));
      entry.subject = SharedText(mail.subject);
      entry.at = mail.at;
      entry.received_at = mail.received_at;
      resolve_sender(entry);
      cache.emplace(mail.id, std::move(entry));
    }
  }
  return true;
}

Outcome<std::vector<IndexedMail>> MailIndex::file_page(bool sent, const std::optional<IndexFile::Place>& after,
                                                       size_t count) {
  if (next_page_ && after && next_page_->sent == sent && next_page_->count == count &&
      std::pair(next_page_->after.received_at, next_page_->after.id) == std::pair(after->received_at, after->id)) {
    auto entries = next_page_->entries.get();
    next_page_.reset();
    return entries;
  }
  settle_read_ahead();
  return file_->newest(sent, after, count);
}

void MailIndex::read_ahead(bool sent, const IndexFile::Place& after, size_t count) {
  settle_read_ahead();
  try {
    IndexFile* file = file_.get();
    next_page_ = NextPage{sent, after, count,
                          std::async(std::launch::async, [file, sent, after, count] {
                            return file->newest(sent, std::optional(after), count);
                          })};
  } catch (const std::system_error&) {
    next_page_.reset();  // no thread to be had: the page is read when it is asked for
  }
}

void MailIndex::settle_read_ahead() {
  if (next_page_) {
    next_page_->entries.wait();
    next_page_.reset();
  }
}

void MailIndex::save_file(std::vector<std::pair<bool, Key32>> dropped, const std::optional<MailMark>& mark) {
  if (!file_) {
    return;
  }
  const auto step = mark && file_whole_ ? std::optional(StoreStep{std::nullopt, *mark}) : std::nullopt;
  if (auto written = file_->write({}, dropped, step); !written) {
    lose_file();
  }
}

void MailIndex::lose_file() {
  settle_read_ahead();
  file_.reset();
  entries_lack_words_ = true;
  mark_.reset();
}

Outcome<std::vector<Row>> MailIndex::rows(Store& store, const Account& account, Folder folder, const ReadSet& read,
                                          Cache& cache, bool resolve_again, const std::vector<Key32>& accepted,
                                          Budget budget, bool& complete, std::vector<PlacedRow>* placing) {
  size_t& opens = budget.opens;
  auto heads = store.mail_heads(store_name(folder));
  if (!heads) {
    return failed(heads.error());
  }
  stored_count_ += heads->size();
  // Newest first, so that a budget spent early leaves out the oldest rows.
  std::vector<Opened*> found(heads->size(), nullptr);
  std::vector<size_t> to_open;  // places in `heads`, newest first
  for (size_t i = heads->size(); i-- > 0;) {
    const MailHead& head = (*heads)[i];
    auto cached = cache.find(head.id);
    if (cached == cache.end()) {
      // What the file holds comes before anything is opened; newest first, as the heads come.
      if (!read_file_down_to(folder == Folder::Sent, head, cache, budget.loads)) {
        complete = false;
        ++unopened_count_;
        continue;
      }
      cached = cache.find(head.id);
    }
    if (cached == cache.end()) {
      if (opens == 0) {
        complete = false;
        ++unopened_count_;
        continue;
      }
      --opens;
      to_open.push_back(i);
      continue;
    }
    if (resolve_again) {
      resolve_sender(cached->second);
    }
    cached->second.listed = build_;
    found[i] = &cached->second;
  }
  settle_read_ahead();
  // A chunk at a time, each written to the file while the next is opened.
  BackgroundWrites writes(file_.get());
  for (size_t first = 0; first < to_open.size(); first += kOpenChunk) {
    const std::vector<size_t> chunk(
        to_open.begin() + static_cast<std::ptrdiff_t>(first),
        to_open.begin() + static_cast<std::ptrdiff_t>(std::min(first + kOpenChunk, to_open.size())));
    auto opened = open_envelopes(store, account, folder, *heads, chunk);
    if (!opened) {
      if (!writes.finish()) {
        lose_file();
      }
      return tl::unexpected(opened.error());
    }
    std::vector<IndexedMail> for_file;
    for (size_t k = 0; k < chunk.size(); ++k) {
      // Mail that no identity of ours opens is left out, and tried again next time: the file
      // then lacks a stored message, and a later identity (a recall) may open it.
      if (!(*opened)[k]) {
        file_whole_ = false;
        continue;
      }
      const MailHead& head = (*heads)[chunk[k]];
      if (file_) {
        for_file.push_back(indexed_of(folder == Folder::Sent, head.id, *(*opened)[k],
                                      folder == Folder::Requests ? 1 : 0, head.recipient.value_or(std::string())));
        (*opened)[k]->text.reset();  // the file keeps the words
      }
      auto cached = cache.insert_or_assign(head.id, std::move(*(*opened)[k])).first;
      cached->second.listed = build_;
      found[chunk[k]] = &cached->second;
    }
    writes.write(std::move(for_file));
  }
  if (!writes.finish()) {
    lose_file();
  } else if (!writes.whole()) {
    file_whole_ = false;
  }
  std::vector<Row> out;
  if (placing != nullptr) {
    placing->reserve(heads->size());
  } else {
    out.reserve(heads->size());
  }
  for (size_t i = 0; i < heads->size(); ++i) {
    if (found[i] == nullptr) {
      continue;
    }
    Opened& entry = *found[i];
    if (folder == Folder::Sent) {
      entry.from = name((*heads)[i].recipient.value_or(""));
      entry.placed = Folder::Sent;
    } else {
      const bool moved = folder == Folder::Requests && listed_in_inbox(accepted, *entry.sender, entry.stale);
      entry.placed = moved ? Folder::Inbox : folder;
    }
    Row row;
    row.id = RowId((*heads)[i].id);
    row.from = *entry.from;
    row.subject = entry.subject;
    row.at = entry.at;
    row.unread = !read.contains(row.id);
    row.text = entry.text;
    row.received_at = (*heads)[i].at;
    if (placing != nullptr) {
      placing->push_back(PlacedRow{*entry.sender, std::move(row), entry.stale});
    } else {
      out.push_back(std::move(row));
    }
  }
  return out;
}

Outcome<std::vector<std::optional<MailIndex::Opened>>> MailIndex::open_envelopes(Store& store, const Account& account,
                                                                                 Folder folder,
                                                                                 const std::vector<MailHead>& heads,
                                                                                 const std::vector<size_t>& places) {
  std::vector<std::optional<Opened>> out(places.size());
  std::vector<std::optional<std::string>> claims(places.size());  // kept once each, below
  std::vector<Key32> signers(places.size());
  // Each thread takes every other envelope; only the first error is kept.
  std::array<std::optional<std::string>, 2> errors;
  const auto open_every_other = [&](size_t first) {
    for (size_t k = first; k < places.size(); k += 2) {
      const MailHead& head = heads[places[k]];
      auto message = store.message(store_name(folder), head.id);
      if (!message) {
        errors[first] = explain(message.error());
        return;
      }
      if (!*message) {
        continue;
      }
      auto opened = message::unseal(account.identities(), (*message)->envelope, static_cast<int64_t>(store::now()));
      if (opened) {
        client::Summary summary = client::summarize(*opened);
        out[k] = unresolved_entry_of(summary, head.at);
        claims[k] = std::move(summary.claim);
        signers[k] = summary.sender;
      }
    }
  };
  // Opening is the signature check and the key agreement of each envelope: a second core
  // halves it. Too few to be worth a thread are opened here.
  constexpr size_t kWorthAThread = 32;
  std::optional<std::thread> helper;
  if (places.size() >= kWorthAThread) {
    try {
      helper.emplace(open_every_other, 1);
    } catch (const std::system_error&) {
      helper.reset();
    }
  }
  open_every_other(0);
  if (helper) {
    helper->join();
  } else if (places.size() > 1) {
    open_every_other(1);
  }
  for (auto& error : errors) {
    if (error) {
      return tl::unexpected(std::move(*error));
    }
  }
  // Resolved here, on one thread: the entries share their senders' names and claims.
  for (size_t k = 0; k < out.size(); ++k) {
    if (out[k]) {
      out[k]->sender = signer(signers[k]);
      out[k]->claim = kept_claim(std::move(claims[k]));
      resolve_sender(*out[k]);
    }
  }
  return out;
}

void MailIndex::resolve_sender(Opened& opened) {
  const SignedClaim signed_claim{*opened.sender, opened.claim};
  if (const auto kept = resolved_.find(signed_claim); kept != resolved_.end()) {
    opened.from = kept->second.from;
    opened.stale = kept->second.stale;
    return;
  }
  const auto sender = senders::identify(known_, *opened.sender,
                                        opened.claim ? std::optional<std::string_view>(*opened.claim) : std::nullopt,
                                        opened.received_at);
  opened.from = name(client::sender_text(sender.address, *opened.sender));
  opened.stale = sender.stale.has_value();
  const bool retired =
      std::any_of(known_.retired.begin(), known_.retired.end(),
                  [&](const senders::RetiredOnRecord& entry) { return entry.identity == *opened.sender; });
  if (!retired) {
    resolved_.emplace(signed_claim, Resolved{opened.from, opened.stale});
  }
}

Outcome<bool> MailIndex::index_words(size_t count) {
  uint64_t opened = 0;
  Key32 tag{};
  {
    std::lock_guard lock(mutex_);
    if (!file_) {
      return false;
    }
    opened = file_opened_;
    tag = seed_file_tag_;
  }
  // On a connection of its own, and without the lock: a search or a build goes on meanwhile,
  // reading the file as the last round left it.
  std::lock_guard lock(words_mutex_);
  if (!words_file_ || words_file_opened_ != opened) {
    words_file_.reset();
    auto file = IndexFile::open(*file_path_, tag);
    if (!file) {
      return tl::unexpected(file.error());
    }
    words_file_ = std::move(*file);
    words_file_opened_ = opened;
  }
  auto more = words_file_->add_words(count);
  if (!more) {
    words_file_.reset();
    std::lock_guard main(mutex_);
    if (file_opened_ == opened) {
      lose_file();
    }
    return tl::unexpected(more.error());
  }
  return *more;
}

const SharedText* MailIndex::name(std::string_view text) {
  if (const auto kept = names_.find(text); kept != names_.end()) {
    return &*kept;
  }
  return &*names_.insert(SharedText(text)).first;
}

void MailIndex::let_go_of_unshown_names() {
  // Each pass reads every entry, so it waits until the names have doubled since the last.
  if (names_.size() + claims_.size() + signers_.size() < 2 * names_kept_) {
    return;
  }
  std::unordered_set<const void*> shown;
  for (const Cache* cache : {&received_, &sent_}) {
    for (const auto& [id, entry] : *cache) {
      shown.insert(entry.from);
      shown.insert(entry.claim);
      shown.insert(entry.sender);
    }
  }
  resolved_.clear();
  std::erase_if(names_, [&](const SharedText& name) { return !shown.contains(&name); });
  std::erase_if(claims_, [&](const std::string& claim) { return !shown.contains(&claim); });
  std::erase_if(signers_, [&](const Key32& key) { return !shown.contains(&key); });
  names_kept_ = names_.size() + claims_.size() + signers_.size();
}

const std::string* MailIndex::kept_claim(std::optional<std::string> text) {
  return text ? &*claims_.insert(std::move(*text)).first : nullptr;
}

const Key32* MailIndex::signer(const Key32& key) { return &*signers_.insert(key).first; }

Outcome<std::optional<std::vector<MailIndex::Hit>>> MailIndex::search(Folder folder, const SearchQuery& query,
                                                                      size_t limit,
                                                                      const std::function<bool()>& going) {
  std::lock_guard lock(mutex_);
  if (!file_ || folder == Folder::Drafts) {
    return std::optional<std::vector<Hit>>{};
  }
  const Cache& cache = folder == Folder::Sent ? sent_ : received_;
  // The senders folded once each: a handful of names stand for a whole folder.
  std::unordered_map<const SharedText*, std::string> folded;
  folded.reserve(names_.size());
  for (const SharedText& shown : names_) {
    folded.emplace(&shown, fold(shown));
  }
  // The longest term no sender holds is in the words of every hit: the file's search index
  // hands those rows out. When every term is in some sender's name, the longest one is
  // looked up still, and the rows of the senders holding it are added from memory. Without
  // a term the index can look up, every row of the folder is a candidate.
  std::optional<std::string> looked_up;
  bool in_a_name = false;
  for (const std::string& term : query.terms()) {
    if (!grams_query(term)) {
      continue;
    }
    const bool named =
        std::any_of(folded.begin(), folded.end(), [&](const auto& name) { return contains(name.second, term); });
    if (!named) {
      looked_up = term;
      in_a_name = false;
      break;  // longest first
    }
    if (!looked_up) {
      looked_up = term;
      in_a_name = true;
    }
  }
  const std::string_view no_name;
  const auto folded_name = [&](const Opened& entry) {
    const auto name = folded.find(entry.from);
    return name != folded.end() ? std::string_view(name->second) : no_name;
  };
  const auto listed_here = [&](const Opened& entry) { return entry.listed == build_ && entry.placed == folder; };
  std::vector<Hit> hits;
  size_t read = 0;
  size_t read_limit = SIZE_MAX;
  const auto scanned = [&](const IndexedView& view) {
    if (hits.size() >= limit || read++ >= read_limit || !going()) {
      return false;
    }
    const auto entry = cache.find(view.id);
    if (entry != cache.end() && listed_here(entry->second) &&
        query.matches_folded(folded_name(entry->second), view.text)) {
      hits.push_back(Hit{entry->second.received_at, view.id});
    }
    return true;
  };
  const bool sent = folder == Folder::Sent;
  // All the hits of a folder's every row, or of a common term, take as long to read from the
  // file as to weigh: the file is read on a second thread then. A screenful is not, which
  // would wait for a whole batch of candidates where a few fill it.
  const bool all = limit == SIZE_MAX;
  const auto read_candidates = [&](const std::optional<std::string>& term, Order order) -> Outcome<void> {
    if (!all) {
      return file_->candidates(sent, term, order, scanned);
    }
    return read_beside([&](const EntryVisit& visit) { return file_->candidates(sent, term, order, visit); }, scanned);
  };
  bool common = false;
  if (looked_up && (in_a_name || characters_of(*looked_up) <= kShortTerm)) {
    read_limit = kReadFirst;
    auto searched = file_->candidates(sent, std::nullopt, Order::NewestFirst, scanned);
    if (!searched) {
      return tl::unexpected(searched.error());
    }
    // Done when the screenful is full, or when the folder had no more rows to read.
    if (hits.size() >= limit || read < kReadFirst || !going()) {
      return std::optional(std::move(hits));
    }
    common = hits.size() * kCommonShare >= kReadFirst;
    hits.clear();
    read_limit = SIZE_MAX;
  }
  if (!looked_up || common) {
    // Every row is read: when all the hits are asked for, in the file's own order, and then
    // put newest first.
    auto searched = read_candidates(std::nullopt, all ? Order::Stored : Order::NewestFirst);
    if (!searched) {
      return tl::unexpected(searched.error());
    }
    if (all) {
      std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return std::tie(a.received_at, a.id) > std::tie(b.received_at, b.id);
      });
    }
    return std::optional(std::move(hits));
  }
  if (!in_a_name) {
    auto searched = read_candidates(looked_up, Order::NewestFirst);
    if (!searched) {
      return tl::unexpected(searched.error());
    }
    return std::optional(std::move(hits));
  }
  // The rows of senders whose name holds the term, newest first, merged with those whose
  // words hold it; a row of both is taken from the first.
  std::unordered_set<const SharedText*> holding;
  for (const auto& [shown, folded_text] : folded) {
    if (contains(folded_text, *looked_up)) {
      holding.insert(shown);
    }
  }
  std::vector<std::pair<Hit, const Opened*>> named;
  for (const auto& [id, entry] : cache) {
    if (listed_here(entry) && holding.contains(entry.from)) {
      named.emplace_back(Hit{entry.received_at, id}, &entry);
    }
  }
  const auto newer = [](const Hit& a, const Hit& b) {
    return std::tie(a.received_at, a.id) > std::tie(b.received_at, b.id);
  };
  std::sort(named.begin(), named.end(), [&](const auto& a, const auto& b) { return newer(a.first, b.first); });
  const bool only_term = query.terms().size() == 1;
  size_t next_named = 0;
  std::optional<std::string> failure;
  // Takes the named rows newer than `before` (all when none), testing the other terms on
  // their words; false once the search is to stop.
  const auto take_named = [&](const std::optional<Hit>& before) {
    for (; next_named < named.size() && (!before || newer(named[next_named].first, *before)); ++next_named) {
      if (hits.size() >= limit || !going()) {
        return false;
      }
      const auto& [hit, entry] = named[next_named];
      if (!only_term) {
        auto text = file_->text_of(sent, hit.id);
        if (!text) {
          failure = text.error();
          return false;
        }
        if (!*text || !query.matches_folded(folded_name(*entry), **text)) {
          continue;
        }
      }
      hits.push_back(hit);
    }
    return true;
  };
  auto searched = file_->candidates(sent, looked_up, Order::NewestFirst, [&](const IndexedView& view) {
    const Key32& id = view.id;
    const std::string_view text = view.text;
    const auto entry = cache.find(id);
    if (entry == cache.end() || !listed_here(entry->second)) {
      return true;
    }
    const Hit hit{entry->second.received_at, id};
    if (!take_named(hit) || hits.size() >= limit || !going()) {
      return false;
    }
    if (!holding.contains(entry->second.from) && query.matches_folded(folded_name(entry->second), text)) {
      hits.push_back(hit);
    }
    return true;
  });
  if (!searched) {
    return tl::unexpected(searched.error());
  }
  take_named(std::nullopt);
  if (failure) {
    return tl::unexpected(*failure);
  }
  return std::optional(std::move(hits));
}

std::vector<size_t> places_of(const std::vector<MailIndex::Hit>& found, const std::vector<Row>& rows) {
  // In the rows' order: the time, then the id, whose bytes order as its hex does. A search
  // hands its hits out newest first, so turning them round is all the sorting it takes.
  std::vector<MailIndex::Hit> hits = found;
  const auto older = [](const MailIndex::Hit& a, const MailIndex::Hit& b) {
    return std::tie(a.received_at, a.id) < std::tie(b.received_at, b.id);
  };
  if (std::is_sorted(hits.rbegin(), hits.rend(), older)) {
    std::reverse(hits.begin(), hits.end());
  } else if (!std::is_sorted(hits.begin(), hits.end(), older)) {
    std::sort(hits.begin(), hits.end(), older);
  }
  std::vector<size_t> places;
  places.reserve(hits.size());
  // Many hits are found by walking the rows beside them once; a few by halving. The time
  // settles nearly every step; the id is spelled out only among the rows of one second.
  const bool walk = hits.size() * 16 > rows.size();
  auto at = rows.begin();
  for (const MailIndex::Hit& hit : hits) {
    if (walk) {
      while (at != rows.end() && at->received_at < hit.received_at) {
        ++at;
      }
    } else {
      at = std::lower_bound(at, rows.end(), hit.received_at,
                            [](const Row& row, int64_t time) { return row.received_at < time; });
    }
    const RowId id(hit.id);
    auto same_second = at;
    while (same_second != rows.end() && same_second->received_at == hit.received_at && same_second->id < id) {
      ++same_second;
    }
    if (same_second != rows.end() && same_second->received_at == hit.received_at && same_second->id == id) {
      const auto place = static_cast<size_t>(same_second - rows.begin());
      if (places.empty() || places.back() != place) {
        places.push_back(place);
      }
    }
  }
  return places;
}

}  // namespace ops

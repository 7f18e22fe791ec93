#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "client.hpp"
#include "crypto.hpp"
#include "message.hpp"

namespace {

bool cancelled(const FetchOptions& options) { return options.cancel && options.cancel->load(); }

int64_t now_seconds() { return static_cast<int64_t>(store::now()); }

std::optional<std::string_view> claim_of(const client::Summary& summary) {
  return summary.claim ? std::optional<std::string_view>(*summary.claim) : std::nullopt;
}

// A correspondent's accept token goes under the address that signed the envelope, when we
// can tell who that is; never under a name the signing key is not bound to.
std::optional<FiledToken> token_of(const senders::KnownKeys& known, const client::Summary& summary,
                                   int64_t received_at) {
  const auto token = message::accept_field(summary.headers);
  if (!token) {
    return std::nullopt;
  }
  auto sender = senders::identify(known, summary.sender, claim_of(summary), received_at);
  if (!sender.address) {
    return std::nullopt;
  }
  return FiledToken{std::move(*sender.address), *token, summary.sender};
}

// What opening one entry found; the id is checked before anything is opened.
struct Opening {
  std::optional<Result<message::Unsealed>> opened;  // absent: the id does not match the envelope
  client::Summary summary;                          // of what opened, read on the same thread
};

Opening open_entry(const std::vector<Identity>& identities, const FetchEntry& entry) {
  if (message::message_id(entry.envelope) != entry.id) {
    return {};
  }
  Opening opening{message::unseal(identities, entry.envelope, now_seconds()), {}};
  if (*opening.opened) {
    opening.summary = client::summarize(**opening.opened);
  }
  return opening;
}

// A batch as read, with what opening each of its entries found.
struct OpenedBatch {
  FetchBatch batch;
  std::vector<Opening> openings;
};

// Opens the envelopes of the batches handed to it on a few helper threads, joined by the
// fetch thread whenever it waits for a batch: the signature check and the key agreement are
// most of a fetch's work. Nothing here touches the store or the channel; those stay on the
// fetch thread, in their order. The helpers start with the first batch worth sharing and
// live as long as the run; what a run that ends early still holds is left unopened.
class Openers {
 public:
  explicit Openers(const std::vector<Identity>& identities) : identities_(identities) {}
  Openers(const Openers&) = delete;
  Openers& operator=(const Openers&) = delete;
  ~Openers() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& helper : helpers_) {
      helper.join();
    }
  }

  // Queues `batch` behind those handed over before; the helpers start on it when free.
  void begin(FetchBatch batch) {
    if (!started_ && batch.entries.size() > 1) {
      start();
    }
    {
      const std::lock_guard lock(mutex_);
      const size_t count = batch.entries.size();
      jobs_.push_back(Job{std::move(batch), std::vector<Opening>(count)});
    }
    work_.notify_all();
  }

  // The oldest batch handed over, once every entry is opened: the fetch thread opens what no
  // helper has taken yet rather than wait.
  OpenedBatch take() {
    std::unique_lock lock(mutex_);
    Job& job = jobs_.front();
    while (job.done < job.batch.entries.size()) {
      if (job.taken < job.batch.entries.size()) {
        open_one(job, lock);
      } else {
        opened_.wait(lock);
      }
    }
    OpenedBatch opened{std::move(job.batch), std::move(job.openings)};
    jobs_.pop_front();
    return opened;
  }

 private:
  struct Job {
    FetchBatch batch;
    std::vector<Opening> openings;
    size_t taken = 0;  // entries someone is opening or has opened
    size_t done = 0;   // entries opened
  };

  void start() {
    started_ = true;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    // The fetch thread is one of them.
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none: the fetch thread opens the rest itself
      }
    }
  }

  // Called with the lock held; a queued job stays where it is until it is taken, so the
  // reference holds while the lock is let go.
  void open_one(Job& job, std::unique_lock<std::mutex>& lock) {
    const size_t i = job.taken++;
    lock.unlock();
    job.openings[i] = open_entry(identities_, job.batch.entries[i]);
    lock.lock();
    if (++job.done == job.batch.entries.size()) {
      opened_.notify_all();
    }
  }

  Job* next_job() {
    for (Job& job : jobs_) {
      if (job.taken < job.batch.entries.size()) {
        return &job;
      }
    }
    return nullptr;
  }

  void help() {
    std::unique_lock lock(mutex_);
    while (true) {
      Job* job = nullptr;
      work_.wait(lock, [&] { return stopping_ || (job = next_job()) != nullptr; });
      if (stopping_) {
        return;
      }
      open_one(*job, lock);
    }
  }

  const std::vector<Identity>& identities_;  // the account's own: private keys are not copied
  std::vector<std::thread> helpers_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable opened_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
};

// One fetch run on an authenticated session.
class FetchRun {
 public:
  FetchRun(Store& store, const Account& account, const FetchOptions& options, Transport& transport)
      : store_(store), account_(account), options_(options), transport_(transport), openers_(account.identities()) {}

  Result<Fetched> run(Cursor cursor) {
    cursor_ = cursor;
    while (true) {
      if (cancelled(options_)) {
        result_.cancelled = true;
        break;
      }
      Asked next = ahead_ ? std::move(*ahead_) : ask(cursor_);
      ahead_.reset();
      if (!next.status) {
        return fail(next.status.error());
      }
      if (next.empty) {
        break;
      }
      ask_ahead(next.whole);
      if (auto taken = take_batch(openers_.take()); !taken) {
        // What was read before the fault is stored, not acknowledged: the server keeps it.
        if (auto stored = store_pending(); !stored) {
          return fail(stored.error());
        }
        return fail(taken.error());
      }
      if (auto finished = finish_batch(); !finished) {
        return fail(finished.error());
      }
      if (result_.cancelled) {
        break;
      }
    }
    result_.acknowledged = !options_.keep;
    return std::move(result_);
  }

 private:
  // What asking for a batch found; a batch with entries is with the openers.
  struct Asked {
    Status status;
    bool empty = false;
    std::optional<Cursor> whole;  // where a batch that read whole ends: the next can be asked for
  };

  Asked ask(Cursor after) {
    Asked asked;
    auto batch = next_batch(after);
    if (!batch) {
      asked.status = fail(batch.error());
    } else if (batch->count == 0) {
      asked.empty = true;
    } else {
      if (!batch->error) {
        const FetchEntry& last = batch->entries.back();
        asked.whole = Cursor{static_cast<int64_t>(last.time), last.id};
      }
      openers_.begin(std::move(*batch));
    }
    return asked;
  }

  // The next batch is asked for before this one is handled, stored and acknowledged, so that
  // it is opened meanwhile; one ahead keeps the helper busy, more measured no faster. Asking
  // changes nothing on the server. The answer, a fault included, is used only where the loop
  // would have asked anyway, with the same cursor, and dropped unhandled if the run ends first.
  void ask_ahead(const std::optional<Cursor>& current) {
    if (current && !cancelled(options_)) {
      ahead_ = ask(*current);
    }
  }

  Result<FetchBatch> next_batch(Cursor after) {
    auto response = transport_.request(client::FETCH, client::fetch_body(after));
    if (!response) {
      return fail(response.error());
    }
    if (auto ok = error::expect_ok(response->status, "fetching"); !ok) {
      return fail(ok.error());
    }
    return client::read_fetch_batch(response->payload);
  }

  // The batch was opened all at once; what a stop leaves unhandled was opened for nothing.
  Status take_batch(OpenedBatch opened) {
    FetchBatch& batch = opened.batch;
    for (size_t i = 0; i < batch.entries.size(); ++i) {
      FetchEntry& entry = batch.entries[i];
      if (stop_requested()) {
        return {};
      }
      ++result_.fetched;
      cursor_ = Cursor{static_cast<int64_t>(entry.time), entry.id};
      if (auto handled = handle(entry, opened.openings[i]); !handled) {
        return handled;
      }
    }
    if (!batch.error) {
      return {};
    }
    // A stop is looked for before each announced entry, the one that did not read included;
    // bytes after the last entry are a fault whatever the stop flag says.
    if (batch.entries.size() < batch.count && stop_requested()) {
      return {};
    }
    return fail(*batch.error);
  }

  // The rest of the batch is dropped; what was handled is still acknowledged.
  bool stop_requested() {
    if (!cancelled(options_)) {
      return false;
    }
    result_.cancelled = true;
    return true;
  }

  Status handle(FetchEntry& entry, Opening& opening) {
    if (!opening.opened) {
      result_.rejected.push_back({"id does not match the envelope", entry.id});
      return {};
    }
    const auto& opened = *opening.opened;
    if (!opened) {
      result_.rejected.push_back({opened.error().text(), entry.id});
      return {};
    }
    auto seen = store_.seen(entry.id);
    if (!seen) {
      return fail(seen.error());
    }
    if (*seen || pending_ids_.contains(entry.id)) {
      // Fetched before, perhaps deleted here since: acknowledge it again, never store it twice.
      acknowledge_.push_back(entry.id);
      return {};
    }
    if (!known_) {
      // Read once a batch: contacts do not change for every envelope.
      auto known = client::known_keys(store_, account_);
      if (!known) {
        return fail(known.error());
      }
      known_ = std::move(*known);
    }
    const auto received_at = static_cast<int64_t>(entry.time);
    client::Summary& summary = opening.summary;
    pending_.push_back(Received{entry.id, std::move(entry.envelope), received_at, static_cast<uint8_t>(entry.tier & 1),
                                options_.keep, token_of(*known_, summary, received_at)});
    if (options_.on_stored) {
      pending_read_.push_back(
          client::StoredEnvelope{entry.id, received_at, std::move(summary), static_cast<uint8_t>(entry.tier & 1)});
    }
    pending_ids_.insert(entry.id);
    acknowledge_.push_back(entry.id);
    return {};
  }

  // The batch is stored in one transaction, and acknowledged only once that has committed:
  // a crash in between leaves the envelopes on the server, and the seen rows make the next
  // fetch store nothing twice.
  Status store_pending() {
    if (auto stored = store_.store_received(pending_); !stored) {
      return stored;
    }
    result_.stored += static_cast<uint32_t>(pending_.size());
    for (const Received& received : pending_) {
      result_.stored_ids.push_back(received.id);
    }
    if (options_.on_stored && !pending_read_.empty()) {
      options_.on_stored(pending_read_);
    }
    pending_read_.clear();
    pending_.clear();
    pending_ids_.clear();
    known_.reset();
    return {};
  }

  Status finish_batch() {
    if (auto stored = store_pending(); !stored) {
      return stored;
    }
    if (options_.keep) {
      return store_.set_cursor(cursor_.time, cursor_.id);
    }
    if (acknowledge_.empty()) {
      return {};
    }
    auto deleted = client::delete_ids(transport_, acknowledge_);
    if (!deleted) {
      return fail(deleted.error());
    }
    acknowledge_.clear();
    return {};
  }

  Store& store_;
  const Account& account_;
  const FetchOptions& options_;
  Transport& transport_;
  Cursor cursor_;
  Fetched result_;
  std::vector<Key32> acknowledge_;
  std::vector<Received> pending_;
  std::vector<client::StoredEnvelope> pending_read_;  // beside pending_, for on_stored
  std::set<Key32> pending_ids_;
  std::optional<senders::KnownKeys> known_;
  Openers openers_;
  std::optional<Asked> ahead_;
};

}  // namespace

namespace client {

Result<senders::KnownKeys> known_keys(Store& store, const Account& account) {
  auto known = store.known_keys();
  if (!known) {
    return fail(known.error());
  }
  known->own_keys.reserve(account.identities().size());
  for (const Identity& identity : account.identities()) {
    known->own_keys.push_back(identity.public_key());
  }
  return known;
}

Result<Fetched> fetch_with(Store& store, const Account& account, const FetchOptions& options) {
  auto stored = store.account();
  if (!stored) {
    return fail(stored.error());
  }
  if (!*stored) {
    return fail(errors::NotRegistered{});
  }
  const Address address = options.dial ? (*stored)->with_dial(*options.dial) : **stored;
  if (options.rewind) {
    if (auto reset = store.set_cursor(0, Key32{}); !reset) {
      return fail(reset.error());
    }
  }
  Cursor cursor;
  if (options.keep) {
    auto kept = store.cursor();
    if (!kept) {
      return fail(kept.error());
    }
    cursor = *kept;
  }
  auto session = connect(store, address, true, options.timeout);
  if (!session) {
    return fail(session.error());
  }
  if (auto authenticated = authenticate(*session->transport, address.user, account, store); !authenticated) {
    return fail(authenticated.error());
  }
  auto fetched = FetchRun(store, account, options, *session->transport).run(cursor);
  if (!fetched) {
    return fetched;
  }
  session->close();
  if (!options.keep) {
    if (auto reset = store.set_cursor(0, Key32{}); !reset) {
      return fail(reset.error());
    }
  }
  return fetched;
}

Result<FetchEntry> read_fetch_entry(Reader& reader) {
  auto id = reader.key();
  if (!id) {
    return fail(id.error());
  }
  auto time = reader.u64();
  if (!time) {
    return fail(time.error());
  }
  auto tier = reader.u8();
  if (!tier) {
    return fail(tier.error());
  }
  auto length = reader.bytes(4);
  if (!length) {
    return fail(length.error());
  }
  const Bytes& l = *length;
  auto envelope = reader.bytes((size_t{l[0]} << 24) | (size_t{l[1]} << 16) | (size_t{l[2]} << 8) | l[3]);
  if (!envelope) {
    return fail(envelope.error());
  }
  return FetchEntry{*id, *time, *tier, std::move(*envelope)};
}

Result<FetchBatch> read_fetch_batch(ByteView payload) {
  Reader reader(payload);
  auto count = reader.u16();
  if (!count) {
    return fail(count.error());
  }
  FetchBatch batch;
  batch.count = *count;
  if (batch.count == 0) {
    return batch;
  }
  for (uint16_t i = 0; i < batch.count; ++i) {
    auto entry = read_fetch_entry(reader);
    if (!entry) {
      batch.error = entry.error();
      return batch;
    }
    batch.entries.push_back(std::move(*entry));
  }
  if (auto done = reader.done(); !done) {
    batch.error = done.error();
  }
  return batch;
}

Result<uint16_t> delete_ids(Transport& transport, const std::vector<Key32>& ids) {
  auto response = transport.request(DELETE, delete_body(ids));
  if (!response) {
    return fail(response.error());
  }
  if (auto ok = error::expect_ok(response->status, "acknowledging"); !ok) {
    return fail(ok.error());
  }
  return number_of(response->payload);
}

Result<uint16_t> delete_remote(Store& store, const Account& account, const std::vector<Key32>& ids,
                               const std::optional<std::string>& dial, uint64_t timeout) {
  auto stored = store.account();
  if (!stored) {
    return fail(stored.error());
  }
  if (!*stored) {
    return fail(errors::NotRegistered{});
  }
  const Address address = dial ? (*stored)->with_dial(*dial) : **stored;
  auto session = connect(store, address, true, timeout);
  if (!session) {
    return fail(session.error());
  }
  if (auto authenticated = authenticate(*session->transport, address.user, account, store); !authenticated) {
    return fail(authenticated.error());
  }
  auto deleted = delete_ids(*session->transport, ids);
  session->close();
  return deleted;
}

Result<Description> describe(Store& store, const Account& account, const Stored& stored) {
  auto known = known_keys(store, account);
  if (!known) {
    return fail(known.error());
  }
  return describe(*known, account, stored);
}

Result<Description> describe(const senders::KnownKeys& known, const Account& account, const Stored& stored) {
  auto opened = message::unseal(account.identities(), stored.envelope, now_seconds());
  if (!opened) {
    return fail(opened.error());
  }
  auto summary = summarize(*opened);
  auto from = senders::identify(known, summary.sender, claim_of(summary), stored.at);
  Description description;
  description.from = sender_text(from.address, summary.sender);
  description.claim = std::move(from.refused);
  description.stale = std::move(from.stale);
  description.signer = std::move(from.address);
  description.subject = std::move(summary.subject);
  description.headers = std::move(summary.headers);
  description.body = std::move(summary.text);
  description.sender = summary.sender;
  description.at = summary.at;
  return description;
}

}  // namespace client

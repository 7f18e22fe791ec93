#include "mail_index.hpp"

#include <tuple>

#include "client.hpp"
#include "crypto.hpp"
#include "message.hpp"
#include "search.hpp"

namespace ops {
namespace {

tl::unexpected<std::string> failed(Error error) { return tl::unexpected(explain(std::move(error))); }

std::optional<std::string> header(const message::Headers& headers, const char* key) {
  auto found = headers.find(key);
  return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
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
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  // Another seed opens other mail: start over.
  const Key32 tag = crypto::sha256({seed.view()});
  if (tag != seed_tag_) {
    received_.clear();
    sent_.clear();
    seed_tag_ = tag;
  }
  auto known = client::known_keys(store, *account);
  if (!known) {
    return failed(known.error());
  }
  const bool resolve_again = *known != known_;
  known_ = std::move(*known);
  read_count_ = read.size();
  ++build_;
  // Read on every build, like the known keys: accepting or blocking moves rows between the
  // Inbox and Requests without any new mail.
  auto accepted = store.accepted_identities();
  if (!accepted) {
    return failed(accepted.error());
  }
  Lists out;
  auto inbox = rows(store, *account, Folder::Inbox, read, received_, resolve_again, opens, out.complete);
  if (!inbox) {
    return tl::unexpected(inbox.error());
  }
  auto requests = rows(store, *account, Folder::Requests, read, received_, resolve_again, opens, out.complete);
  if (!requests) {
    return tl::unexpected(requests.error());
  }
  std::tie(out.inbox, out.requests) = place_received(std::move(*inbox), std::move(*requests), std::move(*accepted));
  auto listed = rows(store, *account, Folder::Sent, read, sent_, resolve_again, opens, out.complete);
  if (!listed) {
    return tl::unexpected(listed.error());
  }
  out.sent.reserve(listed->size());
  for (PlacedRow& placed : *listed) {
    out.sent.push_back(std::move(placed.row));
  }
  // What is no longer stored leaves the cache; what is, stays where it is rather than being
  // copied into a new one.
  const auto gone = [this](const auto& entry) { return entry.second.listed != build_; };
  std::erase_if(received_, gone);
  std::erase_if(sent_, gone);
  return out;
}

Outcome<std::vector<PlacedRow>> MailIndex::rows(Store& store, const Account& account, Folder folder,
                                                const ReadSet& read, Cache& cache, bool resolve_again, size_t& opens,
                                                bool& complete) {
  auto heads = store.mail_heads(store_name(folder));
  if (!heads) {
    return failed(heads.error());
  }
  // Newest first, so that a budget spent early leaves out the oldest rows.
  std::vector<const Opened*> found(heads->size(), nullptr);
  for (size_t i = heads->size(); i-- > 0;) {
    const MailHead& head = (*heads)[i];
    auto cached = cache.find(head.id);
    if (cached == cache.end()) {
      if (opens == 0) {
        complete = false;
        continue;
      }
      --opens;
      auto message = store.message(store_name(folder), head.id);
      if (!message) {
        return failed(message.error());
      }
      if (!*message) {
        continue;
      }
      // Mail that no identity of ours opens is left out, and tried again next time.
      auto opened = message::unseal(account.identities(), (*message)->envelope, static_cast<int64_t>(store::now()));
      if (!opened) {
        continue;
      }
      auto front = message::parse_frontmatter(client::lossy_utf8(opened->body));
      Opened entry{opened->sender,
                   header(front.headers, "reply-to"),
                   header(front.headers, "subject").value_or(""),
                   nullptr,
                   static_cast<int64_t>(opened->at),
                   head.at,
                   "",
                   false,
                   0};
      entry.text = searchable_text(entry.subject, front.text);
      resolve_sender(entry);
      cached = cache.emplace(head.id, std::move(entry)).first;
    } else if (resolve_again) {
      resolve_sender(cached->second);
    }
    cached->second.listed = build_;
    found[i] = &cached->second;
  }
  std::vector<PlacedRow> out;
  out.reserve(heads->size());
  for (size_t i = 0; i < heads->size(); ++i) {
    if (found[i] == nullptr) {
      continue;
    }
    const Opened& entry = *found[i];
    PlacedRow placed{(*heads)[i].at, (*heads)[i].id, entry.sender, {}, entry.stale};
    Row& row = placed.row;
    row.id = b32_hex((*heads)[i].id);
    row.from = folder == Folder::Sent ? (*heads)[i].recipient.value_or("") : entry.from;
    row.subject = entry.subject;
    row.at = entry.at;
    row.unread = !read.contains(row.id);
    row.text = entry.text;
    out.push_back(std::move(placed));
  }
  return out;
}

void MailIndex::resolve_sender(Opened& opened) const {
  const auto sender = senders::identify(known_, opened.sender, opened.claim, opened.received_at);
  opened.from = sender.address ? *sender.address : "<" + crypto::b32(opened.sender).substr(0, 20) + "\u2026>";
  opened.stale = sender.stale.has_value();
}

}  // namespace ops

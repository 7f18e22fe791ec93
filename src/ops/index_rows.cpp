#include "index_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "client.hpp"
#include "envelope_summary.hpp"
#include "index_file.hpp"
#include "index_grams.hpp"
#include "placing.hpp"
#include "senders.hpp"
#include "substring.hpp"

namespace ops {
namespace {

// Who each entry shows as its sender (sent mail: its recipient), and whether a retired key
// signed it: the contacts' rule, worked out once per signer and claim unless a retired key
// makes it depend on when the mail arrived.
class Senders {
 public:
  Senders(senders::KnownKeys known, bool sent) : known_(std::move(known)), sent_(sent) {}

  struct Shown {
    std::string name;
    bool stale = false;
  };

  const Shown& of(const Key32& sender, std::string_view claim, std::string_view recipient, int64_t received_at) {
    if (sent_) {
      scratch_ = Shown{std::string(recipient), false};
      return scratch_;
    }
    if (retired(sender)) {
      scratch_ = identified(sender, claim, received_at);
      return scratch_;
    }
    key_.assign(reinterpret_cast<const char*>(sender.data()), sender.size());
    key_.append(claim);
    auto found = kept_.find(key_);
    if (found == kept_.end()) {
      found = kept_.emplace(key_, identified(sender, claim, received_at)).first;
    }
    return found->second;
  }

  // Every name one signer and claim can show, folded: a retired key shows one name before
  // its retirement and another after, so each side of every retirement is asked.
  std::vector<std::string> folded_names(const IndexedName& name) {
    if (sent_) {
      return {fold(name.recipient)};
    }
    constexpr int64_t kLongAgo = -(int64_t{1} << 40);
    constexpr int64_t kFarAhead = int64_t{1} << 40;
    std::vector<int64_t> times = {kLongAgo, kFarAhead};
    for (const senders::RetiredOnRecord& entry : known_.retired) {
      if (entry.identity == name.sender) {
        const int64_t second = entry.until / 1000;
        times.insert(times.end(), {second - 1, second, second + 1});
      }
    }
    std::vector<std::string> out;
    for (const int64_t at : times) {
      std::string folded = fold(identified(name.sender, name.claim, at).name);
      if (std::find(out.begin(), out.end(), folded) == out.end()) {
        out.push_back(std::move(folded));
      }
    }
    return out;
  }

 private:
  bool retired(const Key32& sender) const {
    return std::any_of(known_.retired.begin(), known_.retired.end(),
                       [&](const senders::RetiredOnRecord& entry) { return entry.identity == sender; });
  }

  Shown identified(const Key32& sender, std::string_view claim, int64_t received_at) const {
    const auto claimed = claim.empty() ? std::nullopt : std::optional<std::string_view>(claim);
    const senders::Sender who = senders::identify(known_, sender, claimed, received_at);
    return Shown{client::sender_text(who.address, sender), who.stale.has_value()};
  }

  senders::KnownKeys known_;
  bool sent_;
  std::unordered_map<std::string, Shown> kept_;
  std::string key_;
  Shown scratch_;
};

// Hands rows on in the lists' order (the server's time, then the id). Places order the rows
// by time and by the id's first bytes only, so the rows of one second are sorted before they
// go.
class InOrder {
 public:
  explicit InOrder(const std::function<void(const Row&)>& visit) : visit_(visit) {}

  void add(Row row) {
    if (!second_.empty() && second_.front().received_at != row.received_at) {
      flush();
    }
    second_.push_back(std::move(row));
  }

  void flush() {
    std::sort(second_.begin(), second_.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    for (const Row& row : second_) {
      visit_(row);
    }
    second_.clear();
  }

 private:
  const std::function<void(const Row&)>& visit_;
  std::vector<Row> second_;
};

// The lookup a search of the folder starts from, as MailIndex::search chooses it: the longest
// term no name holds; else the longest term, whose named rows are then added.
struct Lookup {
  std::optional<std::string> term;
  bool in_a_name = false;
};

Lookup lookup_of(const SearchQuery& query, const std::vector<std::vector<std::string>>& folded_names) {
  Lookup lookup;
  for (const std::string& term : query.terms()) {
    if (!grams_query(term)) {
      continue;
    }
    const bool named = std::any_of(folded_names.begin(), folded_names.end(), [&](const auto& names) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return contains(name, term); });
    });
    if (!named) {
      return Lookup{term, false};  // longest first
    }
    if (!lookup.term) {
      lookup = Lookup{term, true};
    }
  }
  return lookup;
}

}  // namespace

Outcome<bool> index_rows(Store& store, const Secret32& seed, const std::filesystem::path& index_path,
                         const ReadSet& read, Folder folder, const SearchQuery* query,
                         const std::function<void(const Row&)>& visit) {
  std::error_code missing;
  if (folder == Folder::Drafts || !std::filesystem::exists(index_path, missing)) {
    return false;
  }
  auto mark = store.mail_mark();
  if (!mark) {
    return tl::unexpected(explain(mark.error()));
  }
  auto file = IndexFile::open(index_path, index_seed_tag(seed));
  if (!file) {
    return false;
  }
  auto file_mark = (*file)->store_mark();
  if (!file_mark || *file_mark != *mark) {
    return false;
  }
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  auto known = client::known_keys(store, *account);
  if (!known) {
    return tl::unexpected(explain(known.error()));
  }
  auto accepted = store.accepted_identities();
  if (!accepted) {
    return tl::unexpected(explain(accepted.error()));
  }
  std::sort(accepted->begin(), accepted->end());
  const bool sent = folder == Folder::Sent;
  Senders senders(std::move(*known), sent);

  InOrder in_order(visit);
  // The row an entry makes, when the folder lists it.
  const auto row_of = [&](const IndexedView& view, const Senders::Shown& shown) {
    Row row;
    row.id = RowId(view.id);
    row.from = shown.name;
    row.subject = SharedText(view.subject);
    row.at = view.at;
    row.unread = !read.contains(row.id);
    row.received_at = view.received_at;
    return row;
  };
  const auto listed_here = [&](const IndexedView& view, const Senders::Shown& shown) {
    if (sent) {
      return true;
    }
    const bool inbox = view.tier == 0 || listed_in_inbox(*accepted, view.sender, shown.stale);
    return inbox == (folder == Folder::Inbox);
  };
  if (query == nullptr || query->empty()) {
    auto listed = (*file)->in_order(sent, [&](const IndexedView& view) {
      const auto& shown = senders.of(view.sender, view.claim, view.recipient, view.received_at);
      if (listed_here(view, shown)) {
        visit(row_of(view, shown));
      }
      return true;
    });
    if (!listed) {
      return tl::unexpected(listed.error());
    }
    return true;
  }

  auto names = (*file)->names(sent);
  if (!names) {
    return tl::unexpected(names.error());
  }
  std::vector<std::vector<std::string>> folded_names;
  folded_names.reserve(names->size());
  for (const IndexedName& name : *names) {
    folded_names.push_back(senders.folded_names(name));
  }
  const Lookup lookup = lookup_of(*query, folded_names);
  // The places of the rows whose name may hold the looked-up term, which its words need not.
  std::vector<int64_t> named;
  if (lookup.in_a_name) {
    for (size_t i = 0; i < names->size(); ++i) {
      const auto& folded = folded_names[i];
      if (std::any_of(folded.begin(), folded.end(),
                      [&](const std::string& name) { return contains(name, *lookup.term); })) {
        auto places = (*file)->places_of(sent, (*names)[i]);
        if (!places) {
          return tl::unexpected(places.error());
        }
        named.insert(named.end(), places->begin(), places->end());
      }
    }
    std::sort(named.begin(), named.end());
  }
  std::string folded_from;
  const auto test = [&](const IndexedView& view) {
    const auto& shown = senders.of(view.sender, view.claim, view.recipient, view.received_at);
    if (!listed_here(view, shown)) {
      return;
    }
    folded_from = fold(shown.name);
    if (query->matches_folded(folded_from, view.text)) {
      in_order.add(row_of(view, shown));
    }
  };
  size_t next_named = 0;
  std::optional<std::string> failure;
  // Tests the named rows placed before `place` (every one left when none).
  const auto take_named = [&](std::optional<int64_t> place) {
    for (; next_named < named.size() && (!place || named[next_named] < *place); ++next_named) {
      if (auto read_one = (*file)->at_place(named[next_named], test); !read_one) {
        failure = read_one.error();
        return false;
      }
    }
    // A row the lookup gives as well is tested once, as the lookup gives it.
    if (place && next_named < named.size() && named[next_named] == *place) {
      ++next_named;
    }
    return true;
  };
  auto searched = (*file)->candidates(sent, lookup.term, Order::OldestFirst, [&](const IndexedView& view) {
    if (!take_named(view.place)) {
      return false;
    }
    test(view);
    return true;
  });
  if (!searched) {
    return tl::unexpected(searched.error());
  }
  if (!failure) {
    take_named(std::nullopt);
  }
  if (failure) {
    return tl::unexpected(*failure);
  }
  in_order.flush();
  return true;
}

}  // namespace ops

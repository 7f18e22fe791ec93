#include <algorithm>
#include <variant>

#include "handlers.hpp"
#include "model.hpp"
#include "search.hpp"
#include "text.hpp"

namespace app {
namespace handlers {

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

bool blank(std::string_view text) { return text::trim(text).empty(); }

Ops refuse_while_busy(Tessary& m, const msg::DeleteConfirmed&) {
  m.dialog.reset();
  m.fail("nothing was deleted while " + m.busy.value_or("busy") + "; try again");
  return {};
}

Ops refuse_while_busy(Tessary& m, const msg::RotateConfirmed&) {
  m.dialog.reset();
  m.fail("the identity was not rotated while " + m.busy.value_or("busy") + "; try again");
  return {};
}

Ops refuse_while_busy(Tessary& m, const msg::ExportChosen&) {
  m.export_chooser = false;
  m.fail("no backup was written while " + m.busy.value_or("busy") + "; try again");
  return {};
}

void leave_page(Tessary& m) {
  m.opened.reset();
  m.own_selected = false;
  m.contact.reset();
}

}  // namespace handlers

Ops Tessary::handle(Message message) {
  Ops ops = std::visit(
      [this](auto& m) -> Ops {
        using T = std::decay_t<decltype(m)>;
        if (busy && !handlers::always_handled<T>) {
          if constexpr (handlers::refused_while_busy<T>) {
            return handlers::refuse_while_busy(*this, m);
          }
          return {};
        }
        return handlers::on(*this, m);
      },
      message);
  update_hits();
  return ops;
}

void Tessary::update_hits() {
  if (folder == Folder::Drafts) {
    hits = find_hits(search, folder, rows(), 0, std::move(hits));
    return;
  }
  const MailRows& listed = lists[static_cast<size_t>(folder)];
  // Rows without their words were read from the index file, which is searched for them.
  const bool in_file = mail_index && !listed.empty() && !listed[0].text;
  if (!in_file) {
    hits = find_hits(search, folder, listed.rows(), listed.stamp(), std::move(hits));
    return;
  }
  ops::SearchQuery query(search.value_or(""));
  if (query.empty()) {
    hits.reset();
    return;
  }
  if (hits && hits->on_index && hits->folder == folder && hits->text == *search) {
    if (hits->stamp != listed.stamp()) {
      // New rows (a fill-in round, a fetch): the hits so far stand where those rows are now.
      hits->rows = ops::places_of(hits->found, listed.rows());
      hits->stamp = listed.stamp();
      hits->generation = next_hits_generation();
      hits->rows_changed = true;
    }
    // A search running is let finish, or the rows of a big mailbox filling in would restart
    // it for as long as that lasts; it then runs once more over the rows it did not see.
    if (hits->complete && hits->rows_changed) {
      hits->complete = false;
      hits->rows_changed = false;
      search_due = op::FindHits{*search, folder, SIZE_MAX, ++*search_turn};
    }
    return;
  }
  const bool same_rows = hits && hits->folder == folder && hits->stamp == listed.stamp();
  // What the last text found stays on screen until the first hits of this one come.
  SearchHits next;
  next.text = *search;
  next.query = std::move(query);
  next.folder = folder;
  next.stamp = listed.stamp();
  next.complete = false;
  next.on_index = true;
  if (same_rows) {
    next.rows = std::move(hits->rows);
    next.generation = hits->generation;
  } else {
    next.generation = next_hits_generation();
  }
  hits = std::move(next);
  search_due = op::FindHits{*search, folder, SCREENFUL_OF_HITS, ++*search_turn};
}

void Tessary::take_hits(res::HitsFound& found) {
  // The same text typed again after a blank one is a search of its own: the older one may
  // have stopped halfway.
  if (!hits || hits->complete || found.turn != search_turn->load() || hits->text != found.text ||
      hits->folder != found.folder || found.folder == Folder::Drafts) {
    return;  // another search has begun since
  }
  if (!found.value) {
    fail("cannot search: " + found.value.error());
    hits->complete = true;
    return;
  }
  const MailRows& listed = lists[static_cast<size_t>(folder)];
  if (!*found.value) {
    // No index file to search any more: the rows, by what they hold.
    hits = find_hits(search, folder, listed.rows(), listed.stamp(), std::nullopt);
    return;
  }
  hits->found = std::move(**found.value);
  hits->rows = ops::places_of(hits->found, listed.rows());
  hits->stamp = listed.stamp();
  hits->generation = next_hits_generation();
  hits->complete = hits->found.size() < found.limit;
  if (!hits->complete) {
    // The first screenful is shown; the rest follow.
    search_due = op::FindHits{found.text, found.folder, SIZE_MAX, search_turn->load()};
  }
}

std::optional<PendingOp> Tessary::due_search() { return std::exchange(search_due, std::nullopt); }

void Tessary::note(std::string text) {
  status = std::move(text);
  status_is_error = false;
}

void Tessary::fail(std::string text) {
  status = std::move(text);
  status_is_error = true;
}

bool Tessary::start() {
  if (busy) {
    return false;
  }
  busy = "fetching";
  cancel = std::make_shared<std::atomic<bool>>(false);
  return true;
}

std::optional<PendingOp> Tessary::refresh() {
  if (busy) {
    return std::nullopt;
  }
  busy = "refreshing";
  cancel = std::make_shared<std::atomic<bool>>(false);
  return op::LoadSnapshot{read.ids};
}

std::optional<Address> Tessary::signup_address() const {
  const std::string user = handlers::trimmed(signup.user);
  const std::string host = handlers::trimmed(signup.host);
  if (user.empty() || host.empty()) {
    return std::nullopt;
  }
  auto parsed = Address::parse(user + "@" + host);
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::optional<Address> Tessary::account_address() const {
  auto bound = store->account();
  if (!bound) {
    return std::nullopt;
  }
  return *bound;
}

const ops::Contact* Tessary::selected_contact() const {
  if (!snapshot || !contact) {
    return nullptr;
  }
  for (const ops::Contact& known : snapshot->contacts) {
    if (known.address == *contact) {
      return &known;
    }
  }
  return nullptr;
}

bool Tessary::shows_card() const { return (own_selected && snapshot) || selected_contact() != nullptr; }

bool Tessary::sender_accepted() const {
  if (!opened || !snapshot) {
    return false;
  }
  const std::string& key = opened->second.key;
  return std::any_of(snapshot->contacts.begin(), snapshot->contacts.end(),
                     [&](const ops::Contact& known) { return known.accepted == true && known.key == key; });
}

std::vector<ops::Row> Tessary::rows() const {
  if (folder != Folder::Drafts) {
    return lists[static_cast<size_t>(folder)].rows();
  }
  std::vector<ops::Row> out;
  out.reserve(drafts.size());
  for (const ops::Draft& draft : drafts) {
    out.push_back({draft.id, draft.to, draft.subject, draft.saved_at, false, ops::draft_text(draft)});
  }
  std::stable_sort(out.begin(), out.end(), [](const ops::Row& a, const ops::Row& b) { return a.at > b.at; });
  return out;
}

Secret32 Tessary::seed_or_zero() const { return seed.value_or(Secret32()); }

OpContext Tessary::op_context() const { return {store, seed_or_zero(), timeout, mail_index, search_turn}; }

}  // namespace app

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "crypto.hpp"
#include "handlers.hpp"
#include "model.hpp"

// What the window does while the user looks elsewhere: scheduled checks for new mail and
// the notices that tell of it.
namespace app {
namespace {

Notice notice_of(const std::vector<const ops::Row*>& told, Folder folder) {
  if (told.size() == 1) {
    const ops::Row& row = *told.front();
    // The sender the list shows: the proven one, or the unknown form when a reply address
    // was not believed, never the claim.
    return {notice_title(row.from), row.subject.empty() ? "(no subject)" : notice_body(row.subject), folder};
  }
  return {std::to_string(told.size()) + " new messages", "", folder};
}

}  // namespace

void Tessary::announce_new_mail() {
  if (unannounced.empty()) {
    return;
  }
  // Ids come from the server: keyed, so no choice of them piles into one bucket.
  const std::unordered_set<std::string_view, crypto::TextHash> wanted(unannounced.begin(), unannounced.end());
  std::array<std::vector<const ops::Row*>, 2> found;  // Inbox, Requests
  size_t seen = 0;
  for (size_t f = 0; f < found.size(); ++f) {
    for (const ops::Row& row : lists[f].rows()) {
      if (wanted.contains(row.id.text())) {
        found[f].push_back(&row);
      }
    }
    seen += found[f].size();
  }
  // Rows a budget left unopened come with the fill-in; the notice waits for them. Sent copies
  // and messages deleted meanwhile never show up, so a complete list ends the wait.
  if (seen < wanted.size() && !lists_complete) {
    return;
  }
  unannounced.clear();
  if (!desktop || desktop->window_active()) {
    return;
  }
  std::vector<const ops::Row*> told;
  if (notify_inbox) {
    told = found[0];
  }
  if (notify_requests) {
    told.insert(told.end(), found[1].begin(), found[1].end());
  }
  if (told.empty()) {
    return;
  }
  const bool inbox = notify_inbox && !found[0].empty();
  desktop->notify(notice_of(told, inbox ? Folder::Inbox : Folder::Requests));
}

std::optional<PendingOp> Tessary::due_fetch() {
  if (!fetch_due || busy || dialog || export_chooser || !seed) {
    return std::nullopt;
  }
  auto account = store->account();
  if (!account || !*account) {
    return std::nullopt;
  }
  fetch_due = false;
  start();
  return op::Fetch{cancel};
}

Ops Tessary::due_folder() {
  if (!show_when_idle || busy) {
    return {};
  }
  msg::GotoMail go{*show_when_idle};
  show_when_idle.reset();
  return handlers::on(*this, go);
}

Preferences Tessary::preferences() const { return {timeout, check_minutes, notify_inbox, notify_requests}; }

void Tessary::use_preferences(const Preferences& chosen) {
  timeout = chosen.timeout;
  timeout_text = std::to_string(chosen.timeout);
  const bool offered =
      std::find(std::begin(CHECK_CHOICES), std::end(CHECK_CHOICES), chosen.check_minutes) != std::end(CHECK_CHOICES);
  check_minutes = offered ? chosen.check_minutes : DEFAULT_CHECK_MINUTES;
  notify_inbox = chosen.notify_inbox;
  notify_requests = chosen.notify_requests;
}

}  // namespace app

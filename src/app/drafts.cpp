#include <algorithm>

#include "handlers.hpp"

// The drafts on disk. "drafts.txt" always holds what Drafts lists plus the drafts held back
// from it: the open composer's (saved by autosave, or the draft it was opened from) and those
// of sends still running, so a crash at any moment leaves every one of them for the next start.
namespace app {
namespace {

ops::Draft as_draft(const Compose& compose, std::string id) {
  ops::Draft draft{std::move(id), compose.to, compose.subject, compose.body, compose.headers, compose.in_reply_to};
  draft.saved_at = static_cast<int64_t>(store::now());
  return draft;
}

template <class Drafts>
auto with_id(Drafts& drafts, const std::string& id) {
  return std::find_if(drafts.begin(), drafts.end(), [&](const ops::Draft& d) { return d.id == id; });
}

}  // namespace

void Tessary::stash_draft() {
  if (!compose) {
    return;
  }
  Compose taken = std::move(*compose);
  compose.reset();
  if (handlers::is_blank(taken)) {
    // Nothing is kept, and a draft saved before the composer was emptied goes too.
    if (taken.draft_id && release_held(*taken.draft_id)) {
      if (auto written = write_drafts(); !written) {
        fail(written.error());
      }
    }
    return;
  }
  keep_draft(taken);
  // The draft stays in Drafts for this run either way; "saved" is said only when it is on disk.
  if (auto written = write_drafts(); !written) {
    fail("draft kept in Drafts but not saved: " + written.error());
    return;
  }
  note("draft saved");
}

void Tessary::open_draft(const std::string& id) {
  const auto found = with_id(drafts, id);
  if (found == drafts.end()) {
    return;
  }
  // The draft stays on disk while it is edited; it only leaves the list.
  Compose opened{found->to, found->subject, found->body, found->headers, found->in_reply_to, found->id};
  held_drafts.push_back(std::move(*found));
  drafts.erase(found);
  open_composer(std::move(opened));
}

void Tessary::open_composer(Compose opened) {
  discard_composer();
  compose = std::move(opened);
  compose_fresh = true;
}

void Tessary::discard_composer() {
  if (!compose) {
    return;
  }
  const std::optional<std::string> id = std::move(compose->draft_id);
  compose.reset();
  if (id && release_held(*id)) {
    if (auto written = write_drafts(); !written) {
      fail(written.error());
    }
  }
}

void Tessary::autosave() {
  if (!compose) {
    return;
  }
  if (handlers::is_blank(*compose)) {
    // Stashing it now would keep nothing, so after a crash nothing is kept either; the id
    // stays with the composer for when it is filled again.
    if (compose->draft_id && release_held(*compose->draft_id)) {
      if (auto written = write_drafts(); !written) {
        fail("draft not saved: " + written.error());
      }
    }
    return;
  }
  if (auto saved = save_composer(); !saved) {
    fail("draft not saved: " + saved.error());
  }
}

ops::Outcome<void> Tessary::save_composer() {
  if (!compose->draft_id) {
    compose->draft_id = ops::draft_id();
  }
  ops::Draft draft = as_draft(*compose, *compose->draft_id);
  if (const auto held = with_id(held_drafts, draft.id); held != held_drafts.end()) {
    *held = std::move(draft);
  } else {
    held_drafts.push_back(std::move(draft));
  }
  return write_drafts();
}

std::optional<ops::Draft> Tessary::release_held(const std::string& id) {
  const auto found = with_id(held_drafts, id);
  if (found == held_drafts.end()) {
    return std::nullopt;
  }
  ops::Draft draft = std::move(*found);
  held_drafts.erase(found);
  return draft;
}

void Tessary::keep_draft(const Compose& draft) {
  if (!draft.draft_id) {
    drafts.push_back(as_draft(draft, ops::draft_id()));
    return;
  }
  release_held(*draft.draft_id);
  ops::Draft kept = as_draft(draft, *draft.draft_id);
  if (const auto listed = with_id(drafts, kept.id); listed != drafts.end()) {
    *listed = std::move(kept);
  } else {
    drafts.push_back(std::move(kept));
  }
}

ops::Outcome<void> Tessary::write_drafts() const {
  const std::string path = file("drafts.txt").string();
  std::vector<ops::Draft> all = drafts;
  all.insert(all.end(), held_drafts.begin(), held_drafts.end());
  if (auto written = ops::save_drafts(path, all); !written) {
    return tl::unexpected("cannot write " + path + ": " + written.error());
  }
  return {};
}

}  // namespace app

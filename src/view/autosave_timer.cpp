/*
 * Turns changes of the model's edit count into one delayed save message. Disarming before each
 * re-arm and in the destructor keeps GLib from calling back into a destroyed timer.
 */
#include "autosave_timer.hpp"

#include <utility>

namespace view {

AutosaveTimer::AutosaveTimer(Sender sender, std::chrono::milliseconds delay, const app::Tessary& model)
    : sender_(std::move(sender)), delay_(delay), seen_edits_(model.compose_edits) {}

AutosaveTimer::~AutosaveTimer() { disarm(); }

void AutosaveTimer::follow(const app::Tessary& model) {
  if (!model.compose) {
    disarm();
  } else if (model.compose_edits != seen_edits_) {
    disarm();
    source_ = g_timeout_add(static_cast<guint>(delay_.count()), fire, this);
  }
  seen_edits_ = model.compose_edits;
}

gboolean AutosaveTimer::fire(gpointer self) {
  auto* timer = static_cast<AutosaveTimer*>(self);
  // Returning G_SOURCE_REMOVE destroys the source, so the id is forgotten first and a later disarm
  // does not remove it again.
  timer->source_ = 0;
  timer->sender_.send(app::msg::ComposeAutosave{});
  return G_SOURCE_REMOVE;
}

void AutosaveTimer::disarm() {
  if (source_ != 0) {
    g_source_remove(source_);
    source_ = 0;
  }
}

}  // namespace view

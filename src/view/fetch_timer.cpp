/*
 * Keeps at most one repeating GLib timeout that sends FetchDue, replacing it only when the number
 * of minutes changes.
 */
#include "fetch_timer.hpp"

#include <algorithm>
#include <utility>

namespace view {

FetchTimer::FetchTimer(Sender sender, std::chrono::milliseconds minute) : sender_(std::move(sender)), minute_(minute) {}

FetchTimer::~FetchTimer() {
  if (source_ != 0) {
    g_source_remove(source_);
  }
}

void FetchTimer::follow(uint32_t minutes) {
  if (minutes == minutes_) {
    return;
  }
  if (source_ != 0) {
    g_source_remove(source_);
    source_ = 0;
  }
  minutes_ = minutes;
  if (minutes == 0) {
    return;
  }
  // The product is 64-bit so that 100000 minutes of 60000 ms, 6000000000, is capped at G_MAXUINT
  // instead of wrapping to a shorter interval.
  const auto interval = minute_.count() * static_cast<int64_t>(minutes);
  source_ = g_timeout_add(static_cast<guint>(std::min<int64_t>(interval, G_MAXUINT)), fire, this);
}

gboolean FetchTimer::fire(gpointer self) {
  static_cast<FetchTimer*>(self)->sender_.send(app::msg::FetchDue{});
  return G_SOURCE_CONTINUE;
}

}  // namespace view

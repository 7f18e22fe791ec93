#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>

#include "sender.hpp"

namespace view {

// Sends FetchDue every so many minutes of the model's choice; the model starts the fetch
// once the window is idle.
class FetchTimer {
 public:
  // `minute` is how long a minute lasts: tests shorten it.
  FetchTimer(Sender sender, std::chrono::milliseconds minute);
  FetchTimer(const FetchTimer&) = delete;
  FetchTimer& operator=(const FetchTimer&) = delete;
  ~FetchTimer();

  // Starts, restarts or stops the timer when `minutes` differs from the interval it runs at;
  // 0 stops it.
  void follow(uint32_t minutes);

 private:
  static gboolean fire(gpointer self);

  Sender sender_;
  std::chrono::milliseconds minute_;
  uint32_t minutes_ = 0;
  guint source_ = 0;
};

}  // namespace view

#pragma once

#include <glib.h>

#include <chrono>
#include <thread>

// Running the toolkit's main loop from a test, with nothing of the program's own: the X input
// helpers use it beside headers whose names clash with the program's.
namespace gui_test {

// Runs the main loop until `done` holds. The limit only keeps a broken test from hanging;
// nothing here measures how long anything takes.
template <class Done>
bool iterate_until(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

// Keeps the main loop running for a while, for timers that must have run at least once.
inline void iterate_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  iterate_until([&] { return std::chrono::steady_clock::now() >= end; });
}

// Runs what the main loop has ready now.
inline void iterate() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace gui_test

#pragma once

#include <chrono>

#include "model.hpp"

namespace view {

// How long the window waits before it acts on its own; tests shorten the waits.
struct Timings {
  std::chrono::milliseconds autosave_delay = app::AUTOSAVE_DELAY;
  std::chrono::milliseconds minute{60000};  // the unit of the check interval
};

}  // namespace view

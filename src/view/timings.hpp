#pragma once

#include <chrono>

namespace view {

// How long the window's own timers wait; tests make them short.
struct Timings {
  std::chrono::milliseconds minute{60000};  // the unit of the check interval
};

}  // namespace view

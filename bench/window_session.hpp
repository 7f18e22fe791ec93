#pragma once

#include <adwaita.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loop.hpp"
#include "model.hpp"
#include "runtime.hpp"
#include "widgets.hpp"

// The real window driven from the benchmark: started as the program starts it, its frames
// counted, its loop stepped by hand where one step is what is measured.
namespace window_bench {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double ms_between(Clock::time_point from, Clock::time_point to);
double median(std::vector<double> values);
double largest(const std::vector<double>& values);
// VmRSS of this process in MiB, or -1 when /proc does not say.
double resident_mb();
// What the heap holds in use and keeps free, and what SQLite holds, as "name=MB" figures: where
// the resident memory goes.
std::string heap_figures();

// Counts the frames the window paints (its frame clock's "after-paint"), and keeps the time
// of each while recording.
class FrameWatch {
 public:
  explicit FrameWatch(GtkWindow* window);
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;
  ~FrameWatch();

  uint64_t painted() const { return painted_; }
  Clock::time_point last_paint() const { return last_; }
  void start_recording();
  std::vector<Clock::time_point> stop_recording();

 private:
  static void after_paint(GdkFrameClock* clock, gpointer self);

  GdkFrameClock* clock_ = nullptr;
  gulong handler_ = 0;
  uint64_t painted_ = 0;
  Clock::time_point last_;
  bool recording_ = false;
  std::vector<Clock::time_point> times_;
};

// Runs the main loop, waiting for events, until `done` holds or `limit` passes; false on the
// limit.
bool iterate_until(const std::function<bool()>& done, milliseconds limit);
void iterate_for(milliseconds span);

// What the program puts together on start-up, without the application object (see
// view::run): the model on a data folder, the widget tree in a shown window, the loop between
// them and the first snapshot load on the worker pool.
struct Window {
  app::Runtime runtime;
  app::Tessary model;
  std::optional<view::TessaryWidgets> widgets;
  std::unique_ptr<view::WindowLoop> loop;
  std::unique_ptr<FrameWatch> frames;

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // Nothing when the window is up; else what failed.
  std::optional<std::string> start(const std::filesystem::path& dir);
  view::TessaryWidgets& w() { return *widgets; }
  void send(app::Message message) { runtime.messages()->send(std::move(message)); }
  // Renders a change the benchmark made to the model itself.
  void render();
  // Asks for a redraw and runs the main loop until the window has painted once more, so the
  // next measurement starts with nothing left to lay out.
  bool paint(milliseconds limit);
  bool list_has_rows();
};

// Calls the loop's step until nothing waits and no operation runs, without the main loop
// (which would step on its own), and answers how long each step that applied a value took;
// the waits for the worker pool in between are not counted. Nothing when `limit` passes.
std::optional<std::vector<double>> timed_steps(Window& window, milliseconds limit);
// Calls the loop's step until one applies a value, and answers how long that one took.
std::optional<double> first_step(Window& window, milliseconds limit);

}  // namespace window_bench

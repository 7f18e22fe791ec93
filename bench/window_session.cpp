/*
 * Puts the window together for a benchmark and measures its frames, steps and memory. After
 * Window::start, a caller either runs the GLib main loop through iterate_until, iterate_for and
 * paint, or calls the window loop's step directly through timed_steps and first_step. FrameWatch
 * counts frames from the frame clock's signal, and paint waits for that count to rise. Start-up
 * and teardown both depend on their order: the frame watch needs a presented window and is dropped
 * before that window is destroyed.
 */
#include "window_session.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "desktop.hpp"
#include "render.hpp"
#include "run.hpp"
#include "signal.hpp"

namespace window_bench {
namespace {

// How long stepping waits for a value after the last one when no operation is marked busy:
// an operation that runs without `busy` still answers within this.
constexpr milliseconds kQuiet{100};

// Runs what the main loop holds now, without waiting for anything new.
void drain_main_loop() {
  // The cap keeps a source that is always ready from holding the loop here forever.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kilobytes = -1;
      status >> kilobytes;
      return kilobytes < 0 ? -1 : kilobytes / 1024;
    }
    // Skips the rest of the line, so that the next word read is the label of the following one.
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return -1;
}

std::string heap_figures() {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1);
#if defined(__GLIBC__)
  const struct mallinfo2 heap = mallinfo2();
  // Blocks that malloc maps separately are not part of uordblks, so hblkhd is added to get all
  // memory in use.
  out << "heap_used_mb=" << static_cast<double>(heap.uordblks + heap.hblkhd) / (1024 * 1024)
      << " heap_free_mb=" << static_cast<double>(heap.fordblks) / (1024 * 1024) << " ";
#endif
  out << "sqlite_mb=" << static_cast<double>(sqlite3_memory_used()) / (1024 * 1024);
  return out.str();
}

FrameWatch::FrameWatch(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  // A window that is not realized has no surface; the watch then stays unconnected and its count
  // remains 0.
  if (surface == nullptr) {
    return;
  }
  // Holds its own reference, so the clock still exists when the destructor disconnects from it.
  clock_ = GDK_FRAME_CLOCK(g_object_ref(gdk_surface_get_frame_clock(surface)));
  handler_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(after_paint), this);
}

FrameWatch::~FrameWatch() {
  if (clock_ != nullptr) {
    // The handler carries a raw pointer to this object and must be gone before the object is.
    g_signal_handler_disconnect(clock_, handler_);
    g_object_unref(clock_);
  }
}

void FrameWatch::after_paint(GdkFrameClock*, gpointer self) {
  auto* watch = static_cast<FrameWatch*>(self);
  watch->painted_ += 1;
  watch->last_ = Clock::now();
  if (watch->recording_) {
    watch->times_.push_back(watch->last_);
  }
}

void FrameWatch::start_recording() {
  times_.clear();
  recording_ = true;
}

std::vector<Clock::time_point> FrameWatch::stop_recording() {
  recording_ = false;
  // Leaves times_ in a moved-from state; start_recording clears it before it is used again.
  return std::move(times_);
}

bool iterate_until(const std::function<bool()>& done, milliseconds limit) {
  auto late = std::make_shared<bool>(false);
  // Besides setting the limit, the timer wakes the blocking iteration below, which could otherwise
  // wait on with no event due.
  const guint timer = sig::after(static_cast<guint>(limit.count()), [late] { *late = true; });
  while (!done() && !*late) {
    g_main_context_iteration(nullptr, TRUE);
  }
  // Only a timer that has not fired is still there to remove.
  if (!*late) {
    g_source_remove(timer);
  }
  // Asked once more, so a condition met just as the limit passes still counts as success.
  return done();
}

void iterate_for(milliseconds span) {
  iterate_until([] { return false; }, span);
}

std::optional<std::string> Window::start(const std::filesystem::path& dir) {
  GtkWindow* root = view::init_root();
  auto started = app::Tessary::init(dir);
  if (!started) {
    gtk_window_destroy(root);
    return started.error();
  }
  model = std::move(started->model);
  model.desktop = std::make_shared<view::GdkDesktop>();
  const view::Sender sender(runtime.messages());
  widgets.emplace(view::TessaryWidgets::create(root, sender));
  view::render(model, *widgets, sender);
  loop = std::make_unique<view::WindowLoop>(runtime, model, *widgets);
  // Started only once the loop that will apply its result exists.
  if (started->first_load) {
    view::spawn_op(runtime, model, std::move(*started->first_load));
  }
  // The application presents the window on "activate", right after start-up.
  gtk_window_present(root);
  // Has to follow the present call, which gives the window the surface that FrameWatch looks up.
  frames = std::make_unique<FrameWatch>(root);
  return std::nullopt;
}

Window::~Window() {
  // As the program closes: nothing is applied once the channels are closed and the loop gone.
  runtime.shutdown();
  drain_main_loop();
  loop.reset();
  frames.reset();
  if (widgets) {
    gtk_window_destroy(widgets->window);
    drain_main_loop();
  }
  widgets.reset();
}

void Window::render() { view::render(model, *widgets, view::Sender(runtime.messages())); }

bool Window::paint(milliseconds limit) {
  if (!frames) {
    return false;
  }
  // Read before the redraw is requested: from a count of 12, only a frame that brings it to 13
  // ends the wait.
  const uint64_t before = frames->painted();
  gtk_widget_queue_draw(GTK_WIDGET(widgets->window.get()));
  return iterate_until([&] { return frames->painted() > before; }, limit);
}

bool Window::list_has_rows() { return gtk_widget_get_first_child(GTK_WIDGET(widgets->mail_list.get())) != nullptr; }

// The limit is checked only after a step that applied nothing. The quiet period counts from entry
// at first, so even an idle window takes 100 ms; with a last value at 40 ms and no busy mark, the
// return comes at about 140 ms.
std::optional<std::vector<double>> timed_steps(Window& window, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<double> took;
  auto last_applied = Clock::now();
  while (true) {
    const auto start = Clock::now();
    const bool applied = window.loop->step();
    const auto end = Clock::now();
    if (applied) {
      took.push_back(ms_between(start, end));
      last_applied = end;
      continue;
    }
    if (!window.model.busy && end - last_applied >= kQuiet) {
      return took;
    }
    if (end > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
}

std::optional<double> first_step(Window& window, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Taken anew for each try, so empty steps and sleeps stay out of the answer.
    const auto start = Clock::now();
    if (window.loop->step()) {
      return ms_between(start, Clock::now());
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return std::nullopt;
}

}  // namespace window_bench

// The figures of one window over N stored messages: the first frame, the memory, and the
// window-thread cost of a fetch tick, of opening a message, of switching folders and of
// scrolling the Inbox from top to bottom.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "index_file.hpp"
#include "window_bench.hpp"
#include "window_fixture.hpp"
#include "window_session.hpp"

namespace window_bench {
namespace {

namespace msg = app::msg;
using app::Folder;
using std::chrono::seconds;

constexpr size_t kSamples = 10;
constexpr size_t kSwitches = 10;
// Scrolling moves at most this many pages a frame, as a wheel or a flick does; a far jump (a
// dragged scroll bar) is measured apart, in kJumps moves from top to bottom.
constexpr size_t kPagesPerFrame = 5;
constexpr size_t kJumps = 300;
// A figure stops taking samples once they have taken this long together (it keeps at least
// one), so that slow lists at large counts still finish.
constexpr Clock::duration kBudget = seconds(120);

// How long one wait may take before it is reported instead: generous, and longer with more
// rows, since only a broken run reaches it.
milliseconds first_frame_limit(size_t total) { return seconds(60) + milliseconds(5 * total); }
milliseconds step_limit(size_t total) { return seconds(30) + milliseconds(total); }

// Up to `count` samples, fewer once they have taken longer than the budget together.
class Samples {
 public:
  explicit Samples(size_t count) : count_(count) {}

  bool more() {
    if (taken_ == count_) {
      return false;
    }
    if (taken_ > 0 && Clock::now() - start_ > kBudget) {
      capped_ = true;
      return false;
    }
    taken_ += 1;
    return true;
  }
  bool capped() const { return capped_; }
  std::string summary() const { return " samples=" + std::to_string(taken_) + (capped_ ? " capped=1" : ""); }

 private:
  size_t count_;
  size_t taken_ = 0;
  bool capped_ = false;
  Clock::time_point start_ = Clock::now();
};

class Figures {
 public:
  Figures(Window& window, const Fixture& fixture, std::string head, size_t total)
      : window_(window), fixture_(fixture), head_(std::move(head)), limit_(step_limit(total)) {}

  bool first_frame(size_t total);
  void settle();
  void fetch_tick();
  void open_message();
  void switch_folder();
  void scroll(const std::string& name, bool jumps);
  void search();

 private:
  void error(const std::string& figure, const std::string& text) { say(head_ + " " + figure + " error=" + text); }
  bool wait_for_paint(const std::string& figure);
  bool shows_first_rows();
  bool scroll_to(GtkAdjustment* adjustment, double fraction, std::vector<double>& took);

  Window& window_;
  const Fixture& fixture_;
  std::string head_;
  milliseconds limit_;
};

bool Figures::shows_first_rows() {
  if (fixture_.inbox == 0) {
    return window_.model.snapshot.has_value();
  }
  return !window_.model.lists[0].empty() && window_.list_has_rows();
}

bool Figures::wait_for_paint(const std::string& figure) {
  const uint64_t before = window_.frames->painted();
  if (!iterate_until([&] { return window_.frames->painted() > before; }, limit_)) {
    error(figure, "no frame was painted");
    return false;
  }
  return true;
}

bool Figures::first_frame(size_t total) {
  const milliseconds limit = first_frame_limit(total);
  const auto start = Clock::now();
  if (auto failed = window_.start(fixture_.dir)) {
    error("first_frame_ms", *failed);
    return false;
  }
  if (!iterate_until([&] { return shows_first_rows(); }, limit)) {
    error("first_frame_ms", "the Inbox did not show its rows; status: " + window_.model.status.value_or(""));
    return false;
  }
  if (!wait_for_paint("first_frame_ms")) {
    return false;
  }
  say(head_ + " first_frame_ms=" + fixed(ms_between(start, window_.frames->last_paint())));
  if (window_.model.lists[0].size() >= fixture_.inbox) {
    return true;
  }
  if (!iterate_until([&] { return window_.model.lists[0].size() >= fixture_.inbox; }, limit)) {
    error("first_all_rows_ms", "the Inbox did not fill in");
    return false;
  }
  if (!wait_for_paint("first_all_rows_ms")) {
    return false;
  }
  say(head_ + " first_all_rows_ms=" + fixed(ms_between(start, window_.frames->last_paint())));
  return true;
}

// Lets the layout timers run and any load finish, then paints once more.
void Figures::settle() {
  iterate_for(milliseconds(1000));
  if (!iterate_until([&] { return !window_.model.busy.has_value(); }, limit_)) {
    error("settle", "the window stayed busy");
  }
  if (!window_.paint(limit_)) {
    error("settle", "no frame was painted");
  }
}

// A tick of a fetch that brought nothing, taken on the window thread as the loop takes it.
void Figures::fetch_tick() {
  Samples samples(kSamples);
  std::vector<double> took;
  while (samples.more()) {
    window_.model.busy = "fetching";
    window_.send(msg::FetchTick{});
    const auto start = Clock::now();
    const bool applied = window_.loop->step();
    took.push_back(ms_between(start, Clock::now()));
    window_.model.busy.reset();
    window_.render();
    if (!applied) {
      error("fetch_tick_ms", "the tick was not applied");
      return;
    }
    if (!window_.paint(limit_)) {
      error("fetch_tick_ms", "no frame was painted");
      return;
    }
  }
  say(head_ + " fetch_tick_ms_median=" + fixed(median(took)) + " fetch_tick_ms_max=" + fixed(largest(took)) +
      samples.summary());
}

// Distinct messages from the middle of the list.
std::vector<std::string> middle_ids(const std::vector<ops::Row>& rows, size_t count) {
  const size_t first = rows.size() / 2 > count / 2 ? rows.size() / 2 - count / 2 : 0;
  std::vector<std::string> ids;
  for (size_t i = first; i < rows.size() && ids.size() < count; ++i) {
    ids.push_back(rows[i].id);
  }
  return ids;
}

void Figures::open_message() {
  const std::vector<std::string> ids = middle_ids(window_.model.lists[0].rows(), kSamples);
  Samples samples(ids.size());
  std::vector<double> slowest_steps;
  for (size_t i = 0; samples.more(); ++i) {
    window_.send(msg::MessageSelected{Folder::Inbox, ids[i]});
    auto steps = timed_steps(window_, limit_);
    if (!steps) {
      error("open_ms", "the message was not opened in time");
      return;
    }
    if (!window_.model.opened || window_.model.opened->second.id != ids[i]) {
      error("open_ms", "the message did not open; status: " + window_.model.status.value_or(""));
      return;
    }
    slowest_steps.push_back(largest(*steps));
    if (!window_.paint(limit_)) {
      error("open_ms", "no frame was painted");
      return;
    }
  }
  say(head_ + " open_ms_median=" + fixed(median(slowest_steps)) + " open_ms_max=" + fixed(largest(slowest_steps)) +
      samples.summary());
}

// Inbox to Sent and back, each step of the window thread timed on its own: the message, and
// the snapshot load it starts when that comes back.
void Figures::switch_folder() {
  Samples samples(kSwitches);
  std::vector<double> every_step;
  std::vector<double> per_switch;
  for (size_t i = 0; samples.more(); ++i) {
    const Folder to = i % 2 == 0 ? Folder::Sent : Folder::Inbox;
    window_.send(msg::GotoMail{to});
    auto steps = timed_steps(window_, limit_);
    if (!steps || window_.model.folder != to) {
      error("switch_folder_ms", "the folder was not shown in time");
      return;
    }
    every_step.insert(every_step.end(), steps->begin(), steps->end());
    double sum = 0;
    for (double step : *steps) {
      sum += step;
    }
    per_switch.push_back(sum);
    if (!window_.paint(limit_)) {
      error("switch_folder_ms", "no frame was painted");
      return;
    }
  }
  say(head_ + " switch_folder_ms_max_step=" + fixed(largest(every_step)) + " switch_folder_ms_median_switch=" +
      fixed(median(per_switch)) + " steps=" + std::to_string(every_step.size()) + samples.summary());
  // Scrolling goes on in the Inbox.
  if (window_.model.folder != Folder::Inbox) {
    window_.send(msg::GotoMail{Folder::Inbox});
    if (!timed_steps(window_, limit_) || !window_.paint(limit_)) {
      error("switch_folder_ms", "the Inbox did not come back");
    }
  }
}

// Moves to `fraction` of the way down, reading the range again since a list that measures
// its rows lazily may change it, and times until the next frame is painted.
bool Figures::scroll_to(GtkAdjustment* adjustment, double fraction, std::vector<double>& took) {
  const double bottom = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
  const uint64_t before = window_.frames->painted();
  const auto start = Clock::now();
  gtk_adjustment_set_value(adjustment, bottom * fraction);
  if (!iterate_until([&] { return window_.frames->painted() > before; }, limit_)) {
    error("scroll_max_step_ms", "no frame was painted after a scroll");
    return false;
  }
  took.push_back(ms_between(start, window_.frames->last_paint()));
  return true;
}

// From top to bottom, kPagesPerFrame pages a move, or with `jumps` in kJumps moves (however
// many pages each spans), the last page always included; each move is timed until the frame
// that shows it is painted. The figures are named `name`.
void Figures::scroll(const std::string& name, bool jumps) {
  GtkWidget* scrolled = gtk_widget_get_ancestor(GTK_WIDGET(window_.w().mail_list.get()), GTK_TYPE_SCROLLED_WINDOW);
  if (scrolled == nullptr) {
    error("scroll_max_step_ms", "the mail list is not in a scrolled window");
    return;
  }
  GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  const double page = gtk_adjustment_get_page_size(adjustment);
  const double range = gtk_adjustment_get_upper(adjustment) - page;
  if (page <= 0) {
    error("scroll_max_step_ms", "the mail list has no height");
    return;
  }
  const size_t pages = range > 0 ? static_cast<size_t>(std::ceil(range / page)) : 0;
  const size_t steps = jumps ? std::min(pages, kJumps) : (pages + kPagesPerFrame - 1) / kPagesPerFrame;
  gtk_adjustment_set_value(adjustment, 0);
  if (!window_.paint(limit_)) {
    error("scroll_max_step_ms", "no frame was painted");
    return;
  }
  const uint64_t frames_before = window_.frames->painted();
  Samples samples(steps);
  std::vector<double> took;
  size_t moved = 0;
  while (samples.more()) {
    moved += 1;
    if (!scroll_to(adjustment, static_cast<double>(moved) / static_cast<double>(steps), took)) {
      return;
    }
  }
  if (moved < steps && !scroll_to(adjustment, 1.0, took)) {
    return;
  }
  say(head_ + " " + name + "_max_step_ms=" + fixed(largest(took)) + " " + name +
      "_median_step_ms=" + fixed(median(took)) + " " + name + "_steps=" + std::to_string(took.size()) + " " + name +
      "_frames=" + std::to_string(window_.frames->painted() - frames_before) + " pages=" + std::to_string(pages) +
      " page_px=" + fixed(page) + (samples.capped() ? " capped=1" : ""));
}

// Typing into the search bar over the whole Inbox, a letter at a time, as the bar sends it,
// and erasing it again: each keystroke is one step of the window thread (handling, filtering,
// render) and then the frame that shows the filtered rows, asked for at once. Rows whose words
// only the index file holds are searched on the search thread: then the frame that shows its
// first screenful of hits, and the one that shows all of them, are timed too. Closing the bar
// brings every row back.
void Figures::search() {
  window_.send(msg::SearchChanged{""});
  if (!timed_steps(window_, limit_) || !window_.paint(limit_)) {
    error("search", "the search bar did not open");
    return;
  }
  struct Typed {
    const char* name;
    std::string word;
  };
  // A word of one subject in sixteen, a sender in twenty, and a word in no message at all.
  const Typed words[] = {{"subject", "lease"}, {"sender", "tamsin"}, {"nothing", "zqxj"}};
  std::vector<double> steps;
  std::vector<double> to_frame;
  std::vector<double> to_first_hits;
  std::vector<double> to_all_hits;
  // One keystroke: the step that filters, the frame that shows it right after, and any
  // steps that follow.
  const auto keystroke = [&](const std::string& text, std::vector<double>& these) {
    const auto start = Clock::now();
    window_.send(msg::SearchChanged{text});
    const auto filtered = first_step(window_, limit_);
    // Read before the frame: the window applies an answer as soon as it comes, which may be
    // while that frame is drawn.
    const auto& hits = window_.model.hits;
    const bool searching = filtered && hits && !hits->complete;
    const uint64_t asked = hits ? hits->generation : 0;
    if (!filtered || !window_.paint(limit_)) {
      return false;
    }
    to_frame.push_back(ms_between(start, window_.frames->last_paint()));
    std::vector<double> answering;
    if (searching) {
      // Each step that applies an answer is timed with the keystroke's other steps; an answer
      // already applied is shown by the next frame.
      const auto until = [&](const auto& done, std::vector<double>& took) {
        const auto deadline = Clock::now() + limit_;
        while (!done()) {
          if (Clock::now() > deadline) {
            return false;
          }
          if (auto step = first_step(window_, limit_)) {
            answering.push_back(*step);
          }
        }
        if (!window_.paint(limit_)) {
          return false;
        }
        took.push_back(ms_between(start, window_.frames->last_paint()));
        return true;
      };
      if (!until([&] { return !hits || hits->generation != asked || hits->complete; }, to_first_hits) ||
          !until([&] { return !hits || hits->complete; }, to_all_hits)) {
        return false;
      }
      say(head_ + " search_typed=" + text + " first_hits_ms=" + fixed(to_first_hits.back()) +
          " all_hits_ms=" + fixed(to_all_hits.back()));
    }
    auto rest = timed_steps(window_, limit_);
    if (!rest) {
      return false;
    }
    rest->insert(rest->end(), answering.begin(), answering.end());
    rest->push_back(*filtered);
    steps.push_back(largest(*rest));
    these.push_back(largest(*rest));
    return true;
  };
  for (const Typed& typed : words) {
    std::vector<double> typing;
    for (size_t length = 1; length <= typed.word.size(); ++length) {
      if (!keystroke(typed.word.substr(0, length), typing)) {
        error("search", std::string("the keystroke was not shown for ") + typed.name);
        return;
      }
    }
    const guint shown = g_list_model_get_n_items(G_LIST_MODEL(gtk_list_view_get_model(window_.w().mail_list)));
    // Then erased letter by letter: each brings rows back, the last all of them.
    std::vector<double> erasing;
    for (size_t length = typed.word.size(); length-- > 0;) {
      if (!keystroke(typed.word.substr(0, length), erasing)) {
        error("search", std::string("the erasing was not shown for ") + typed.name);
        return;
      }
    }
    say(head_ + " search_" + typed.name + "_max_step_ms=" + fixed(largest(typing)) + " search_" + typed.name +
        "_erase_max_step_ms=" + fixed(largest(erasing)) + " search_" + typed.name + "_rows=" + std::to_string(shown));
  }
  window_.send(msg::SearchClosed{});
  auto closed = timed_steps(window_, limit_);
  if (!closed || !window_.paint(limit_)) {
    error("search", "the search bar did not close");
    return;
  }
  say(head_ + " search_keystroke_ms_max_step=" + fixed(largest(steps)) + " search_keystroke_ms_median_step=" +
      fixed(median(steps)) + " search_keystroke_ms_max_to_frame=" + fixed(largest(to_frame)) +
      " search_close_ms=" + fixed(largest(*closed)) + " keystrokes=" + std::to_string(steps.size()));
  if (!to_first_hits.empty()) {
    say(head_ + " search_first_hits_ms_max=" + fixed(largest(to_first_hits)) + " search_first_hits_ms_median=" +
        fixed(median(to_first_hits)) + " search_all_hits_ms_max=" + fixed(largest(to_all_hits)) +
        " search_all_hits_ms_median=" + fixed(median(to_all_hits)) + " answered=" + std::to_string(to_all_hits.size()));
  }
}

}  // namespace

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::optional<double> value_after(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const char* start = line.c_str() + at + key.size();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  return end != start ? std::optional<double>(value) : std::nullopt;
}

int measure_window(size_t total, bool make_index) {
  const std::string head = "window N=" + std::to_string(total) + (make_index ? " index=made" : " index=kept");
  auto fixture = cached_fixture(total);
  if (!fixture) {
    say(head + " error=" + fixture.error());
    return 1;
  }
  if (make_index) {
    std::error_code ignored;
    std::filesystem::remove(fixture->dir / ops::INDEX_FILE_NAME, ignored);
  }
  Window window;
  Figures figures(window, *fixture, head, total);
  if (!figures.first_frame(total)) {
    return 1;
  }
  figures.settle();
  // Resident memory once the window has been quiet for a while, as it stays.
  iterate_for(milliseconds(2500));
  say(head + " rss_mb=" + fixed(resident_mb()) + " " + heap_figures());
  // With the index being made, the start is the figure; the rest is measured once it exists.
  if (total == 0 || make_index) {
    return 0;
  }
  figures.fetch_tick();
  figures.open_message();
  figures.switch_folder();
  figures.search();
  figures.scroll("scroll", false);
  figures.scroll("jump", true);
  return 0;
}

}  // namespace window_bench

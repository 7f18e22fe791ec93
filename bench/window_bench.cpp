// The real window under a headless X server over N stored messages: how long it takes to show
// the Inbox, how long the window thread spends on a fetch tick, on opening a message, on
// switching folders and on scrolling, and how much memory the rows cost, first as the index
// is made and then with it kept; tessary-cli's list and search over the same folder; then a
// fetch of 5,000 envelopes pressed in the window beside the same fetch by tessary-cli.
// Figures only; nothing here asserts a time.
//
//   tests/gui/run-under-xvfb build/bench/bench_window [N...] [fetch]
//
// Without arguments: N = 1000 10000 100000 and the fetch. Every N, and the empty folder the
// memory is measured against, runs in a fresh copy of this program: a process's resident
// memory never shrinks, so one that had shown more rows would skew the next figure.
#include "window_bench.hpp"

#include <adwaita.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

using window_bench::say;

// Only there to end a run that hangs; every wait inside a run has its own, shorter limit.
constexpr std::chrono::seconds kWindowRunLimit{3600};
constexpr std::chrono::seconds kFetchRunLimit{1200};

struct Plan {
  std::vector<size_t> counts;
  bool fetch = false;
};

std::optional<Plan> read_plan(int argc, char** argv) {
  if (argc == 1) {
    return Plan{{1000, 10000, 100000}, true};
  }
  Plan plan;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    size_t count = 0;
    if (word == "fetch") {
      plan.fetch = true;
    } else if (std::from_chars(word.data(), word.data() + word.size(), count).ec == std::errc() && count > 0) {
      plan.counts.push_back(count);
    } else {
      return std::nullopt;
    }
  }
  return plan;
}

// Says why a run ended early, unless the run said so itself.
void report_ending(const std::string& head, const test_support::Finished& finished) {
  if (!finished.problem.empty()) {
    say(head + " error=" + finished.problem);
  } else if (finished.timed_out) {
    say(head + " error=stopped after " + std::to_string(kWindowRunLimit.count()) + " s");
  } else if (finished.status != 0 && finished.out.find("error=") == std::string::npos) {
    say(head + " error=ended with status " + std::to_string(finished.status));
  }
}

// Runs this program again on one part and forwards its lines; answers its resident memory.
std::optional<double> run_part(const std::vector<std::string>& args, const std::string& head,
                               std::chrono::seconds limit) {
  std::optional<double> rss;
  test_support::ChildOptions options;
  options.limit = limit;
  options.capture_err = false;
  options.on_line = [&](const std::string& line) {
    say(line);
    if (auto value = window_bench::value_after(line, " rss_mb=")) {
      rss = value;
    }
  };
  const auto finished =
      test_support::run_child(std::filesystem::read_symlink("/proc/self/exe").string(), args, options);
  report_ending(head, finished);
  return rss;
}

int run_plan(const Plan& plan) {
  say("# bench_window: times in ms, memory in MiB");
  if (!plan.counts.empty()) {
    const auto empty = run_part({"--one", "0"}, "window N=0", kWindowRunLimit);
    for (size_t count : plan.counts) {
      const std::string head = "window N=" + std::to_string(count);
      // First as at the first start after an upgrade (the index is made), then as at every
      // later start.
      run_part({"--made", std::to_string(count)}, head + " index=made", kWindowRunLimit);
      const auto rss = run_part({"--one", std::to_string(count)}, head + " index=kept", kWindowRunLimit);
      if (rss && empty) {
        say(head + " index=kept memory_mb_above_empty=" + window_bench::fixed(*rss - *empty));
      }
      window_bench::measure_cli(count);
    }
  }
  if (plan.fetch) {
    run_part({"--fetch"}, "fetch", kFetchRunLimit);
  }
  return 0;
}

// The parts run in their own process, with the toolkit started there.
std::optional<int> run_one_part(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "--one") == 0 || std::strcmp(argv[1], "--made") == 0)) {
    size_t count = 0;
    const std::string_view word = argv[2];
    if (std::from_chars(word.data(), word.data() + word.size(), count).ec != std::errc()) {
      return 2;
    }
    gtk_init();
    adw_init();
    return window_bench::measure_window(count, std::strcmp(argv[1], "--made") == 0);
  }
  if (argc == 2 && std::strcmp(argv[1], "--fetch") == 0) {
    gtk_init();
    adw_init();
    return window_bench::measure_fetch();
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = run_one_part(argc, argv)) {
    return *status;
  }
  auto plan = read_plan(argc, argv);
  if (!plan) {
    std::fputs("usage: bench_window [N...] [fetch]\n", stderr);
    return 2;
  }
  return run_plan(*plan);
}

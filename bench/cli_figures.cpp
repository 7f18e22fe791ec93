// tessary-cli over the N stored messages of bench_window's folder: how long `list` takes to
// print its first line and to end, once while it makes the index and then with the index
// kept, and the same for a search of a sender's name. Figures only.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.hpp"
#include "index_file.hpp"
#include "window_bench.hpp"
#include "window_fixture.hpp"

namespace window_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kCliLimit{3600};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run of tessary-cli: its figures, or why there are none.
bool time_cli(const std::string& head, const std::string& name, const std::filesystem::path& dir,
              const std::vector<std::string>& command) {
  std::vector<std::string> args = {"--data-dir", dir.string()};
  args.insert(args.end(), command.begin(), command.end());
  std::optional<double> first_line;
  size_t lines = 0;
  const auto start = Clock::now();
  test_support::ChildOptions options;
  options.limit = kCliLimit;
  options.capture_err = false;
  options.on_line = [&](const std::string&) {
    if (!first_line) {
      first_line = ms_since(start);
    }
    ++lines;
  };
  const test_support::Finished finished = test_support::run_child(TESSARY_CLI, args, options);
  const double whole = ms_since(start);
  if (!finished.problem.empty() || finished.timed_out || finished.status != 0) {
    say(head + " " + name + " error=" +
        (!finished.problem.empty() ? finished.problem
         : finished.timed_out      ? "timed out"
                                   : "failed"));
    return false;
  }
  say(head + " " + name + "_first_line_ms=" + fixed(first_line.value_or(whole)) + " " + name + "_ms=" + fixed(whole) +
      " " + name + "_lines=" + std::to_string(lines));
  return true;
}

}  // namespace

int measure_cli(size_t total) {
  const std::string head = "cli N=" + std::to_string(total);
  auto fixture = cached_fixture(total);
  if (!fixture) {
    say(head + " error=" + fixture.error());
    return 1;
  }
  std::error_code ignored;
  std::filesystem::remove(fixture->dir / ops::INDEX_FILE_NAME, ignored);
  const bool all = time_cli(head + " index=made", "list", fixture->dir, {"list", "inbox"}) &&
                   time_cli(head + " index=kept", "list", fixture->dir, {"list", "inbox"}) &&
                   time_cli(head + " index=kept", "search", fixture->dir, {"search", "tamsin", "inbox"});
  return all ? 0 : 1;
}

}  // namespace window_bench

#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Runs another program (or this one again) to its end with its standard output on a pipe,
// and kills it when it outlives a limit, so that nothing the benchmark starts can hang it.
namespace window_bench {

struct Finished {
  int status = -1;  // the exit status, or 128 plus the signal that ended it
  bool timed_out = false;
  std::string out;
  std::string problem;  // set when the program could not be started
};

// Standard error stays this process's; each line of standard output goes to `on_line` as it
// arrives (without its line end) and into `out`.
Finished run_process(const std::string& program, const std::vector<std::string>& args, std::chrono::seconds limit,
                     const std::function<void(const std::string&)>& on_line = nullptr);

}  // namespace window_bench

#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Runs another program (or this one again) to its end with its standard input and output on
// pipes, and kills it when it outlives a limit, so that nothing a test or a benchmark starts
// can hang it.
namespace test_support {

struct Finished {
  int status = -1;  // the exit status, or 128 plus the signal that ended it
  bool timed_out = false;
  std::string out;
  std::string err;      // empty unless captured
  std::string problem;  // set when the program could not be started
};

struct ChildOptions {
  std::string input;  // written to standard input, which is then closed
  // "NAME=value" texts that replace or add to this process's environment; a bare "NAME"
  // leaves that variable out.
  std::vector<std::string> environment;
  std::chrono::seconds limit{120};
  // Otherwise standard error stays this process's.
  bool capture_err = true;
  // Each line of standard output as it arrives, without its line end.
  std::function<void(const std::string&)> on_line;
};

Finished run_child(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options);

// Starts `program` in the background, for a test that kills it when it chooses: standard input
// from /dev/null, standard output and error into `output`. Answers its process id, or -1 when
// it cannot start. `environment` as for run_child.
pid_t start_child(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& output = "/dev/null");

struct Ran {
  int status = -1;  // the exit status, or 128 plus the signal that ended it
  std::string out;
  std::string err;
};

// run_child for a test: a program that cannot start, or still runs after two minutes (and is
// killed), fails the test, so a hung run ends the test instead of the suite.
Ran run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& environment);

}  // namespace test_support

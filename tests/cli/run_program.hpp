#pragma once

#include <string>
#include <vector>

// Runs a program to its end with standard input, output and error on pipes.
namespace cli_test {

struct Ran {
  int status = -1;  // the exit status, or 128 plus the signal that ended it
  std::string out;
  std::string err;
};

// `environment` holds "NAME=value" texts that replace or add to this process's environment.
// A program still running after two minutes is killed and reported as a test failure, so a
// hung run ends the test instead of the suite.
Ran run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& environment);

}  // namespace cli_test

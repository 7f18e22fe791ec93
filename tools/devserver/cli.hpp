#pragma once

#include <string>
#include <vector>

#include "error.hpp"
#include "server.hpp"

// The command line of vesk-devserver.
namespace devserver {

struct CommandLine {
  Options options;
  bool help = false;
};

// `args` without the program name. Neither --data nor --memory keeps the state in memory.
[[nodiscard]] Result<CommandLine> parse_command_line(const std::vector<std::string>& args);
std::string usage();
// Usage and what each option does, for --help.
std::string help();

}  // namespace devserver

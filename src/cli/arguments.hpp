#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "local_files.hpp"

// The command line of tessary-cli: one command, its operands, and named options that may
// stand anywhere after the program name.
namespace cli {

class Workspace;
struct Invocation;

// Runs one command; output goes to `out`, a failure is the status text for standard error.
using Run = ops::Outcome<void> (*)(Workspace& workspace, const Invocation& invocation, std::ostream& out);

struct Command {
  std::string_view name;
  std::string_view operands;  // as the usage line shows them, e.g. "ADDRESS KEY"
  size_t min_operands = 0;
  size_t max_operands = 0;
  std::vector<std::string_view> options;  // long names this command takes beside the common ones
  std::string_view summary;               // one line for the command list
  std::string_view help;                  // what it does and what it prints
  Run run = nullptr;
  // When not empty, the only values the last operand (the one at max_operands - 1) may take.
  std::vector<std::string_view> choices;
};

struct Invocation {
  const Command* command = nullptr;
  std::vector<std::string> operands;
  std::map<std::string, std::vector<std::string>, std::less<>> options;  // a flag holds one empty value
  std::optional<std::string> data_dir;
  uint64_t timeout = 30;

  bool has(std::string_view name) const { return options.contains(name); }
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
};

// `--help` with or without a command: what to print instead of running anything.
struct HelpWanted {
  const Command* command = nullptr;  // none: the list of commands
};

// `--version` without a command.
struct VersionWanted {};

// A command line that cannot be run: the problem and the usage line of the command it names.
struct Misuse {
  std::string problem;
  const Command* command = nullptr;
};

using Parsed = std::variant<Invocation, HelpWanted, VersionWanted, Misuse>;

inline constexpr uint64_t MIN_TIMEOUT = 1;
inline constexpr uint64_t MAX_TIMEOUT = 600;

Parsed parse(std::span<const std::string> args, std::span<const Command> commands);

// "usage: tessary-cli NAME OPERANDS [--option VALUE]..." for one command.
std::string usage_line(const Command& command);
std::string general_usage();
std::string command_help(const Command& command);
std::string command_list(std::span<const Command> commands);

}  // namespace cli

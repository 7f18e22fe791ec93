// tessary-cli: the command-line companion of the window, over the same operations and the
// same data directory.
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "process_guard.hpp"

namespace {

// The exit codes: 1 when a command ran or the data directory was opened without success, 2 when
// the command line was not understood. Help and version end with 0.
constexpr int kFailed = 1;
constexpr int kMisused = 2;

int run(const cli::Invocation& invocation) {
  auto workspace = cli::Workspace::open(invocation.data_dir);
  if (!workspace) {
    std::cerr << workspace.error() << '\n';
    return kFailed;
  }
  auto done = invocation.command->run(*workspace, invocation, std::cout);
  // Flushed before any error text, so the two streams appear in order, and before the state is
  // tested below: a full disk may show only now, and then the exit code is 1.
  std::cout.flush();
  if (!done) {
    std::cerr << done.error() << '\n';
    return kFailed;
  }
  return std::cout.good() ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, before a command can load the seed into memory.
  ops::disable_core_dumps();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = cli::parse(args, cli::commands());
  if (const auto* help = std::get_if<cli::HelpWanted>(&parsed)) {
    std::cout << (help->command ? cli::command_help(*help->command) : cli::command_list(cli::commands()));
    return 0;
  }
  if (std::holds_alternative<cli::VersionWanted>(parsed)) {
    std::cout << "tessary-cli " << TESSARY_VERSION << '\n';
    return 0;
  }
  if (const auto* misuse = std::get_if<cli::Misuse>(&parsed)) {
    std::cerr << misuse->problem << '\n'
              << (misuse->command ? cli::usage_line(*misuse->command) : cli::general_usage()) << '\n';
    return kMisused;
  }
  // The other three outcomes have returned above, so this `get` cannot throw.
  return run(std::get<cli::Invocation>(parsed));
}

/*
 * Turns the words of a command line into an `Invocation`, a request for help or the version, or a
 * `Misuse` with its wording, and writes the usage texts. `parse` works in two passes: `split`
 * sorts words into operands and options by the option table alone, then the command is looked up
 * and its own rules are applied. The help texts read the same table, so they show each option in
 * the shape `split` accepts. Results point into the caller's `commands`, which must outlive them.
 */
#include "arguments.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace cli {
namespace {

// One row of the option table. `metavar` does double duty: it decides whether `split` reads a
// value and what the help texts show for it.
struct OptionInfo {
  std::string_view name;
  std::string_view metavar;  // empty for a flag
  bool repeatable = false;
  std::string_view description;
};

// Every option has one meaning and one shape whichever command takes it, so an option can be
// read before the command that allows it is known.
constexpr std::array kOptions = {
    OptionInfo{"data-dir", "DIR", false, "use DIR instead of the usual data directory"},
    OptionInfo{"help", "", false, "show this help"},
    OptionInfo{"version", "", false, "print the version"},
    OptionInfo{"timeout", "SECONDS", false, "network time-out, 1 to 600 seconds (default 30)"},
    OptionInfo{"json", "", false, "print JSON instead of tab-separated lines"},
    OptionInfo{"pin", "", false, "pin the key the server presents"},
    OptionInfo{"invite", "TOKEN", false, "the invite token the server asks for"},
    OptionInfo{"key", "KEY", false, "the server's static key (base32), pinned before anything is sent"},
    OptionInfo{"subject", "S", false, "the subject line"},
    OptionInfo{"header", "'Key: value'", true, "an extra header; may be given many times"},
    OptionInfo{"in-reply-to", "ID", false, "the id of the message this one answers"},
    OptionInfo{"everywhere", "", false, "also delete the copy the server still keeps"},
};

const OptionInfo* find_option(std::string_view name) {
  const auto found = std::find_if(kOptions.begin(), kOptions.end(), [&](const auto& o) { return o.name == name; });
  return found == kOptions.end() ? nullptr : &*found;
}

// Options every command takes without listing them. "version" is not among them, so a command
// refuses it unless it lists it.
bool is_common(std::string_view name) { return name == "data-dir" || name == "help"; }

bool allows(const Command& command, std::string_view name) {
  return is_common(name) || std::find(command.options.begin(), command.options.end(), name) != command.options.end();
}

const Command* find_command(std::span<const Command> commands, std::string_view name) {
  const auto found = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
  return found == commands.end() ? nullptr : &*found;
}

// The whole text must be a number in range: "30" passes, "30s" stops before the "s", "+30" and "
// 30" do not parse, and a number too large for 64 bits is reported as an error by `from_chars`.
std::optional<uint64_t> parse_timeout(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < MIN_TIMEOUT ||
      value > MAX_TIMEOUT) {
    return std::nullopt;
  }
  return value;
}

// What the words of the command line are before any command's rules apply.
struct Words {
  std::vector<std::string> operands;  // the command name first
  // In the order typed, repeats included; a flag has an empty value.
  std::vector<std::pair<std::string, std::string>> options;
  // The first problem met. Splitting goes on after it, so a later "--help" is still seen.
  std::optional<std::string> problem;
};

Words split(std::span<const std::string> args) {
  Words words;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is an operand, and after "--" so is everything else, even "--help".
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      words.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h") {
      words.options.emplace_back("help", "");
      continue;
    }
    if (!arg.starts_with("--")) {
      // `value_or` keeps an earlier problem and sets this one only if there was none.
      words.problem = words.problem.value_or("unknown option " + arg);
      continue;
    }
    const size_t equals = arg.find('=');
    // For "--timeout=30" the "=" is at 9, so the name is the 7 characters from 2 and the value
    // starts at 10. Only the first "=" splits: "--header=a=b" has the value "a=b".
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionInfo* info = find_option(name);
    if (info == nullptr) {
      words.problem = words.problem.value_or("unknown option --" + name);
      continue;
    }
    if (info->metavar.empty()) {
      if (equals != std::string::npos) {
        words.problem = words.problem.value_or("--" + name + " takes no value");
      }
      // Recorded even after the problem above, so "--help=x" still shows help.
      words.options.emplace_back(name, "");
    } else if (equals != std::string::npos) {
      words.options.emplace_back(name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like: "--subject --json" sets the subject to
      // "--json". Advancing `i` keeps it from being read again.
      words.options.emplace_back(name, args[++i]);
    } else {
      words.problem = words.problem.value_or("--" + name + " needs a value");
    }
  }
  return words;
}

bool wants_help(const Words& words) {
  return std::any_of(words.options.begin(), words.options.end(), [](const auto& o) { return o.first == "help"; });
}

std::optional<std::string> check_operands(const Command& command, const std::vector<std::string>& operands) {
  if (operands.size() < command.min_operands) {
    return std::string(command.name) + " needs " + std::string(command.operands);
  }
  if (operands.size() > command.max_operands) {
    // Never echoed: a stray word may be a pasted secret.
    return std::string("too many arguments");
  }
  // The choices apply to the last operand, and only when every possible operand is given: with a
  // maximum of 2, a single operand is not compared with them.
  if (!command.choices.empty() && operands.size() == command.max_operands &&
      std::find(command.choices.begin(), command.choices.end(), operands.back()) == command.choices.end()) {
    std::string problem = "the choices are";
    for (std::string_view choice : command.choices) {
      problem += " " + std::string(choice);
    }
    return problem;
  }
  return std::nullopt;
}

}  // namespace

// The last value given. A flag that was given answers an empty string, one that was not answers
// nothing, so test for presence rather than content.
std::optional<std::string> Invocation::value(std::string_view name) const {
  const auto found = options.find(name);
  if (found == options.end() || found->second.empty()) {
    return std::nullopt;
  }
  return found->second.back();
}

std::vector<std::string> Invocation::values(std::string_view name) const {
  const auto found = options.find(name);
  return found == options.end() ? std::vector<std::string>{} : found->second;
}

// The order of the checks decides which answer wins: help comes before any problem, then the
// version, then a missing or unknown command, then the first problem from `split`, and last the
// command's own rules on operands and options.
Parsed parse(std::span<const std::string> args, std::span<const Command> commands) {
  Words words = split(args);
  // "help COMMAND" reads as "COMMAND --help".
  if (!words.operands.empty() && words.operands.front() == "help") {
    // "help send" leaves the operand "send" with the help option; "help" alone leaves no operand,
    // so the help wanted has no command.
    words.operands.erase(words.operands.begin());
    words.options.emplace_back("help", "");
  }
  const Command* command = words.operands.empty() ? nullptr : find_command(commands, words.operands.front());
  if (wants_help(words)) {
    // `command` is null here when no command was named or the name is unknown.
    return HelpWanted{command};
  }
  // Only without a command, so a command never runs with a flag it ignored.
  const bool version = std::any_of(words.options.begin(), words.options.end(),
                                   [](const auto& o) { return o.first == "version"; });
  if (version && words.operands.empty() && !words.problem) {
    return VersionWanted{};
  }
  if (words.operands.empty()) {
    return Misuse{words.problem.value_or("no command given"), nullptr};
  }
  if (command == nullptr) {
    return Misuse{"unknown command", nullptr};
  }
  if (words.problem) {
    return Misuse{*words.problem, command};
  }
  Invocation invocation;
  invocation.command = command;
  invocation.operands.assign(words.operands.begin() + 1, words.operands.end());
  if (auto problem = check_operands(*command, invocation.operands)) {
    return Misuse{*problem, command};
  }
  for (auto& [name, value] : words.options) {
    // `split` accepts any option in the table; whether this command takes it is settled only here.
    if (!allows(*command, name)) {
      return Misuse{std::string(command->name) + " takes no --" + name, command};
    }
    auto& values = invocation.options[name];
    // `find_option` cannot return null here, because `split` records only names it found in the
    // table, besides "help", which is in it too. "--json --json" is refused, while each "--header"
    // adds a value.
    if (!values.empty() && !find_option(name)->repeatable) {
      return Misuse{"--" + name + " is given twice", command};
    }
    values.push_back(std::move(value));
  }
  if (auto dir = invocation.value("data-dir")) {
    // Reached by "--data-dir=" or an empty next word, which `split` accepts as values.
    if (dir->empty()) {
      return Misuse{"--data-dir needs a folder", command};
    }
    invocation.data_dir = *dir;
  }
  if (auto typed = invocation.value("timeout")) {
    auto seconds = parse_timeout(*typed);
    if (!seconds) {
      return Misuse{"--timeout takes whole seconds from 1 to 600", command};
    }
    invocation.timeout = *seconds;
  }
  return invocation;
}

std::string usage_line(const Command& command) {
  std::string line = "usage: tessary-cli " + std::string(command.name);
  if (!command.operands.empty()) {
    line += " " + std::string(command.operands);
  }
  for (std::string_view name : command.options) {
    // Used unchecked below, so every name in a command's `options` must have a row in `kOptions`.
    // "json" becomes " [--json]" and "header" becomes " [--header 'Key: value']...".
    const OptionInfo* info = find_option(name);
    line += " [--" + std::string(name);
    if (!info->metavar.empty()) {
      line += " " + std::string(info->metavar);
    }
    line += info->repeatable ? "]..." : "]";
  }
  return line + " [--data-dir DIR]";
}

std::string general_usage() {
  return "usage: tessary-cli [--data-dir DIR] COMMAND [ARGS]... (--help lists the commands)";
}

std::string command_help(const Command& command) {
  std::string text = usage_line(command) + "\n\n" + std::string(command.help) + "\n\nOptions:\n";
  std::vector<std::string_view> names(command.options.begin(), command.options.end());
  // Commands do not list the common options, so they are added here.
  names.insert(names.end(), {"data-dir", "help"});
  for (std::string_view name : names) {
    const OptionInfo* info = find_option(name);
    std::string left = "  --" + std::string(name);
    if (!info->metavar.empty()) {
      left += " " + std::string(info->metavar);
    }
    // Descriptions start at column 28, or two spaces after a longer left side: 8 characters are
    // padded to 28, 27 become 29.
    left.resize(std::max<size_t>(left.size() + 2, 28), ' ');
    text += left + std::string(info->description) + "\n";
  }
  return text;
}

std::string command_list(std::span<const Command> commands) {
  std::string text = general_usage() +
                     "\n\nThe command-line companion of tessary, over the same data directory as the window\n"
                     "($XDG_CONFIG_HOME/tessary, else $HOME/.config/tessary, or --data-dir).\n\nCommands:\n";
  for (const Command& command : commands) {
    std::string left = "  " + std::string(command.name);
    // Names of up to 14 characters line up at column 18; a longer one pushes its summary right but
    // keeps two spaces.
    left.resize(std::max<size_t>(left.size() + 2, 18), ' ');
    text += left + std::string(command.summary) + "\n";
  }
  return text + "\n'tessary-cli COMMAND --help' describes one command; 'tessary-cli --version' prints the version.\n"
                "Exit status: 0 done, 1 failed, 2 misused.\n";
}

}  // namespace cli

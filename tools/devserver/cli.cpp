/*
 * Turns the arguments of vesk-devserver into options and supplies the usage and help texts.
 * Arguments are read from left to right and the first bad one ends the parse with an error. When
 * an option is repeated the last value counts, except that invites add up and a second --misbehave
 * is refused.
 */
#include "cli.hpp"

#include <charconv>
#include <optional>

namespace devserver {
namespace {

// The whole text has to be digits: "80x" stops at the x, so end falls short and nothing is
// returned. "70000" reads well but exceeds a high of 65535. A number too large for 64 bits comes
// back through error.
std::optional<uint64_t> number(const std::string& text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine out;
  bool memory = false;
  bool misbehaving = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help") {
      // Parsing goes on after --help, so a bad option behind it is still reported as an error.
      out.help = true;
      continue;
    }
    if (option == "--memory") {
      memory = true;
      continue;
    }
    // Tested before a value is looked for, so an unknown last option is called unknown, not short
    // of a value. It also lets the final else below stand for --misbehave alone; a new option with
    // a value belongs both here and in that chain.
    if (option != "--listen" && option != "--port" && option != "--data" && option != "--invite" &&
        option != "--batch" && option != "--misbehave") {
      return fail_other("unknown option \"" + option + "\"");
    }
    if (i + 1 == args.size()) {
      return fail_other(option + " needs a value");
    }
    // Moving i on keeps the value from being read as an option in the next round.
    const std::string& value = args[++i];
    if (option == "--listen") {
      if (value.empty()) {
        return fail_other("--listen needs an address");
      }
      out.options.host = value;
    } else if (option == "--port") {
      const auto port = number(value, 0, 65535);
      if (!port) {
        return fail_other("--port needs a number from 0 to 65535");
      }
      // The range check above makes this narrowing lossless.
      out.options.port = static_cast<uint16_t>(*port);
    } else if (option == "--data") {
      if (value.empty()) {
        return fail_other("--data needs a folder");
      }
      out.options.data_dir = value;
    } else if (option == "--invite") {
      // An empty invite would be the same as none, and a longer one cannot be sent.
      if (value.empty() || value.size() > 255) {
        return fail_other("--invite needs a token of 1 to 255 bytes");
      }
      out.options.invites.push_back(value);
    } else if (option == "--batch") {
      const auto batch = number(value, 1, 65535);
      if (!batch) {
        return fail_other("--batch needs a number from 1 to 65535");
      }
      out.options.fetch_batch = static_cast<size_t>(*batch);
    } else {
      if (misbehaving) {
        return fail_other("--misbehave may be given once");
      }
      auto misbehave = Misbehaviour::parse(value);
      if (!misbehave) {
        return fail(misbehave.error());
      }
      out.options.misbehave = *misbehave;
      misbehaving = true;
    }
  }
  // Checked after the loop because the two may come in either order. This is the one place where
  // the memory flag has an effect.
  if (memory && out.options.data_dir) {
    return fail_other("--data and --memory exclude each other");
  }
  return out;
}

std::string usage() {
  return "usage: vesk-devserver [--listen HOST] [--port N] [--data DIR | --memory] [--invite TOKEN]... [--batch N] "
         "[--misbehave NAME[=ARG]] [--help]";
}

// The misbehaviour names come from the table parse() searches, so a name added there shows up here
// as well.
std::string help() {
  return usage() +
         "\n"
         "\n"
         "  --listen HOST          address to listen on (default 127.0.0.1)\n"
         "  --port N               port, 0 for a free one (default 1961)\n"
         "  --data DIR             keep the static key and the state in DIR, across restarts\n"
         "  --memory               keep everything in memory with a fresh key (the default)\n"
         "  --invite TOKEN         registration then needs one of the tokens given (repeatable)\n"
         "  --batch N              entries per fetch batch (default 50)\n"
         "  --misbehave NAME[=ARG] answer wrongly on purpose, for client tests; NAME is one of\n"
         "                         " +
         Misbehaviour::names() +
         "\n"
         "\n"
         "Prints one line with the address, the static key and its fingerprint, then serves until\n"
         "SIGINT or SIGTERM.\n";
}

}  // namespace devserver

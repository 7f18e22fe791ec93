/*
 * Collects the text that commands take from standard input or a named file. One loop over `read`
 * serves plain text and secrets alike; its callers choose the buffer, the size limit and whether a
 * line end stops it. Hints and prompts go to standard error, apart from what a command prints as
 * its result.
 */
#include "input.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "atomic_file.hpp"

namespace cli {
namespace {

// Far more than any seed text; a longer input is refused rather than read forever.
constexpr size_t kSecretLimit = 4096;

// Reads until the end of input (or a line end), or just past `limit` bytes; answers 0 or the
// system error number.
template <class Buffer>
int read_fd(int fd, Buffer& out, size_t limit, bool stop_at_newline) {
  char chunk[4096];
  for (;;) {
    // A line is taken byte by byte, so that nothing after its end is consumed; otherwise a whole
    // chunk is asked for.
    const ssize_t got = ::read(fd, chunk, stop_at_newline ? 1 : sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const int error = errno;
      std::memset(chunk, 0, sizeof chunk);
      return error;
    }
    if (got == 0 || (stop_at_newline && chunk[0] == '\n')) {
      break;
    }
    out.insert(out.end(), chunk, chunk + got);
    // Going past the limit still answers 0, so the caller has to compare the size: with a limit of
    // 4096, 4096 bytes pass and 4097 do not.
    if (out.size() > limit) {
      break;
    }
  }
  std::memset(chunk, 0, sizeof chunk);
  return 0;
}

std::string input_error(int error) { return "standard input: " + std::string(std::strerror(error)); }

// Turns terminal echo off for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // If either terminal call fails, `active_` stays false and the destructor changes nothing.
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
      // The Enter that ended the line was not echoed, so the cursor is moved on here.
      std::fputs("\n", stderr);
    }
  }

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

ops::Outcome<std::string> read_all_input(std::string_view hint) {
  if (isatty(STDIN_FILENO) != 0) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(hint.size()), hint.data());
  }
  std::string text;
  if (const int error = read_fd(STDIN_FILENO, text, std::numeric_limits<size_t>::max(), false); error != 0) {
    return tl::unexpected(input_error(error));
  }
  return text;
}

ops::Outcome<SecretText> read_secret(std::string_view prompt) {
  SecretText text;
  // The loop adds at most 4096 bytes to a text of at most 4096, so 8192 bytes are enough and the
  // secret is never copied to a larger block while it grows.
  text.reserve(kSecretLimit + 4096);
  const bool terminal = isatty(STDIN_FILENO) != 0;
  int error = 0;
  if (terminal) {
    std::fprintf(stderr, "%.*s", static_cast<int>(prompt.size()), prompt.data());
    std::fflush(stderr);
    EchoOff quiet;
    error = read_fd(STDIN_FILENO, text, kSecretLimit, true);
  } else {
    error = read_fd(STDIN_FILENO, text, kSecretLimit, false);
  }
  if (error != 0) {
    return tl::unexpected(input_error(error));
  }
  if (text.size() > kSecretLimit) {
    return tl::unexpected(std::string("the seed text is too long"));
  }
  return text;
}

ops::Outcome<std::string> read_text_file(const std::string& path) {
  if (path == "-") {
    return read_all_input("Paste the backup, then end the input (Ctrl-D).");
  }
  auto bytes = ops::read_file(path);
  if (!bytes) {
    return tl::unexpected(path + ": " + bytes.error());
  }
  return as_text(*bytes);
}

}  // namespace cli

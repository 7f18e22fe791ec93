/*
 * Starts a child with posix_spawn, then runs one poll loop that feeds its standard input and
 * collects its output and error together, so neither side can stall on a full pipe. The loop ends
 * when both output pipes reach end of file, on a poll error or at the deadline; only then is the
 * child reaped. A descriptor set to -1 marks a finished stream throughout.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace cli_test {
namespace {

constexpr auto kLimit = std::chrono::minutes(2);

std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  // The name ends at the first '=', so "A=b=c" has the name "A".
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const std::string& o) { return name_of(o) == name_of(text); });
    if (!replaced) {
      out.push_back(text);
    }
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

// The pointers refer into the strings themselves, so `texts` must outlive the result and stay
// unmodified. The closing null is what posix_spawn needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) {
    out.push_back(text.data());
  }
  out.push_back(nullptr);
  return out;
}

// Does one read per call, so the caller must poll first. End of file or a real error closes the
// descriptor and stores -1 in the caller's variable, which is how the loop learns that the stream
// is done; EINTR leaves it open for another try.
void drain(int& fd, std::string& sink) {
  char buffer[8192];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    sink.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

Ran run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& environment) {
  // Writing to a program that has already exited must be an error, not the end of the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the parent's ends. With its own copy of in[1] it
  // would never see end of file on standard input. The dup2 copies on 0, 1 and 2 do not carry the
  // flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts = {program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = merged_environment(environment);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Ran ran;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return ran;
  }

  int to_child = in[1];
  int from_out = out[0];
  int from_err = err[0];
  // A blocking write larger than the free pipe space would stop the loop from draining output, and
  // both processes could wait on each other.
  fcntl(to_child, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    ::close(to_child);
    to_child = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (from_out >= 0 || from_err >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program << " did not finish; killed";
      kill(pid, SIGKILL);
      break;
    }
    // poll skips negative descriptors, so finished streams need no special case. The one second
    // timeout lets the deadline be checked even when the child is silent.
    pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
    if (poll(fds, 3, 1000) < 0 && errno != EINTR) {
      break;
    }
    if (to_child >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put = ::write(to_child, input.data() + written, input.size() - written);
      if (put > 0) {
        written += static_cast<size_t>(put);
      }
      // A partial write keeps the pipe open: if 65536 of 100000 bytes go through, the next round
      // offers the other 34464. Closing after the last byte gives the child its end of file.
      if (written == input.size() || (put < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(to_child);
        to_child = -1;
      }
    }
    if (from_out >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      drain(from_out, ran.out);
    }
    if (from_err >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      drain(from_err, ran.err);
    }
  }
  for (int fd : {to_child, from_out, from_err}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL, signal 9, gives 137.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

}  // namespace cli_test

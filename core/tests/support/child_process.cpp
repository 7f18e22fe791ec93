/*
 * Spawns programs for tests. run_program wraps run_child, which makes the pipes, spawns, passes
 * its own pipe ends to exchange and then collects the exit status with waitpid. exchange feeds the
 * input and drains the outputs in one poll loop, so that a full pipe on one side cannot stall the
 * other. start_child builds arguments and environment the same way but returns without waiting.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// name_of yields the whole text when there is no "=", which is how a bare name matches a variable
// and removes it. With HOME=/a and PATH=/b inherited, the overrides HOME=/t and PATH give just
// HOME=/t.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const std::string& o) { return name_of(o) == name_of(text); });
    if (!replaced) {
      out.push_back(text);
    }
  }
  std::copy_if(overrides.begin(), overrides.end(), std::back_inserter(out),
               [](const std::string& o) { return o.find('=') != std::string::npos; });
  return out;
}

// The result points into `texts`, which must outlive it and stay unchanged; the closing null is
// how posix_spawn finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) {
    out.push_back(text.data());
  }
  out.push_back(nullptr);
  return out;
}

// Reads what the pipe holds into `sink`; closes it at its end.
void drain(int& fd, std::string& sink) {
  // Called once poll has reported the descriptor. The -1 tells exchange that this stream is
  // finished and prevents a second close; after EINTR the descriptor stays open for the next
  // round.
  char buffer[8192];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    sink.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    ::close(fd);
    fd = -1;
  }
}

// Hands every complete line of `out` from `from` on to `on_line`; answers where the
// unfinished rest starts.
size_t hand_lines(const std::string& out, size_t from, const std::function<void(const std::string&)>& on_line) {
  // With "ab\ncd" and `from` 0, on_line gets "ab" and the answer is 3, where "cd" waits for its
  // line end.
  for (size_t end = out.find('\n', from); end != std::string::npos; end = out.find('\n', from)) {
    on_line(out.substr(from, end - from));
    from = end + 1;
  }
  return from;
}

int exit_status(int raw) {
  if (WIFEXITED(raw)) {
    return WEXITSTATUS(raw);
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// Feeds standard input and reads the outputs until both close or the limit passes.
void exchange(pid_t pid, int to_child, int from_out, int from_err, const ChildOptions& options, Finished& finished) {
  // A blocking write larger than the pipe's free space would wait here while the child waits on
  // its own full output pipe.
  fcntl(to_child, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  size_t handed = 0;
  if (options.input.empty()) {
    ::close(to_child);
    to_child = -1;
  }
  const auto deadline = Clock::now() + options.limit;
  while (from_out >= 0 || from_err >= 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      finished.timed_out = true;
      break;
    }
    // poll ignores negative descriptors and reports no events for them, so a closed stream can
    // keep its slot.
    pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
    // The one-second wait brings a silent child back to the deadline check. After EINTR the
    // revents are still zero, so the round does nothing.
    if (poll(fds, 3, 1000) < 0 && errno != EINTR) {
      break;
    }
    if (to_child >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put = ::write(to_child, options.input.data() + written, options.input.size() - written);
      if (put > 0) {
        written += static_cast<size_t>(put);
      }
      // A full pipe (EAGAIN) or a signal leaves the rest for a later round, starting at `written`.
      // Other errors, such as EPIPE from a child that stopped reading, end the input without
      // failing the run.
      if (written == options.input.size() || (put < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(to_child);
        to_child = -1;
      }
    }
    if (from_out >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      drain(from_out, finished.out);
      if (options.on_line) {
        handed = hand_lines(finished.out, handed, options.on_line);
      }
    }
    if (from_err >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      drain(from_err, finished.err);
    }
  }
  // A last line without a line end is handed over here, but not after a time-out, when it may be
  // cut short.
  if (options.on_line && !finished.timed_out && handed < finished.out.size()) {
    options.on_line(finished.out.substr(handed));
  }
  // exchange owns the three descriptors; those still open after an early exit from the loop are
  // closed here.
  for (int fd : {to_child, from_out, from_err}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

}  // namespace

Finished run_child(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
  // Writing to a program that has already exited must be an error, not the end of this one.
  signal(SIGPIPE, SIG_IGN);
  Finished finished;
  int in[2], out[2], err[2] = {-1, -1};
  // O_CLOEXEC keeps the original pipe ends out of the child, while the dup2 copies on 0, 1 and 2
  // survive exec. A child that inherited in[1] would never see the end of its own input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || (options.capture_err && pipe2(err, O_CLOEXEC) != 0)) {
    finished.problem = std::string("pipe: ") + std::strerror(errno);
    return finished;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (options.capture_err) {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts = {program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = merged_environment(options.environment);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends must be closed here before exchange runs: while this process held a write
  // end, the matching read end would never reach its end.
  if (err[1] >= 0) {
    ::close(err[1]);
  }
  if (spawned != 0) {
    finished.problem = program + ": " + std::strerror(spawned);
    for (int fd : {in[1], out[0], err[0]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    return finished;
  }
  exchange(pid, in[1], out[0], err[0], options, finished);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  finished.status = exit_status(raw);
  return finished;
}

pid_t start_child(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open of 1. Sharing that one open file, and so its offset, keeps the two
  // streams from overwriting each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> argv_texts = {program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = merged_environment(environment);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The caller has to wait for the returned process itself.
  return spawned == 0 ? pid : -1;
}

Ran run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& environment) {
  ChildOptions options;
  options.input = input;
  options.environment = environment;
  options.limit = std::chrono::minutes(2);
  Finished finished = run_child(program, args, options);
  if (!finished.problem.empty()) {
    ADD_FAILURE() << "cannot start " << finished.problem;
    return {};
  }
  // The test is marked failed, yet the status and the output read so far are still returned.
  if (finished.timed_out) {
    ADD_FAILURE() << program << " did not finish; killed";
  }
  Ran ran;
  ran.status = finished.status;
  ran.out = std::move(finished.out);
  ran.err = std::move(finished.err);
  return ran;
}

}  // namespace test_support

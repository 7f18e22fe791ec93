/*
 * Spawns a child, gathers its standard output and reaps it, filling one Finished on the way. Raw
 * chunks from the pipe pile up in read_until_closed, and take_lines cuts them into lines for the
 * callback and the stored text. When the deadline passes during that reading, the child is killed
 * before its status is collected.
 */
#include "bench_process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace window_bench {
namespace {

using Clock = std::chrono::steady_clock;

// A child ended by signal 9 gives 128 + 9 = 137; a status that is neither exit nor signal gives
// -1.
int exit_status(int raw) {
  if (WIFEXITED(raw)) {
    return WEXITSTATUS(raw);
  }
  return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// Hands every complete line of `pending` to `on_line` and keeps the unfinished rest.
void take_lines(std::string& pending, Finished& finished, const std::function<void(const std::string&)>& on_line) {
  size_t end = 0;
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end);
    finished.out += line + '\n';
    if (on_line) {
      on_line(line);
    }
    pending.erase(0, end + 1);
  }
}

// Reads the pipe until it closes or the deadline passes; false on the deadline.
bool read_until_closed(int fd, Clock::time_point deadline, Finished& finished,
                       const std::function<void(const std::string&)>& on_line) {
  std::string pending;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd watched{fd, POLLIN, 0};
    // The one-second cap keeps a long limit within int: with 3,600,000 ms left it waits 1000, then
    // the loop checks the deadline again.
    const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) {
      return true;
    }
    if (ready <= 0) {
      continue;
    }
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      // Output may end without a newline; adding one makes take_lines deliver that last piece too.
      if (!pending.empty()) {
        pending += '\n';
        take_lines(pending, finished, on_line);
      }
      return true;
    }
    pending.append(buffer, static_cast<size_t>(got));
    take_lines(pending, finished, on_line);
  }
}

}  // namespace

Finished run_process(const std::string& program, const std::vector<std::string>& args, std::chrono::seconds limit,
                     const std::function<void(const std::string&)>& on_line) {
  Finished finished;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    finished.problem = std::string("pipe: ") + strerror(errno);
    return finished;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    // These pointers reach into `words`, which must therefore not change until the spawn is done.
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the read would never see end of file.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    finished.problem = program + ": " + strerror(spawned);
    return finished;
  }
  const bool closed = read_until_closed(pipe_fds[0], Clock::now() + limit, finished, on_line);
  close(pipe_fds[0]);
  if (!closed) {
    // The kill has to come before waitpid, which would otherwise block for as long as the child
    // runs on.
    kill(pid, SIGKILL);
    finished.timed_out = true;
  }
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  finished.status = exit_status(raw);
  return finished;
}

}  // namespace window_bench

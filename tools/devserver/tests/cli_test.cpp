/*
 * Tests the command line at two levels: tables of arguments go straight to the parser, then the
 * built program is spawned to check its output, exit status and reaction to SIGTERM. Program owns
 * the child and the read ends of its pipes. The tests read the output first and call wait() last,
 * after which the destructor has no process left to kill.
 */
#include "cli.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "crypto.hpp"
#include "harness.hpp"

// POSIX leaves this declaration to the program; it hands the child the test's own environment.
extern char** environ;

namespace {

using devserver::CommandLine;
using Kind = devserver::Misbehaviour::Kind;

TEST(CommandLineParse, TakesEveryOption) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const CommandLine&)> check;
  };
  // Each row checks just the fields it is about; the first, with no arguments, pins the defaults.
  const std::vector<Case> cases = {
      {{},
       [](const CommandLine& c) {
         EXPECT_EQ(c.options.host, "127.0.0.1");
         EXPECT_EQ(c.options.port, 1961);
         EXPECT_FALSE(c.options.data_dir.has_value());
         EXPECT_EQ(c.options.fetch_batch, 50u);
         EXPECT_EQ(c.options.misbehave.kind, Kind::None);
         EXPECT_FALSE(c.help);
       }},
      {{"--listen", "::1", "--port", "0", "--data", "/tmp/d", "--batch", "7"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.options.host, "::1");
         EXPECT_EQ(c.options.port, 0);
         EXPECT_EQ(c.options.data_dir, std::filesystem::path("/tmp/d"));
         EXPECT_EQ(c.options.fetch_batch, 7u);
       }},
      {{"--invite", "a", "--memory", "--invite", "b c", "--port", "65535"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.options.invites, (std::vector<std::string>{"a", "b c"}));
         EXPECT_EQ(c.options.port, 65535);
       }},
      {{"--misbehave", "delay=40"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.options.misbehave.kind, Kind::Delay);
         EXPECT_EQ(c.options.misbehave.delay.count(), 40);
       }},
      {{"--help"}, [](const CommandLine& c) { EXPECT_TRUE(c.help); }},
  };
  for (const Case& c : cases) {
    auto parsed = devserver::parse_command_line(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    c.check(*parsed);
  }
}

TEST(CommandLineParse, RefusesBadArguments) {
  // Several rows sit one step past a limit: port 65536 where 65535 is accepted, and an invite of
  // 256 bytes where a one-byte length ends at 255. Port 0 is valid, but batch 0 is not. A second
  // --misbehave is refused, although --invite may repeat.
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "12ab"},
      {"--batch", "0"},
      {"--batch", "65536"},
      {"--data", "d", "--memory"},
      {"--invite", ""},
      {"--invite", std::string(256, 'i')},
      {"--misbehave", "nonsense"},
      {"--misbehave", "two-responses", "--misbehave", "delay=1"},
      {"--listen", ""},
      {"--verbose"},
      {"serve"},
  };
  for (const auto& args : cases) {
    EXPECT_FALSE(devserver::parse_command_line(args).has_value()) << ::testing::PrintToString(args);
  }
}

// The real program, with its standard output and error on pipes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
      // pid_ is still -1 here, which started() reports as false.
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> all = {VESK_DEVSERVER_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers reach into the strings of `all`, so `all` must be complete before the loop
    // and outlive the spawn.
    std::vector<char*> argv;
    for (std::string& arg : all) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. If the parent kept these open, a read would not see the end of
    // the stream when the child exits, and rest_of_errors() would sit out its time limit.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    // Still set only if wait() was not called; waitpid then reaps the killed child so that no
    // zombie stays.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  bool started() const { return pid_ > 0; }
  // Everything up to the first newline, waiting at most ten seconds for it.
  std::string line() { return read_from(out_, true); }
  std::string rest_of_errors() { return read_from(err_, false); }
  // Call this only while the child is held: with pid_ at -1, kill would address every process the
  // caller may signal.
  void signal(int number) { kill(pid_, number); }
  // The exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    // Clearing pid_ keeps the destructor from killing a number the system may have given to
    // another process since.
    waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string read_from(int fd, bool one_line) {
    std::string text;
    pollfd ready{fd, POLLIN, 0};
    char c = 0;
    // Reading single bytes leaves whatever follows the newline in the pipe. The ten seconds apply
    // to each byte anew; a time-out or the end of the stream returns the text so far.
    while (poll(&ready, 1, 10'000) == 1 && read(fd, &c, 1) == 1) {
      if (one_line && c == '\n') {
        break;
      }
      text += c;
    }
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(Program, PrintsOneLineServesAndEndsOnSigterm) {
  Program program({"--port", "0", "--memory"});
  ASSERT_TRUE(program.started());
  const std::string banner = program.line();
  const std::string head = "vesk-devserver listening on 127.0.0.1:";
  ASSERT_EQ(banner.substr(0, head.size()), head) << banner;
  // With port 0 the system picks the port, so the banner is the only place to learn it. stoi stops
  // at the first non-digit and ignores the key text behind it.
  const auto port = static_cast<uint16_t>(std::stoi(banner.substr(head.size())));
  auto channel = TcpTransport::connect("127.0.0.1", port, std::nullopt, 5);
  ASSERT_TRUE(channel.has_value()) << channel.error();
  // This key comes from the handshake, so the banner is compared with what the server really uses.
  const Key32& key = (*channel)->bind().server_static;
  EXPECT_NE(banner.find(" key " + crypto::b32(key) + " fingerprint " + crypto::fingerprint(key)), std::string::npos)
      << banner;
  // The channel is still open at this point, so the exit must succeed with a client connected.
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

TEST(Program, BadArgumentsPrintTheUsageAndExitWithTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--port", "x"}, {"--nope"}}) {
    Program program(args);
    ASSERT_TRUE(program.started());
    // Reading to the end of the stream before wait() also keeps the child from blocking on a full
    // pipe.
    EXPECT_NE(program.rest_of_errors().find(devserver::usage()), std::string::npos);
    EXPECT_EQ(program.wait(), 2);
  }
}

}  // namespace

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "cli_harness.hpp"
#include "client.hpp"
#include "index_file.hpp"
#include "local_files.hpp"
#include "mail_index.hpp"
#include "operations.hpp"
#include "store.hpp"
#include "store_test_files.hpp"
#include "temp_dir.hpp"

// tessary-cli fetch killed outright at random moments, again and again, while the server in
// this process keeps the mail: every kill must leave a store that opens whole, and in the end
// every message sent is stored exactly once and none is left on the server.
namespace {

using cli_test::CliServerTest;
using cli_test::Person;

constexpr uint64_t kTimeout = 30;
constexpr int kKills = 5;

// A whole number from the environment, or `fallback`.
uint64_t number_from_environment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  return std::strtoull(text, nullptr, 10);
}

std::string body_of(size_t n) { return "crash message " + std::to_string(n); }

// A killed process leaves its writes in the page cache whether or not the disk has them, so
// memory-backed files test the same thing without waiting on every commit's flush to disk.
std::filesystem::path memory_backed() {
  std::error_code error;
  const std::filesystem::path shm = "/dev/shm";
  return std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path();
}

template <class T>
T ok(Result<T> result, const std::string& what) {
  if (!result) {
    throw std::runtime_error(what + ": " + result.error().text());
  }
  return std::move(*result);
}

class CrashFetch : public CliServerTest {
 protected:
  // tessary-cli `command` in its own process, output dropped; answers its id.
  pid_t start(const std::string& dir, const std::string& command) {
    const pid_t pid =
        test_support::start_child(TESSARY_CLI, {"--data-dir", dir, command},
                                  {"XDG_CONFIG_HOME=" + root_.file("config"), "HOME=" + root_.file("home")});
    if (pid < 0) {
      ADD_FAILURE() << "cannot start " << TESSARY_CLI;
    }
    return pid;
  }

  // Ids of the stored mail, each opened and its body checked against what was sent; a body
  // seen twice or never sent fails the test.
  std::map<Key32, size_t> check_store(const std::string& dir, const std::map<std::string, size_t>& sent,
                                      const std::string& when) {
    std::map<Key32, size_t> stored;
    const std::string path = dir + "/tessary.db";
    {
      auto store = ok(Store::open(path), "opening the store " + when);
      const auto seed = ops::load_key(dir + "/tessary.key");
      if (!seed) {
        ADD_FAILURE() << "no seed file " << when;
        return stored;
      }
      const Account account = ok(Account::create(*seed, ok(store->rotations(), "rotations")), "account");
      std::set<size_t> bodies;
      for (const Stored& mail : ok(store->mail("all"), "listing " + when)) {
        auto described = client::describe(*store, account, mail);
        if (!described) {
          ADD_FAILURE() << "a stored message does not open " << when << ": " << described.error();
          continue;
        }
        const auto found = sent.find(described->body);
        if (found == sent.end()) {
          ADD_FAILURE() << "a stored body was never sent " << when;
          continue;
        }
        EXPECT_TRUE(bodies.insert(found->second).second) << "body " << found->second << " stored twice " << when;
        stored.emplace(mail.id, found->second);
      }
    }
    store_test::Raw raw(path);
    EXPECT_EQ(raw.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << when;
    return stored;
  }

  // The next start lists what a plain reload of the store lists, whatever state the index
  // file was left in; and the start after it opens nothing.
  void check_index(const std::string& dir, const std::string& when) {
    auto store = ok(Store::open(dir + "/tessary.db"), "opening the store " + when);
    const auto seed = ops::load_key(dir + "/tessary.key");
    ASSERT_TRUE(seed) << when;
    const auto plain = ops::lists(*store, *seed, {});
    ASSERT_TRUE(plain) << when;
    const std::string file = dir + "/" + ops::INDEX_FILE_NAME;
    const auto started = ops::MailIndex(file).lists(*store, *seed, {});
    ASSERT_TRUE(started) << when;
    EXPECT_EQ(*started, *plain) << when;
    // Opening nothing, rounds read the file a page at a time until the lists are whole.
    ops::MailIndex again(file);
    std::optional<ops::Lists> read;
    for (size_t round = 0; round < 100 && !(read && read->complete); ++round) {
      auto lists = again.reload(*store, *seed, {}, 0);
      ASSERT_TRUE(lists && *lists) << when;
      read = std::move(**lists);
    }
    ASSERT_TRUE(read) << when;
    EXPECT_EQ(*read, *plain) << when;
  }

  // Waits for a killed child.
  static int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
};

TEST_F(CrashFetch, KilledFetchesLoseAndDuplicateNothing) {
  const size_t count = number_from_environment("TESSARY_CRASH_MESSAGES", 3000);
  const uint64_t seed = number_from_environment("TESSARY_CRASH_SEED", std::random_device{}());
  // Not a key: it only picks the moments of the kills, and repeats a run when set again.
  std::cout << "kill moments from TESSARY_CRASH_SEED=" << seed << ", " << count << " messages\n";
  std::mt19937_64 random(seed);

  // join() as the other tests use it, in the memory-backed folder.
  const test_support::TempDir fast(memory_backed(), "tessary-crash");
  Person reader{fast.file("reader"), address_of("reader"), ""};
  const cli_test::Ran made = cli(reader.dir, {"init"});
  expect_ok(made, "init");
  const auto said = cli_test::lines(made.out);
  ASSERT_EQ(said.size(), 2u);
  remember_seed(said[1]);
  expect_ok(cli(reader.dir, {"pin", reader.address, server_key()}), "pin");
  expect_ok(cli(reader.dir, {"register", reader.address, "--timeout", "10"}), "register");
  const std::string port = std::to_string(server_->port());

  // The sender lives in this process, with a store in memory.
  auto sender_store = ok(Store::open(":memory:"), "sender store");
  const Account sender = ok(Account::create(crypto::random_secret(), 0), "sender account");
  const Address sender_address = ok(Address::parse("sender@127.0.0.1:" + port), "sender address");
  ASSERT_TRUE(sender_store->pin_server("127.0.0.1", server_->port(), server_->static_public()));
  ASSERT_TRUE(client::register_name(*sender_store, sender_address, sender, std::nullopt, kTimeout));
  Outgoing outgoing;
  outgoing.to = ok(Address::parse(reader.address), "reader address");
  outgoing.no_padding = true;
  std::map<std::string, size_t> sent;  // body to its number
  std::set<Key32> sent_ids;
  for (size_t n = 0; n < count; ++n) {
    outgoing.body = store_test::text_bytes(body_of(n));
    auto report = client::send(*sender_store, sender, outgoing, kTimeout);
    ASSERT_TRUE(report.has_value()) << "sending " << n << ": " << report.error();
    sent_ids.insert(report->id);
    sent.emplace(body_of(n), n);
  }
  ASSERT_EQ(sent_ids.size(), count);

  // Each kill comes somewhere in what is likely left of the fetch, judged by the pace of the
  // runs killed before it, so that kills land mid-fetch on fast and slow builds alike; a kill
  // before anything was stored allows the next run longer.
  size_t before = 0;
  int longest = 100;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    const auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(5, longest)(random));
    const pid_t pid = start(reader.dir, "fetch");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(pause);
    kill(pid, SIGKILL);
    const int status = reap(pid);
    const std::string when =
        "after kill " + std::to_string(kill_number + 1) + " at " + std::to_string(pause.count()) + " ms";
    // A run that ended before its kill must have ended well.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << when;
    const auto stored = check_store(reader.dir, sent, when);
    check_index(reader.dir, when);
    EXPECT_GE(stored.size(), before) << when;
    if (WIFSIGNALED(status) && stored.size() == before) {
      longest = std::min(longest * 2, 5000);
    } else if (WIFSIGNALED(status)) {
      // Half the time the rest would take at this pace; the pace counts the program's start
      // as fetching, so at most four times this pause.
      const double per_ms = static_cast<double>(stored.size() - before) / static_cast<double>(pause.count());
      const double guess =
          std::min(static_cast<double>(count - stored.size()) / per_ms / 2, 4.0 * static_cast<double>(pause.count()));
      longest = static_cast<int>(std::clamp(guess, 20.0, 5000.0));
    }
    before = stored.size();
    std::cout << when << ": " << stored.size() << " stored"
              << (WIFSIGNALED(status) ? "" : " (the fetch had already ended)") << "\n";
  }

  const cli_test::Ran last = cli(reader.dir, {"fetch"});
  expect_ok(last, "the last fetch");
  // More fetched than stored: some had been stored before a kill and were acknowledged again.
  // Those are never counted as new.
  std::cout << "the last fetch: " << last.out;
  EXPECT_NE(last.out.find(", " + std::to_string(count - before) + " stored"), std::string::npos) << last.out;
  const auto stored = check_store(reader.dir, sent, "after the last fetch");
  EXPECT_EQ(stored.size(), count);
  size_t missing = 0;
  for (const Key32& id : sent_ids) {
    missing += stored.count(id) == 0 ? 1 : 0;
  }
  EXPECT_EQ(missing, 0u) << "sent but not stored";
  // Nothing is left on the server to bring.
  const cli_test::Ran again = cli(reader.dir, {"fetch"});
  expect_ok(again, "a fetch after the last");
  EXPECT_EQ(again.out, "0 fetched, 0 stored\n");

  // The index made again from nothing, killed while `list` makes it.
  std::filesystem::remove(reader.dir + "/" + ops::INDEX_FILE_NAME);
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    const auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(random));
    const pid_t pid = start(reader.dir, "list");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(pause);
    kill(pid, SIGKILL);
    const int status = reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    const std::string when = "after a list killed at " + std::to_string(pause.count()) + " ms";
    const std::string file = reader.dir + "/" + ops::INDEX_FILE_NAME;
    std::string held = "no index";
    if (std::filesystem::exists(file)) {
      // A kill while the file is made can leave it without its tables yet.
      store_test::Raw raw(file);
      const auto tables = raw.rows("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'mail'");
      const auto rows =
          !tables.empty() && tables[0] == "1" ? raw.rows("SELECT count(*) FROM mail") : std::vector<std::string>();
      held = rows.empty() ? "an index without rows" : "an index of " + rows[0] + " rows";
    }
    std::cout << when << ": " << held << (WIFSIGNALED(status) ? "" : " (the list had already ended)") << "\n";
    check_index(reader.dir, when);
    // Each check makes the index whole; the next kill starts over.
    std::filesystem::remove(reader.dir + "/" + ops::INDEX_FILE_NAME);
  }
}

}  // namespace

// tessary-cli without a server: the command line itself, the data directory and the seed file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "account.hpp"
#include "cli_harness.hpp"
#include "crypto.hpp"
#include "operations.hpp"
#include "store_test_files.hpp"

namespace cli_test {
namespace {

constexpr const char* kNoIdentity = "no identity yet: run `tessary-cli init` or `tessary-cli restore`";

// Typed by hand and looped over by the help test, so a new command is covered there only once it
// has an entry here.
const std::vector<std::string> kCommands = {
    "init",   "restore", "recall", "register", "whoami", "rotate",         "learn-key",
    "pin",    "unpin",   "pins",   "send",     "fetch",  "list",           "show",
    "delete", "accept",  "block",  "contacts", "export", "import-contact", "import",
};

using CliLocal = CliTest;

TEST_F(CliLocal, EveryCommandHasHelp) {
  for (const std::string& command : kCommands) {
    const Ran ran = cli(dir("d"), {command, "--help"});
    expect_ok(ran, command);
    EXPECT_TRUE(ran.out.starts_with("usage: tessary-cli " + command + " ")) << ran.out;
  }
  // Both ways of asking for help must print the same text.
  EXPECT_EQ(cli(dir("d"), {"help", "send"}).out, cli(dir("d"), {"send", "--help"}).out);
  const Ran all = cli(dir("d"), {"--help"});
  expect_ok(all, "--help");
  for (const std::string& command : kCommands) {
    // The line start and the space after the name pin this to an entry of its own: "import" is not
    // satisfied by the line for "import-contact".
    EXPECT_NE(all.out.find("\n  " + command + " "), std::string::npos) << command;
  }
}

TEST_F(CliLocal, VersionIsPrintedAndNothingIsTouched) {
  const Ran ran = cli(dir("d"), {"--version"});
  expect_ok(ran, "--version");
  EXPECT_EQ(ran.out, std::string("tessary-cli ") + TESSARY_VERSION + "\n");
  // A seed file here would mean that asking for the version had created an identity.
  EXPECT_FALSE(std::filesystem::exists(dir("d") + "/tessary.key"));
  // Beside a command it is an option that command does not take.
  const Ran beside = cli(dir("d"), {"whoami", "--version"});
  EXPECT_EQ(beside.status, 2);
  EXPECT_EQ(lines(beside.err).at(0), "whoami takes no --version");
}

// Misuse exits with 2, while a well-formed command that fails exits with 1. Standard error must
// hold exactly two lines, the problem and then the usage, and standard output must stay empty.
TEST_F(CliLocal, MisuseExitsTwoWithAUsageLine) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
    std::string usage;  // the start of the usage line
  };
  // Without a known command the general usage line is expected, otherwise the command's own. The
  // timeouts 0 and 601 sit just outside the accepted range of 1 to 600, and "--timeout=601" also
  // covers the form with an equals sign.
  const std::vector<Case> cases = {
      {{}, "no command given", "usage: tessary-cli [--data-dir DIR] COMMAND"},
      {{"frobnicate"}, "unknown command", "usage: tessary-cli [--data-dir DIR] COMMAND"},
      {{"pin", "a@b"}, "pin needs ADDRESS KEY", "usage: tessary-cli pin ADDRESS KEY"},
      {{"whoami", "extra"}, "too many arguments", "usage: tessary-cli whoami"},
      {{"list", "trash"}, "the choices are inbox requests sent drafts", "usage: tessary-cli list"},
      {{"list", "--timeout", "5"}, "list takes no --timeout", "usage: tessary-cli list"},
      {{"search"}, "search needs TEXT [inbox|requests|sent|drafts]", "usage: tessary-cli search TEXT"},
      {{"search", "tea", "trash"}, "the choices are inbox requests sent drafts", "usage: tessary-cli search TEXT"},
      {{"search", "tea", "sent", "more"}, "too many arguments", "usage: tessary-cli search TEXT"},
      {{"fetch", "--timeout", "0"}, "--timeout takes whole seconds from 1 to 600", "usage: tessary-cli fetch"},
      {{"fetch", "--timeout=601"}, "--timeout takes whole seconds from 1 to 600", "usage: tessary-cli fetch"},
      {{"fetch", "--timeout", "ten"}, "--timeout takes whole seconds from 1 to 600", "usage: tessary-cli fetch"},
      {{"fetch", "--timeout"}, "--timeout needs a value", "usage: tessary-cli fetch"},
      {{"fetch", "--frob"}, "unknown option --frob", "usage: tessary-cli fetch"},
      {{"fetch", "--json=yes"}, "--json takes no value", "usage: tessary-cli fetch"},
      {{"send", "a@b", "--subject", "x", "--subject", "y"}, "--subject is given twice", "usage: tessary-cli send TO"},
  };
  for (const Case& c : cases) {
    const Ran ran = cli(dir("d"), c.args);
    EXPECT_EQ(ran.status, 2) << ::testing::PrintToString(c.args);
    const auto said = lines(ran.err);
    // Fatal, because said[1] is read below; the first case with another line count ends the test.
    ASSERT_EQ(said.size(), 2u) << ran.err;
    EXPECT_EQ(said[0], c.problem);
    EXPECT_TRUE(said[1].starts_with(c.usage)) << said[1];
    EXPECT_EQ(ran.out, "");
  }
}

// Several cases carry a second fault, such as a key that is not base32 or an id that names no
// message. Expecting the same text for all of them proves that the seed is checked before the
// other arguments and before any connection.
TEST_F(CliLocal, CommandsThatNeedASeedSaySoFirst) {
  const std::string id(64, '0');
  const std::vector<std::vector<std::string>> cases = {
      {"whoami"},
      {"list"},
      {"list", "sent"},
      {"search", "tea"},
      {"search", "tea", "requests"},
      {"contacts"},
      {"show", id},
      {"delete", id},
      {"fetch"},
      {"rotate"},
      {"export"},
      {"import", "-"},
      {"send", "bob@127.0.0.1:9"},
      {"accept", "bob@127.0.0.1:9"},
      {"block", "bob@127.0.0.1:9"},
      {"register", "me@127.0.0.1:9", "--key", "not base32!"},
      {"recall", "me@127.0.0.1:9"},
  };
  // The cases share one directory, so a command that wrote a seed there would also make the later
  // ones fail.
  for (const auto& args : cases) {
    expect_failure(cli(dir("empty"), args), kNoIdentity, ::testing::PrintToString(args));
  }
  // Nothing was written on the way: no seed, no server pin.
  EXPECT_FALSE(std::filesystem::exists(dir("empty") + "/tessary.key"));
  // pins works without an identity. An empty list shows that the failed register above pinned
  // nothing.
  EXPECT_EQ(cli(dir("empty"), {"pins"}).out, "");
  // Drafts are a local file and need no identity.
  expect_ok(cli(dir("empty"), {"list", "drafts"}), "list drafts");
  expect_ok(cli(dir("empty"), {"search", "tea", "drafts"}), "search drafts");
}

TEST_F(CliLocal, TheDataDirectoryFollowsTheEnvironment) {
  // XDG_CONFIG_HOME first, then HOME; both created when missing.
  const std::string config = dir("cfg/nested");
  // Both variables are set, so finding the seed under the first one proves its precedence. Neither
  // "cfg" nor "nested" exists yet, so more than one level has to be created.
  expect_ok(cli_env({"init"}, {"XDG_CONFIG_HOME=" + config, "HOME=" + dir("home")}), "init under XDG_CONFIG_HOME");
  EXPECT_TRUE(std::filesystem::exists(config + "/tessary/tessary.key"));
  // An empty XDG_CONFIG_HOME counts as unset, and the folder then falls back to .config under
  // HOME.
  expect_ok(cli_env({"init"}, {"XDG_CONFIG_HOME=", "HOME=" + dir("home")}), "init under HOME");
  EXPECT_TRUE(std::filesystem::exists(dir("home") + "/.config/tessary/tessary.key"));

  // The seed file is private, and --data-dir wins over the environment.
  Person person = init("override/deeper");
  struct stat info {};
  ASSERT_EQ(stat((person.dir + "/tessary.key").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // cli points XDG_CONFIG_HOME at this folder on each run, so a "tessary" folder in it would mean
  // that --data-dir had been ignored.
  EXPECT_FALSE(std::filesystem::exists(dir("config") + "/tessary"));

  // A file where the directory should be, and a store that cannot be opened.
  { std::ofstream(dir("blocked")) << "x"; }
  // "blocked" is a regular file, so no folder can be made below it. Only the start of the message
  // is compared, as the reason after the colon comes from outside the program's own wording.
  const Ran blocked = cli(dir("blocked") + "/sub", {"whoami"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_TRUE(blocked.err.starts_with("cannot create " + dir("blocked") + "/sub: ")) << blocked.err;
  // A directory in the place of the database file makes opening fail while the seed beside it is
  // still good, so the error must come from the store.
  std::filesystem::create_directories(person.dir + "/tessary.db");
  const Ran unopened = cli(person.dir, {"whoami"});
  EXPECT_EQ(unopened.status, 1);
  EXPECT_TRUE(unopened.err.starts_with("cannot open " + person.dir + "/tessary.db: ")) << unopened.err;
}

// Another user of the machine who prepares the data folder, or plants a seed in ours, gets
// nothing: the command stops with the reason and leaves what they prepared as it was.
TEST_F(CliLocal, AFolderOrSeedAnotherUserPreparedIsRefused) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* folder;
    std::function<bool(const std::string& at)> prepare;  // false when this machine cannot
    std::string refusal;
  };
  const std::vector<Case> folders = {
      {"a symbolic link", "linked",
       [&](const std::string& at) {
         fs::create_directory(dir("theirs"));
         fs::create_directory_symlink(dir("theirs"), at);
         return true;
       },
       "is a symbolic link"},
      {"another user's folder", "given",
       [](const std::string& at) {
         fs::create_directory(at);
         // Only root can give a folder away. For other users the && stops before chown, and the
         // false result makes the loop pass over this case.
         return ::geteuid() == 0 && ::chown(at.c_str(), 65534, 65534) == 0;
       },
       "belongs to another user"},
  };
  // Only noted here, because GTEST_SKIP leaves the test at once and the seed link checks below
  // need no root.
  bool skipped = false;
  for (const Case& c : folders) {
    SCOPED_TRACE(c.name);
    const std::string at = dir(c.folder);
    if (!c.prepare(at)) {
      skipped = true;
      continue;
    }
    // init is the command that would write a seed into the folder. For the link, is_empty follows
    // it and so looks inside "theirs".
    expect_failure(cli(at, {"init"}), "the data folder " + at + " " + c.refusal, c.name);
    EXPECT_TRUE(fs::is_empty(at)) << "nothing written there";
  }

  // A seed of theirs behind a link in our own folder is neither used nor replaced.
  const Person me = init("me");
  const std::string key = me.dir + "/tessary.key";
  // The file behind the link is a valid seed, moved out of this very folder, so the refusal can
  // only be due to the link.
  fs::rename(key, dir("their.key"));
  fs::create_symlink(dir("their.key"), key);
  const std::string linked = key + ": a symbolic link, not followed";
  expect_failure(cli(me.dir, {"whoami"}), linked, "whoami");
  // init normally sets an existing seed aside and writes a new one. Here it must do neither: the
  // next two checks find the link still in place and its target still 32 bytes long.
  expect_failure(cli(me.dir, {"init"}), linked, "init");
  EXPECT_TRUE(fs::is_symlink(key));
  EXPECT_EQ(fs::file_size(dir("their.key")), 32u);
  if (skipped) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
}

// The window keeps the same store open; a write it holds is waited for, not failed.
TEST_F(CliLocal, WaitsForAWriteTheWindowHolds) {
  const Person me = init("me");
  // Any command that opens the store would do; the file must exist with its tables before the
  // second connection below takes hold of it.
  expect_ok(cli(me.dir, {"contacts"}), "create the store");
  const Key32 key = Identity::from_seed(crypto::random_secret()).public_key();
  const std::string uri = "vesk://dora@mail.example:7000/" + crypto::b32(key);
  store_test::Raw window(me.dir + "/tessary.db");
  // IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would wait for the first write, and
  // the command would meet no lock at all.
  window.exec("BEGIN IMMEDIATE");
  // cli blocks until the program ends, so the lock has to be released from another thread. The
  // command succeeds only if it keeps waiting for the roughly 300 ms until the COMMIT.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    window.exec("COMMIT");
  });
  const Ran imported = cli(me.dir, {"import-contact", uri});
  // Joined before any check: the thread uses window by reference, and destroying a std::thread
  // that was not joined ends the whole process.
  release.join();
  expect_ok(imported, "import-contact");
  EXPECT_EQ(imported.out, "imported dora@mail.example:7000 (verified)\n");
  // The last field would read "accepted" or "blocked" after such a command; "-" shows that
  // importing a contact does neither.
  EXPECT_EQ(cli(me.dir, {"contacts"}).out,
            "dora@mail.example:7000\t" + crypto::b32(key) + "\t" + crypto::fingerprint(key) + "\tverified\t-\n");
}

TEST_F(CliLocal, InitAndRestoreKeepAPreviousSeed) {
  const Person first = init("me");
  const Ran again = cli(first.dir, {"init"});
  expect_ok(again, "second init");
  const auto said = lines(again.out);
  ASSERT_EQ(said.size(), 2u);
  // This run went through cli, not the init helper, so its seed must be added by hand or TearDown
  // would not look for it.
  remember_seed(said[1]);
  // The comparison is made inside EXPECT_FALSE because EXPECT_NE would print both seeds on
  // failure. The file checks below use EXPECT_TRUE with == for the same reason.
  EXPECT_FALSE(said[1] == first.seed) << "init drew the same seed twice";

  // The first seed was set aside under the name the status line gives.
  const std::string prefix = "Identity created; the previous seed was kept as ";
  const std::string suffix = ". Write the seed down; it is the only secret.";
  // Fatal, because the cut below subtracts both lengths from the line's size and is only
  // meaningful if both parts are there.
  ASSERT_TRUE(said[0].starts_with(prefix) && said[0].ends_with(suffix)) << shown(said[0]);
  const std::string kept = said[0].substr(prefix.size(), said[0].size() - prefix.size() - suffix.size());
  EXPECT_TRUE(kept.starts_with("tessary.key.") && kept.ends_with(".previous")) << kept;
  const auto first_bytes = crypto::unb32(first.seed);
  // The seed file holds the 32 raw bytes, not the base32 text, so the printed seed is decoded
  // before comparing.
  const std::string first_raw(first_bytes->begin(), first_bytes->end());
  EXPECT_TRUE(file_text(first.dir + "/" + kept) == first_raw);

  // Restoring the first seed, typed in hex with blanks around it, keeps the second one.
  const Ran restored = cli(first.dir, {"restore"}, "  " + crypto::hex(*first_bytes) + "\n");
  expect_ok(restored, "restore");
  EXPECT_TRUE(restored.out.starts_with("Seed restored; the previous seed was kept as tessary.key.")) << restored.out;
  EXPECT_TRUE(restored.out.ends_with(".previous. Bind a username or recall an address.\n")) << restored.out;
  EXPECT_TRUE(file_text(first.dir + "/tessary.key") == first_raw);

  // The same seed again replaces nothing worth keeping.
  const Ran same = cli(first.dir, {"restore"}, first.seed);
  expect_ok(same, "restore the same seed");
  // The full text is compared, so a mention of a kept previous seed would fail: restoring the seed
  // already in use sets nothing aside.
  EXPECT_EQ(same.out, "Seed restored. Bind a username or recall an address.\n");

  // A seed typed on the command line is refused without being repeated.
  EXPECT_EQ(cli(first.dir, {"restore", first.seed}).status, 2);

  // A wrong seed changes nothing and the error does not repeat what was typed.
  const std::string typo = first.seed.substr(0, 51);
  const Ran wrong = cli(first.dir, {"restore"}, typo);
  expect_failure(wrong, ops::parse_seed(typo).error(), "restore a short seed");
  // TearDown searches for whole seeds and would not notice this shortened one, so it is looked for
  // here.
  EXPECT_EQ(wrong.err.find(typo), std::string::npos);
  const Ran empty = cli(first.dir, {"restore"}, "");
  expect_failure(empty, "a seed is 32 bytes", "restore nothing");
  // After both failed restores the file still holds the first seed.
  EXPECT_TRUE(file_text(first.dir + "/tessary.key") == first_raw);
}

TEST_F(CliLocal, LocalFailuresExitOneWithTheStatusText) {
  const Person me = init("me");
  // A well-formed id that matches no message, which separates "message not found" from the format
  // error that "abc" or a 65th character gives.
  const std::string id(64, 'a');
  const std::string missing = dir("no-such-backup.brolk");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each case must be refused with its own text, so the send cases have to fail before a
  // connection is tried. The blank second header is passed over but still counted, which is why
  // the error names header 3. "X-A" and "x-a" clash because header names are compared without
  // regard to case, and the message repeats the later spelling. The line break in the subject
  // would otherwise let it add a header of its own.
  const std::vector<Case> cases = {
      {{"show", "abc"}, "message ids are 64 hex characters"},
      {{"show", id}, "message not found"},
      {{"delete", id + "0"}, "message ids are 64 hex characters"},
      {{"delete", id}, "message not found"},
      {{"send", "  "}, "enter a recipient"},
      {{"send", "not an address"}, "\"not an address\" is not a valid address"},
      {{"send", "bob@127.0.0.1:9", "--header", "X-A: 1", "--header", " ", "--header", "Subject: x"},
       "header 3: Subject is attached by the client and cannot be set"},
      {{"send", "bob@127.0.0.1:9", "--header", "X_A: 1"},
       "header 1: keys are 1-64 characters of letters, digits and dashes"},
      {{"send", "bob@127.0.0.1:9", "--header", "X-A 1"},
       "header 1: a header is `Key: value` \u2014 the colon is missing"},
      {{"send", "bob@127.0.0.1:9", "--header", "X-A: 1", "--header", "x-a: 2"}, "x-a is set twice"},
      {{"send", "bob@127.0.0.1:9", "--in-reply-to", "abc"}, "message ids are 64 hex characters"},
      {{"send", "bob@127.0.0.1:9", "--subject", "one\nX-Forged: two"}, "the subject must stay on one line"},
      {{"import-contact", "dora@mail.example"}, "import needs a self-certifying vesk:// address carrying a key"},
      {{"import", missing}, missing + ": " + std::strerror(ENOENT)},
      {{"pin", "a@127.0.0.1", "short"}, ops::parse_key("short").error()},
      {{"accept", "bob@127.0.0.1:9"}, "no key is known for bob@127.0.0.1:9; accept its vesk:// address instead"},
      {{"rotate"}, "not registered; this store has no account (registering or restoring creates one)"},
  };
  for (const Case& c : cases) {
    // One identity serves all the cases, so a failing command must leave nothing behind that
    // changes the answer to a later one.
    expect_failure(cli(me.dir, c.args), c.error, ::testing::PrintToString(c.args));
  }
}

}  // namespace
}  // namespace cli_test

#include "data_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "planted.hpp"
#include "sqlite_db.hpp"
#include "store_test_files.hpp"

namespace {

using ops_test::give_away;

TEST(DataDir, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string dir;
  };
  // An empty value, or one that is not UTF-8, counts as unset, so the choice falls from xdg to
  // home and then to a relative path. A relative xdg is used as it is: "cfg" gives "cfg/tessary".
  // A trailing slash must not lead to a doubled one.
  const std::vector<Case> cases = {
      {"/tmp/x", "/home/u", "/tmp/x/tessary"},
      {"/tmp/x/", "/home/u", "/tmp/x/tessary"},
      {"cfg", "/home/u", "cfg/tessary"},
      {"", "/home/u", "/home/u/.config/tessary"},
      {std::nullopt, "/home/u/", "/home/u/.config/tessary"},
      {std::string("\xff"), "/home/u", "/home/u/.config/tessary"},
      {std::nullopt, std::string("/home/\xff"), ".config/tessary"},
      {std::nullopt, std::nullopt, ".config/tessary"},
      {"", "", ".config/tessary"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops::data_dir(c.xdg, c.home).string(), c.dir)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(DataDir, IsCreatedWithItsParentsOrExplainsWhyNot) {
  test_support::TempDir dir;
  const auto nested = dir.path() / "a" / "b" / "tessary";
  EXPECT_EQ(ops::create_data_dir(nested), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  // A folder that is already there counts as success, so the call can be repeated.
  EXPECT_EQ(ops::create_data_dir(nested), std::nullopt);
  std::ofstream(dir.file("file")) << "in the way";
  EXPECT_EQ(ops::create_data_dir(dir.path() / "file" / "tessary"),
            "cannot create " + dir.file("file") + "/tessary: Not a directory");
  // A file where the folder should be is what the system says of it.
  EXPECT_EQ(ops::create_data_dir(dir.path() / "file"), "cannot create " + dir.file("file") + ": File exists");
}

// Another user of the machine who prepares the folder before us (or a link to a folder of
// theirs) would read everything we keep there, or have us use a seed they planted.
TEST(DataDir, AFolderAnotherUserCouldHavePreparedIsRefusedAndLeftAsItIs) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Makes `at` what the case needs; false when this machine cannot.
    std::function<bool(const fs::path& at, const fs::path& elsewhere)> prepare;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a private folder",
       [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         // The target is already private and ours, which leaves the link itself as the only ground
         // for refusal.
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, at);
         return true;
       },
       "is a symbolic link"},
      {"a folder of another user",
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         // Wide open on purpose: wrongly tightening the folder would change 0777, and the mode
         // comparison below would show it.
         fs::permissions(at, fs::perms::all);
         return give_away(at);
       },
       "belongs to another user"},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path at = dir.path() / "tessary";
    // A case this machine cannot set up is passed over, so the link case is still checked without
    // root; the skip is reported after the loop.
    if (!c.prepare(at, dir.path() / "theirs")) {
      skipped = true;
      continue;
    }
    // stat follows links, so in the link case both readings describe the target folder, the one
    // that must stay untouched.
    struct stat before {};
    ASSERT_EQ(::stat(at.c_str(), &before), 0);
    EXPECT_EQ(ops::create_data_dir(at), "the data folder " + at.string() + " " + c.refusal);
    // Written with a trailing separator, as --data-dir may be.
    EXPECT_EQ(ops::check_data_dir(at.string() + "/"), "the data folder " + at.string() + "/ " + c.refusal);
    struct stat after {};
    ASSERT_EQ(::stat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "not tightened";
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
  if (skipped) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
}

TEST(DataDir, IsPrivateAndAnOpenOneOfOursIsTightened) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  // With mask 022 a plain mkdir would give 0755, so finding 0700 below shows that the mode is set
  // explicitly, on the new parent too. The mask belongs to the whole process; the checks here are
  // EXPECT, so a failing one still reaches the line that restores it.
  const mode_t old_mask = ::umask(022);
  const auto fresh = dir.path() / "new" / "tessary";
  EXPECT_EQ(ops::create_data_dir(fresh), std::nullopt);
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(fresh.parent_path()).permissions(), fs::perms::owner_all);
  const auto open = dir.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  EXPECT_EQ(ops::create_data_dir(open), std::nullopt);
  EXPECT_EQ(fs::status(open).permissions(), fs::perms::owner_all);

  // The store's file, new or left readable, is its owner's alone.
  ops::make_private(open / "tessary.db");
  // A companion file with wide permissions: given only the database path, make_private must
  // tighten this one as well. It must also create tessary.db itself, since nothing else in the
  // test does.
  std::ofstream(open / "tessary.db-wal") << "";
  fs::permissions(open / "tessary.db-wal", fs::perms::all);
  ops::make_private(open / "tessary.db");
  for (const char* name : {"tessary.db", "tessary.db-wal"}) {
    EXPECT_EQ(fs::status(open / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
  }
  ::umask(old_mask);
}

// Whether another process sees a lock on `path` (this process's own never conflict with it).
bool locked_for_others(const std::filesystem::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    _exit(fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Closing any descriptor of a file drops every lock the process holds on it: tightening a
// database that a connection of ours has open must leave that connection's locks in place,
// or another process resets the shared memory under it.
TEST(DataDir, TighteningADatabaseInUseKeepsItsConnectionsLocks) {
  test_support::TempDir dir;
  const auto path = dir.path() / "in-use.db";
  auto db = sqlite::Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL;CREATE TABLE t (x);INSERT INTO t VALUES (1)"));
  const auto shm = dir.path() / "in-use.db-shm";
  ASSERT_TRUE(locked_for_others(shm));
  std::filesystem::permissions(shm, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_read);
  ops::make_private(path);
  EXPECT_TRUE(locked_for_others(shm));
  EXPECT_EQ(std::filesystem::status(shm).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

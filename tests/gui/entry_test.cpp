#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.hpp"
#include "store_test_files.hpp"
#include "temp_dir.hpp"

// The program as a process: what it says and how it ends when it cannot start.
namespace gui_test {
namespace {

using test_support::run_program;
using test_support::TempDir;

TEST(Entry, AFileWhereTheDataFolderGoesStopsBeforeAnyWindow) {
  TempDir config;
  std::ofstream(config.path() / "tessary") << "not a folder";
  // Without a display any window would fail loudly, so a single line shows none was tried.
  const auto ran = run_program(TESSARY_BIN, {}, "", {"XDG_CONFIG_HOME=" + config.path().string(), "DISPLAY="});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "cannot create " + (config.path() / "tessary").string() + ": File exists\n");
  EXPECT_EQ(ran.out, "");
}

// Another user could have prepared the folder behind a link; nothing of ours goes there.
TEST(Entry, ALinkWhereTheDataFolderGoesStopsBeforeAnyWindow) {
  TempDir config;
  std::filesystem::create_directory(config.path() / "theirs");
  std::filesystem::create_directory_symlink(config.path() / "theirs", config.path() / "tessary");
  const auto ran = run_program(TESSARY_BIN, {}, "", {"XDG_CONFIG_HOME=" + config.path().string(), "DISPLAY="});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "the data folder " + (config.path() / "tessary").string() + " is a symbolic link\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(config.path() / "theirs"));
}

TEST(Entry, AStoreOfAnotherSchemaVersionIsRefused) {
  TempDir config;
  const auto dir = config.path() / "tessary";
  std::filesystem::create_directory(dir);
  const std::string later = std::to_string(store::SCHEMA_VERSION + 1);
  store_test::Raw((dir / "tessary.db").string()).exec("PRAGMA user_version = " + later);
  const auto ran = run_program(TESSARY_BIN, {}, "", {"XDG_CONFIG_HOME=" + config.path().string()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "cannot open " + (dir / "tessary.db").string() + ": store schema version " + later +
                         " is not this build's " + std::to_string(store::SCHEMA_VERSION) + "\n");
}

TEST(Entry, CreatesTheDataFolderWithItsParentsAndHandsTheCommandLineToTheToolkit) {
  TempDir root;
  const auto config = root.path() / "missing" / "config";
  // The toolkit answers "--help" itself and ends the program before any window.
  const auto ran = run_program(TESSARY_BIN, {"--help"}, "", {"XDG_CONFIG_HOME=" + config.string()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("--help"), std::string::npos) << ran.out;
  EXPECT_TRUE(std::filesystem::is_directory(config / "tessary"));
}

}  // namespace
}  // namespace gui_test

// The seed, the drafts and the read list as another user of the machine might plant them: a
// symbolic link in their place, or a file of theirs. Nothing is read from them, nothing is
// written through them, and they are left exactly as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "atomic_file.hpp"
#include "folder_support.hpp"
#include "local_files.hpp"
#include "planted.hpp"
#include "store_test_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using ops_test::names_in;
using ops_test::seed_of;

// One of the data folder's small files: what it holds when planted, and what reading and
// writing it answer ("" for a refusal that names no file, as the callers add the name).
struct LocalFile {
  const char* name;
  std::string planted;
  std::function<std::string(const std::string& path)> read;
  std::function<std::string(const std::string& path)> write;
  // The answers when the file is refused for `why`.
  std::function<std::pair<std::string, std::string>(const std::string& path, std::string_view why)> refused;
  // The answers for the user's own file holding `planted`.
  std::pair<std::string, std::string> ours;
};

const std::vector<LocalFile>& local_files() {
  static const std::vector<LocalFile> files = {
      {"tessary.key",
       std::string(32, '\x05'),
       [](const std::string& path) {
         auto loaded = ops::load_key(path);
         return loaded ? std::string("a seed") : loaded.error();
       },
       [](const std::string& path) {
         auto saved = ops::save_key(path, seed_of(3));
         return saved ? std::string("saved") : saved.error();
       },
       [](const std::string& path, std::string_view why) {
         const std::string text = path + ": " + std::string(why);
         return std::pair{text, text};
       },
       {"a seed", "saved"}},
      {"drafts.txt",
       ops::drafts_text({{"0011223344556677", "bob@x", "theirs", "b", {}, std::nullopt, 5}}),
       [](const std::string& path) { return std::to_string(ops::load_drafts(path).size()) + " drafts"; },
       [](const std::string& path) {
         auto saved = ops::save_drafts(path, {});
         return saved ? std::string("saved") : saved.error();
       },
       [](const std::string&, std::string_view why) {
         return std::pair{std::string("0 drafts"), std::string(why)};
       },
       {"1 drafts", "saved"}},
      // The read list's failures are not reported: nothing counts as read, and the id is not kept.
      {"read.txt",
       "f00d\n",
       [](const std::string& path) { return std::to_string(ops::load_read_list(path).size()) + " read"; },
       [](const std::string& path) {
         ops::append_read(path, "beef");
         return std::string("appended");
       },
       [](const std::string&, std::string_view) {
         return std::pair{std::string("0 read"), std::string("appended")};
       },
       {"1 read", "appended"}},
  };
  return files;
}

TEST(PlantedFiles, ALinkOrAnotherUsersFileIsNeitherReadNorWrittenNorChanged) {
  struct Plant {
    const char* name;
    std::string_view why;
    // Puts `content` where `at` is, or where it points; false when this machine cannot.
    std::function<bool(const fs::path& at, const fs::path& elsewhere, const std::string& content)> plant;
    // The file whose content must stay as planted.
    bool content_elsewhere;
  };
  const std::vector<Plant> plants = {
      {"a symbolic link", ops::LINKED_FILE,
       [](const fs::path& at, const fs::path& elsewhere, const std::string& content) {
         std::ofstream(elsewhere, std::ios::binary) << content;
         fs::create_symlink(elsewhere, at);
         return true;
       },
       true},
      {"a dangling symbolic link", ops::LINKED_FILE,
       [](const fs::path& at, const fs::path& elsewhere, const std::string&) {
         fs::create_symlink(elsewhere, at);
         return true;
       },
       true},
      {"another user's file", ops::FOREIGN_FILE,
       [](const fs::path& at, const fs::path&, const std::string& content) {
         std::ofstream(at, std::ios::binary) << content;
         fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write);
         return ops_test::give_away(at);
       },
       false},
  };
  bool skipped = false;
  for (const LocalFile& file : local_files()) {
    for (const Plant& plant : plants) {
      SCOPED_TRACE(std::string(file.name) + ", " + plant.name);
      TempDir dir;
      TempDir outside;
      const fs::path at = dir.path() / file.name;
      const fs::path elsewhere = outside.path() / "target";
      if (!plant.plant(at, elsewhere, file.planted)) {
        skipped = true;
        continue;
      }
      const bool target_exists = fs::exists(elsewhere);
      const fs::path holding = plant.content_elsewhere ? elsewhere : at;
      const std::string before = target_exists || !plant.content_elsewhere ? text_of(holding) : "";
      const auto expected = file.refused(at.string(), plant.why);
      EXPECT_EQ(file.read(at.string()), expected.first);
      EXPECT_EQ(file.write(at.string()), expected.second);
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{file.name}) << "no temporary or kept file";
      EXPECT_EQ(fs::is_symlink(at), plant.content_elsewhere);
      EXPECT_EQ(fs::exists(elsewhere), target_exists) << "nothing created through the link";
      if (target_exists || !plant.content_elsewhere) {
        EXPECT_EQ(text_of(holding), before);
      }
    }
  }
  if (skipped) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
}

// The refusals leave the user's own files alone: what is stored there is read and replaced as
// before.
TEST(PlantedFiles, TheUsersOwnFilesAreReadAndWrittenAsBefore) {
  for (const LocalFile& file : local_files()) {
    SCOPED_TRACE(file.name);
    TempDir dir;
    const std::string path = dir.file(file.name);
    std::ofstream(path, std::ios::binary) << file.planted;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(file.read(path), file.ours.first);
    EXPECT_EQ(file.write(path), file.ours.second);
    EXPECT_NE(text_of(path), file.planted) << "written";
  }
}

}  // namespace

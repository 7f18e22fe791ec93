#include "data_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "store_test_files.hpp"

namespace {

TEST(DataDir, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string dir;
  };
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
  store_test::TempDir dir;
  const auto nested = dir.path() / "a" / "b" / "tessary";
  EXPECT_EQ(ops::create_data_dir(nested), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(ops::create_data_dir(nested), std::nullopt);
  std::ofstream(dir.file("file")) << "in the way";
  EXPECT_EQ(ops::create_data_dir(dir.path() / "file" / "tessary"), "Not a directory");
  EXPECT_EQ(ops::create_data_dir(dir.path() / "file"), "Not a directory");
}

}  // namespace

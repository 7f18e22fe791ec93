#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// A fresh folder, removed with everything in it when the object goes. A folder that cannot be
// made fails the running test; outside a test, made() says so.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tessary-test");
  // Under `base` instead of the system's temporary folder, such as /dev/shm.
  TempDir(const std::filesystem::path& base, std::string_view prefix);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  bool made() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support

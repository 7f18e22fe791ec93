/*
 * Makes a uniquely named folder in the constructor and deletes it in the destructor; an empty
 * path_ marks that there is nothing to delete.
 */
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace test_support {

TempDir::TempDir(std::string_view prefix) : TempDir(std::filesystem::temp_directory_path(), prefix) {}

TempDir::TempDir(const std::filesystem::path& base, std::string_view prefix) {
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so the buffer must be writable, and path_ takes the name
  // after success.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder in " << base;
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

}  // namespace test_support

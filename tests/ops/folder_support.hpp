#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.hpp"

// Small helpers of the tests that look at the data folder's files.
namespace ops_test {

// The names in `folder`, sorted: what a test expects to be there and nothing else.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline Secret32 seed_of(uint8_t byte) {
  Secret32 seed;
  for (size_t i = 0; i < seed.size(); ++i) {
    seed[i] = byte;
  }
  return seed;
}

}  // namespace ops_test

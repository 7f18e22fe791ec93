#pragma once

#include <unistd.h>

#include <filesystem>

// What the tests of a machine shared with other users need: a file or folder that belongs to
// someone else.
namespace ops_test {

// The owner "nobody" has on most systems.
inline constexpr uid_t kNobody = 65534;

// Hands `path` (not a link's target) to another user; only root can, so elsewhere it answers
// false and the caller skips what needs it.
inline bool give_away(const std::filesystem::path& path) {
  return ::geteuid() == 0 && ::lchown(path.c_str(), kNobody, kNobody) == 0;
}

}  // namespace ops_test

#include "data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text.hpp"

namespace ops {
namespace {

// One separator between the parts, none added after an empty or separator-ended left part.
std::string join(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '/') {
    return left + right;
  }
  return left + "/" + right;
}

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

// Removes group and other access from what we own; others' files are left alone.
void tighten(int fd, mode_t mode) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    (void)::fchmod(fd, mode);
  }
}

std::optional<std::string> usable(const char* value) {
  if (value == nullptr || !text::is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

std::filesystem::path data_dir(const std::optional<std::string>& xdg_config_home,
                               const std::optional<std::string>& home) {
  if (xdg_config_home && !xdg_config_home->empty() && text::is_valid_utf8(*xdg_config_home)) {
    return join(*xdg_config_home, "tessary");
  }
  const std::string base = home && text::is_valid_utf8(*home) ? *home : std::string();
  return join(join(base, ".config"), "tessary");
}

std::filesystem::path data_dir_from_environment() {
  return data_dir(usable(std::getenv("XDG_CONFIG_HOME")), usable(std::getenv("HOME")));
}

std::optional<std::string> create_data_dir(const std::filesystem::path& dir) {
  std::filesystem::path made;
  for (const auto& part : dir.lexically_normal()) {
    made /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") {
      continue;
    }
    if (::mkdir(made.c_str(), kPrivateDir) != 0 && errno != EEXIST) {
      return "cannot create " + dir.string() + ": " + std::strerror(errno);
    }
  }
  return check_data_dir(dir);
}

// Opened without following a link, so the checks below see the folder that is used; another
// user who made the folder first (or a link to theirs) would otherwise read or plant our seed.
std::optional<std::string> check_data_dir(const std::filesystem::path& dir) {
  const std::string named = "the data folder " + dir.string();
  // A trailing separator would make both calls below follow a link.
  std::string path = dir.string();
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return named + " is a symbolic link";
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // mkdir said the name exists; here it turns out not to be a folder.
    return "cannot create " + dir.string() + ": " + std::strerror(errno == ENOTDIR ? EEXIST : errno);
  }
  std::optional<std::string> refused;
  if (::fstat(fd, &info) != 0) {
    refused = "cannot create " + dir.string() + ": " + std::strerror(errno);
  } else if (info.st_uid != ::geteuid()) {
    refused = named + " belongs to another user";
  } else {
    tighten(fd, kPrivateDir);
    if (::fstat(fd, &info) != 0 || (info.st_mode & 077) != 0) {
      refused = named + " cannot be made private";
    }
  }
  ::close(fd);
  return refused;
}

namespace {

// Tightens a file of ours by its name, never through a descriptor opened for reading or
// writing: closing one drops every lock this process holds on the file, SQLite's included.
// A connection of this process may have the file open (the window opens a second one on
// the index), and another process would then take it for unused and reset the shared
// memory under that connection, which crashed it. False when there is no such file.
bool tighten_named(const std::string& path) {
  struct stat info {};
  if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    (void)::fchmodat(AT_FDCWD, path.c_str(), kPrivateFile, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

}  // namespace

void make_private(const std::filesystem::path& path) {
  if (!tighten_named(path.string())) {
    // A file that did not exist holds no lock of ours.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    if (fd >= 0) {
      ::close(fd);
    }
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    (void)tighten_named(path.string() + suffix);
  }
}

}  // namespace ops

#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "crypto.hpp"

namespace ops {
namespace {

std::string system_text(int error) { return std::strerror(error); }

// Writes everything and flushes it; the descriptor is closed either way.
tl::expected<void, std::string> write_and_close(int fd, ByteView bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      return tl::unexpected(system_text(error));
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return tl::unexpected(system_text(error));
  }
  if (::close(fd) != 0) {
    return tl::unexpected(system_text(errno));
  }
  return {};
}

// Closes the descriptor it holds when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

// Opened with O_NOFOLLOW, a name that is a link fails with ELOOP; so does a chain of links too
// long to follow, which only lstat tells apart.
std::string open_failure(const std::string& path, int error) {
  struct stat info {};
  if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return std::string(LINKED_FILE);
  }
  return system_text(error);
}

// Checked on the opened file, so the answer is about the file that is read or written.
std::optional<std::string> foreign(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return system_text(errno);
  }
  if (info.st_uid != ::geteuid()) {
    return std::string(FOREIGN_FILE);
  }
  return std::nullopt;
}

tl::expected<Bytes, std::string> read_all(int fd) {
  Bytes out;
  uint8_t buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return tl::unexpected(system_text(errno));
    }
    if (n == 0) {
      return out;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
}

// The temporary file is made, renamed and removed relative to the opened folder, so a folder
// renamed or swapped for a link meanwhile does not send the bytes elsewhere. `own` refuses a
// folder that is a link and a `path` that is a link or another user's file.
tl::expected<void, std::string> replace_in_folder(const std::string& path, ByteView bytes, unsigned mode, bool own) {
  const std::filesystem::path whole(path);
  const std::string folder = whole.has_parent_path() ? whole.parent_path().string() : std::string(".");
  const std::string name = whole.filename().string();
  const Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (own ? O_NOFOLLOW : 0))};
  if (dir.fd < 0) {
    return tl::unexpected(open_failure(folder, errno));
  }
  if (own) {
    struct stat info {};
    if (::fstatat(dir.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(info.st_mode)) {
        return tl::unexpected(std::string(LINKED_FILE));
      }
      if (info.st_uid != ::geteuid()) {
        return tl::unexpected(std::string(FOREIGN_FILE));
      }
    } else if (errno != ENOENT) {
      return tl::unexpected(system_text(errno));
    }
  }
  uint8_t suffix[6];
  crypto::random_fill(suffix, sizeof suffix);
  const std::string temporary = name + ".tmp-" + crypto::hex(suffix);
  const int fd = ::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
  if (fd < 0) {
    return tl::unexpected(system_text(errno));
  }
  if (auto written = write_and_close(fd, bytes); !written) {
    ::unlinkat(dir.fd, temporary.c_str(), 0);
    return written;
  }
  if (::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir.fd, temporary.c_str(), 0);
    return tl::unexpected(system_text(error));
  }
  // Makes the rename itself durable.
  ::fsync(dir.fd);
  return {};
}

}  // namespace

tl::expected<void, std::string> create_file(const std::string& path, ByteView bytes, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    return tl::unexpected(system_text(errno));
  }
  auto written = write_and_close(fd, bytes);
  if (!written) {
    ::unlink(path.c_str());
  }
  return written;
}

tl::expected<void, std::string> replace_file(const std::string& path, ByteView bytes, unsigned mode) {
  return replace_in_folder(path, bytes, mode, false);
}

tl::expected<void, std::string> replace_own_file(const std::string& path, ByteView bytes, unsigned mode) {
  return replace_in_folder(path, bytes, mode, true);
}

tl::expected<Bytes, std::string> read_file(const std::string& path) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    return tl::unexpected(system_text(errno));
  }
  return read_all(file.fd);
}

tl::expected<Bytes, std::string> read_own_file(const std::string& path) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) {
    return tl::unexpected(open_failure(path, errno));
  }
  if (auto refused = foreign(file.fd)) {
    return tl::unexpected(std::move(*refused));
  }
  return read_all(file.fd);
}

tl::expected<int, std::string> append_own_file(const std::string& path, unsigned mode) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    return tl::unexpected(open_failure(path, errno));
  }
  if (auto refused = foreign(fd)) {
    ::close(fd);
    return tl::unexpected(std::move(*refused));
  }
  return fd;
}

}  // namespace ops

#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

// Makes the rename itself durable.
void sync_folder(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

tl::expected<void, std::string> create_file(const std::string& path, ByteView bytes, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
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
  uint8_t suffix[6];
  crypto::random_fill(suffix, sizeof suffix);
  const std::string temporary = path + ".tmp-" + crypto::hex(suffix);
  if (auto created = create_file(temporary, bytes, mode); !created) {
    return created;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return tl::unexpected(system_text(error));
  }
  sync_folder(path);
  return {};
}

tl::expected<Bytes, std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return tl::unexpected(system_text(errno));
  }
  Bytes out;
  uint8_t buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      return tl::unexpected(system_text(error));
    }
    if (n == 0) {
      break;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

}  // namespace ops

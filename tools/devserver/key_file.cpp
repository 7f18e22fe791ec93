/*
 * Reads the server's secret from disk, or makes one when there is no file yet. The attempt to open
 * decides: only ENOENT leads to a new key, so a file that is unreadable or of the wrong length
 * gives an error and is left as it is. A new key is written, synced and closed under a temporary
 * name before the rename.
 */
#include "key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto.hpp"

namespace devserver {
namespace {

tl::unexpected<Error> file_error(const std::string& what, const std::filesystem::path& file, int error) {
  return fail_other(what + " " + file.string() + ": " + std::strerror(error));
}

// Owns one descriptor, with a negative number meaning none. Copies are ruled out because two
// owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Closing can report a failed write-back, so a new file's close is checked.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

Result<Secret32> read_key(const Fd& fd, const std::filesystem::path& file) {
  // One byte more than a key, to tell a longer file from a key.
  Secret<33> buffer;
  // A read may return less than asked, so it repeats until the file ends or 33 bytes are in. A
  // 32-byte file ends on a read of 0 with got at 32; a 40-byte file stops at 33 and is refused.
  size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return file_error("cannot read", file, errno);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got != 32) {
    return fail_other("key file " + file.string() + " is not 32 bytes long");
  }
  return Secret32(buffer.view().first(32));
}

Result<Secret32> create_key(const std::filesystem::path& file) {
  // mkstemp writes the chosen name over the X's, so the string must be modifiable. The file sits
  // beside its target because rename cannot cross file systems.
  std::string temporary = file.string() + ".tmp-XXXXXX";
  Fd fd(mkstemp(temporary.data()));
  if (fd.get() < 0) {
    return file_error("cannot create a file beside", file, errno);
  }
  const Secret32 secret = crypto::random_secret();
  // Takes the error as a value, since unlink may overwrite errno before the text is made.
  const auto give_up = [&](int error) {
    ::unlink(temporary.c_str());
    return file_error("cannot write", file, error);
  };
  if (fchmod(fd.get(), 0600) != 0) {
    return give_up(errno);
  }
  size_t written = 0;
  while (written < secret.size()) {
    const ssize_t n = ::write(fd.get(), secret.data() + written, secret.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return give_up(errno);
    }
    written += static_cast<size_t>(n);
  }
  // If fsync fails, close is skipped and the destructor closes the descriptor instead.
  if (fsync(fd.get()) != 0 || fd.close() != 0) {
    return give_up(errno);
  }
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    return give_up(errno);
  }
  return secret;
}

}  // namespace

Result<Secret32> load_or_create_key(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() >= 0) {
    return read_key(fd, file);
  }
  if (errno != ENOENT) {
    return file_error("cannot open", file, errno);
  }
  return create_key(file);
}

}  // namespace devserver

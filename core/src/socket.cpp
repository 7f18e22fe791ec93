#include "socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {

Error io_error(int system_error) {
  // A receive time-out surfaces as EAGAIN, whose text would only confuse.
  if (system_error == EAGAIN || system_error == EWOULDBLOCK) {
    system_error = ETIMEDOUT;
  }
  return errors::Io{std::strerror(system_error), system_error};
}

bool is_dropped(const Error& error) {
  const auto* io = error.as<errors::Io>();
  if (io == nullptr) {
    return false;
  }
  return io->code == ECONNRESET || io->code == ECONNABORTED || io->code == ENOTCONN || io->code == EPIPE ||
         io->code == END_OF_STREAM;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

int Socket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Status Socket::set_timeouts(uint64_t seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return fail(io_error(errno));
  }
  return {};
}

Status Socket::write_all(ByteView bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(io_error(errno));
    }
    sent += static_cast<size_t>(n);
  }
  return {};
}

Status Socket::read_exact(uint8_t* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd_, out + got, count - got, 0);
    if (n == 0) {
      return fail(errors::Io{"unexpected end of stream", END_OF_STREAM});
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(io_error(errno));
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

void Socket::shutdown() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

Status write_message(Socket& socket, ByteView message) {
  Bytes framed;
  framed.reserve(message.size() + 2);
  framed.push_back(static_cast<uint8_t>(message.size() >> 8));
  framed.push_back(static_cast<uint8_t>(message.size()));
  append(framed, message);
  return socket.write_all(framed);
}

Result<Bytes> read_message(Socket& socket) {
  uint8_t length[2];
  if (auto status = socket.read_exact(length, 2); !status) {
    return fail(status.error());
  }
  Bytes message((size_t{length[0]} << 8) | length[1]);
  if (auto status = socket.read_exact(message.data(), message.size()); !status) {
    return fail(status.error());
  }
  return message;
}

}  // namespace net

/*
 * Moves whole buffers and length-prefixed messages over a socket that owns its descriptor, with -1
 * meaning none. Each transfer alternates between polling and a non-blocking call, so short
 * transfers and false wake-ups just cost another round, and one absolute deadline bounds them all.
 */
#include "socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace net {

Error io_error(int system_error) {
  // A receive time-out surfaces as EAGAIN, whose text would only confuse.
  if (system_error == EAGAIN || system_error == EWOULDBLOCK) {
    system_error = ETIMEDOUT;
  }
  return errors::Io{std::strerror(system_error), system_error};
}

// Time-outs and errors of other kinds do not count as a dropped connection.
bool is_dropped(const Error& error) {
  const auto* io = error.as<errors::Io>();
  if (io == nullptr) {
    return false;
  }
  return io->code == ECONNRESET || io->code == ECONNABORTED || io->code == ENOTCONN || io->code == EPIPE ||
         io->code == END_OF_STREAM;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check, a self-move would close the descriptor it is about to keep.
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

// The caller must close the returned descriptor; the -1 left behind stops the destructor from
// doing so.
int Socket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

// Waits until the socket is ready for `events` or the deadline passes (ETIMEDOUT). An error
// or hang-up counts as ready: the next call reports it.
Status wait_for(int fd, short events, Deadline deadline) {
  while (true) {
    // Rounding up turns 0.4 ms left into 1, not into an early time-out. The rest is worked out
    // anew each round, so interruptions do not extend the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return fail(io_error(ETIMEDOUT));
    }
    pollfd waiting{fd, events, 0};
    // poll takes an int; a longer wait is cut to INT_MAX and resumed by the loop.
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
    if (ready > 0) {
      return {};
    }
    if (ready < 0 && errno != EINTR) {
      return fail(io_error(errno));
    }
  }
}

bool again(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

Deadline deadline_in(uint64_t seconds) {
  // The cap of one day keeps a huge count from overflowing the clock.
  return Clock::now() + std::chrono::seconds(std::min<uint64_t>(seconds, 86400));
}

Status Socket::write_all(ByteView bytes, Deadline deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (auto ready = wait_for(fd_, POLLOUT, deadline); !ready) {
      return ready;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, and
    // MSG_DONTWAIT keeps a full buffer from blocking past the deadline.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (again(errno)) {
        continue;
      }
      return fail(io_error(errno));
    }
    sent += static_cast<size_t>(n);
  }
  return {};
}

Status Socket::read_exact(uint8_t* out, size_t count, Deadline deadline) {
  size_t got = 0;
  while (got < count) {
    if (auto ready = wait_for(fd_, POLLIN, deadline); !ready) {
      return ready;
    }
    const ssize_t n = ::recv(fd_, out + got, count - got, MSG_DONTWAIT);
    // At least one byte was asked for, so zero means the peer closed its side.
    if (n == 0) {
      return fail(errors::Io{"unexpected end of stream", END_OF_STREAM});
    }
    if (n < 0) {
      if (again(errno)) {
        continue;
      }
      return fail(io_error(errno));
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

// Ends traffic both ways but keeps the descriptor, which the destructor still closes.
void Socket::shutdown() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

// The message must not exceed 65535 bytes, the most its two-byte big-endian prefix can express;
// 300 bytes are announced as 0x01 0x2C.
Status write_message(Socket& socket, ByteView message, Deadline deadline) {
  Bytes framed;
  framed.reserve(message.size() + 2);
  framed.push_back(static_cast<uint8_t>(message.size() >> 8));
  framed.push_back(static_cast<uint8_t>(message.size()));
  append(framed, message);
  return socket.write_all(framed, deadline);
}

Result<Bytes> read_message(Socket& socket, Deadline deadline) {
  uint8_t length[2];
  if (auto status = socket.read_exact(length, 2, deadline); !status) {
    return fail(status.error());
  }
  Bytes message((size_t{length[0]} << 8) | length[1]);
  // The same deadline covers prefix and body, and a zero length returns an empty message at once.
  // After a failure the stream may stand inside a message, so the next read could take body bytes
  // for a length.
  if (auto status = socket.read_exact(message.data(), message.size(), deadline); !status) {
    return fail(status.error());
  }
  return message;
}

}  // namespace net

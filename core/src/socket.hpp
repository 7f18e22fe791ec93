#pragma once

#include <chrono>
#include <cstdint>

#include "bytes.hpp"
#include "error.hpp"

// A connected TCP socket whose reads and writes each finish by a deadline, and the two-byte
// length framing that carries every Noise message. A deadline bounds a whole exchange, not
// each system call, so a peer trickling a byte at a time cannot hold a connection open.
namespace net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// `seconds` from now, capped at a day so that the arithmetic never overflows.
Deadline deadline_in(uint64_t seconds);

// The code of the Io error for a peer that closed the stream before we had all we needed.
inline constexpr int END_OF_STREAM = -1;

Error io_error(int system_error);
// True for the failures that mean the peer dropped the connection.
bool is_dropped(const Error& error);

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();

  [[nodiscard]] Status write_all(ByteView bytes, Deadline deadline);
  [[nodiscard]] Status read_exact(uint8_t* out, size_t count, Deadline deadline);
  void shutdown();

 private:
  int fd_ = -1;
};

// One message behind a two-byte big-endian length (handshake and transport frames alike).
[[nodiscard]] Status write_message(Socket& socket, ByteView message, Deadline deadline);
[[nodiscard]] Result<Bytes> read_message(Socket& socket, Deadline deadline);

}  // namespace net

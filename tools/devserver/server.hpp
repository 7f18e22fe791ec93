#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "misbehaviour.hpp"

// vesk-devserver in process: a development and test server speaking the server side of every
// operation over TCP and Noise, for people trying the client and for tests driving it.
namespace devserver {

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 1961;  // 0 picks a free port
  // The folder holding the static key and the state; none keeps everything in memory with a
  // fresh key.
  std::optional<std::filesystem::path> data_dir;
  // With none, registration needs no invite.
  std::vector<std::string> invites;
  size_t fetch_batch = 50;  // 1 to 65535 entries
  Misbehaviour misbehave;
  // Bounds the whole handshake, then each message read or written: a peer that stalls or
  // trickles bytes is dropped.
  uint64_t io_timeout_seconds = 30;
  size_t max_connections = 64;  // connections beyond these are closed at once
  // Seconds since the Unix epoch that stamp arriving mail; none: the system clock.
  std::function<uint64_t()> clock;
};

class Server {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Server>> start(Options options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  uint16_t port() const;
  const Key32& static_public() const;
  // The one line printed on start: address, static key in base32 and its fingerprint.
  std::string banner() const;
  // Ciphertext sizes of the latest transport messages received (after handshakes), oldest
  // first, for framing tests.
  std::vector<size_t> received_message_sizes() const;
  // Closes the listener, shuts every connection down and joins every thread; idempotent.
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace devserver

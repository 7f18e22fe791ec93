#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "misbehaviour.hpp"
#include "operations.hpp"
#include "socket.hpp"

// One client connection: the Noise handshake as responder, then request frames in and
// response frames out until the client leaves, breaks the framing, or the server stops.
namespace devserver {

// Tells every waiting thread that the server is stopping.
class Stopper {
 public:
  void stop();
  bool stopped() const;
  // Sleeps for `pause` unless the server stops first; false when it stopped.
  bool sleep(std::chrono::milliseconds pause);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

struct ConnectionContext {
  const Secret32& static_secret;
  Operations& operations;
  const Misbehaviour& misbehave;
  Stopper& stopper;
  // Called with the ciphertext size of every transport message received.
  std::function<void(size_t)> received;
  // How long the whole handshake, and each message in or out after it, may take.
  std::chrono::seconds io_timeout;
};

// Returns when the connection is over; the caller owns and closes the socket.
void serve(net::Socket& socket, const ConnectionContext& context);

}  // namespace devserver

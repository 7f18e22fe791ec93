#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "socket.hpp"

// Loopback servers that never speak the protocol, for the client's time-outs and retries.
namespace net_test {

// A listening socket on a free loopback port.
inline net::Socket listen_on_loopback(uint16_t& port) {
  net::Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.fd(), 8), 0);
  socklen_t length = sizeof address;
  getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// A loopback listener that does one rude thing to every connection: closes it at once, holds
// it without a word, or holds it for `hold` and then closes it (as a rate limiter might).
class RudeListener {
 public:
  enum class Manner { CloseAtOnce, StaySilent, CloseAfterHold };

  explicit RudeListener(Manner manner, std::chrono::milliseconds hold = std::chrono::milliseconds(0))
      : manner_(manner), hold_(hold) {
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }

  ~RudeListener() {
    stopping_ = true;
    listener_.shutdown();
    thread_.join();
  }

  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void serve() {
    std::vector<net::Socket> held;
    while (!stopping_) {
      net::Socket connection(::accept(listener_.fd(), nullptr, nullptr));
      if (!connection.is_open()) {
        return;
      }
      ++accepted_;
      if (manner_ == Manner::StaySilent) {
        held.push_back(std::move(connection));
      } else if (manner_ == Manner::CloseAfterHold) {
        // One connection at a time: the client under test makes them one after another.
        std::this_thread::sleep_for(hold_);
      }
    }
  }

  Manner manner_;
  std::chrono::milliseconds hold_;
  net::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace net_test

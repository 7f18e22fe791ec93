#include "tcp.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A loopback listener that does one rude thing to every connection: closes it at once, or
// holds it without a word.
class RudeListener {
 public:
  enum class Manner { CloseAtOnce, StaySilent };

  explicit RudeListener(Manner manner) : manner_(manner) {
    listener_ = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.fd(), 8), 0);
    socklen_t length = sizeof address;
    getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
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
      }
    }
  }

  Manner manner_;
  net::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

uint16_t closed_port() {
  net::Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);  // closed again when `probe` goes
}

TEST(TcpConnect, AServerThatDropsTheHandshakeIsTriedThreeTimes) {
  RudeListener listener(RudeListener::Manner::CloseAtOnce);
  const auto started = Clock::now();
  auto transport = TcpTransport::connect("127.0.0.1", listener.port(), std::nullopt, 5);
  const auto elapsed = Clock::now() - started;
  ASSERT_FALSE(transport.has_value());
  const auto* refused = transport.error().as<errors::HandshakeRefused>();
  ASSERT_NE(refused, nullptr) << transport.error();
  EXPECT_EQ(refused->attempts, 3u);
  EXPECT_EQ(listener.accepted(), 3);
  // Only a lower bound: the two pauses happened.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
  const std::string text = transport.error().text();
  EXPECT_TRUE(text.starts_with("127.0.0.1:" + std::to_string(listener.port()) +
                               " refused the connection mid-handshake after 3 attempt(s) ("))
      << text;
  EXPECT_TRUE(text.ends_with(
      ")\n  possibly rate limited; a limiter drops connections without a reply, so a dying server looks the same"));
}

TEST(TcpConnect, AClosedPortIsUnreachableWithoutRetries) {
  const uint16_t port = closed_port();
  auto transport = TcpTransport::connect("127.0.0.1", port, std::nullopt, 5);
  ASSERT_FALSE(transport.has_value());
  EXPECT_TRUE(transport.error().is<errors::Unreachable>());
  EXPECT_EQ(transport.error().text(), "cannot reach 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(TcpConnect, ASilentServerTimesOutAsAnIoError) {
  RudeListener listener(RudeListener::Manner::StaySilent);
  auto transport = TcpTransport::connect("127.0.0.1", listener.port(), std::nullopt, 1);
  ASSERT_FALSE(transport.has_value());
  EXPECT_TRUE(transport.error().is<errors::Io>());
  EXPECT_EQ(transport.error().text(), "Connection timed out");
  EXPECT_EQ(listener.accepted(), 1);
}

}  // namespace

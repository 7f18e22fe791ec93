/*
 * Runs the TCP client against loopback peers that refuse it, drop it, stay silent or answer
 * slowly, then checks the kind or text of the error and, for dropped and slow connections, the
 * time taken. A test sets up its peer first to learn the port, then makes the blocking client call
 * on its own thread. SlowServer plays the responder's side of the handshake on a second thread,
 * and its destructor stops and joins that thread before the next case starts.
 */
#include "tcp.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "crypto.hpp"
#include "rude_listener.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using net_test::listen_on_loopback;
using net_test::RudeListener;

// Finds a port that refuses connections. The address leaves the port at 0, so bind lets the kernel
// pick a free one and getsockname reads the choice back. The socket never listens.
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

// Retries happen inside the time-out only: an attempt whose pause would end past it is not made.
TEST(TcpConnect, AServerThatDropsTheHandshakeIsRetriedWhileTimeRemains) {
  struct Case {
    uint64_t timeout_seconds;
    uint32_t attempts;
  };
  // The pauses add up. With 5 seconds, the third attempt starts at about 0.5 + 1.5 = 2.0 s. With 1
  // second, the first pause ends at 0.5 s but the second would end at 2.0 s, so the client stops
  // after two attempts.
  const Case cases[] = {
      {5, 3},  // both pauses (0.5 s and 1.5 s) fit
      {1, 2},  // the second pause would end past the time-out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout_seconds);
    RudeListener listener(RudeListener::Manner::CloseAtOnce);
    const auto started = Clock::now();
    auto transport = TcpTransport::connect("127.0.0.1", listener.port(), std::nullopt, c.timeout_seconds);
    const auto elapsed = Clock::now() - started;
    ASSERT_FALSE(transport.has_value());
    const auto* refused = transport.error().as<errors::HandshakeRefused>();
    ASSERT_NE(refused, nullptr) << transport.error();
    EXPECT_EQ(refused->attempts, c.attempts);
    // The listener's own count confirms the number that the error reports.
    EXPECT_EQ(listener.accepted(), static_cast<int>(c.attempts));
    EXPECT_LT(elapsed, std::chrono::seconds(c.timeout_seconds + 1));
    const std::string text = transport.error().text();
    EXPECT_TRUE(text.starts_with("127.0.0.1:" + std::to_string(listener.port()) +
                                 " refused the connection mid-handshake after " + std::to_string(c.attempts) +
                                 " attempt(s) ("))
        << text;
    // The cause between the parentheses is not compared, just the text on both sides of it.
    EXPECT_TRUE(text.ends_with(
        ")\n  possibly rate limited; a limiter drops connections without a reply, so a dying server looks the same"));
  }
}

TEST(TcpConnect, AClosedPortIsUnreachableWithoutRetries) {
  const uint16_t port = closed_port();
  auto transport = TcpTransport::connect("127.0.0.1", port, std::nullopt, 5);
  ASSERT_FALSE(transport.has_value());
  // Here the TCP connection itself fails, before any handshake, so the error type differs from the
  // HandshakeRefused of a dropped connection.
  EXPECT_TRUE(transport.error().is<errors::Unreachable>());
  EXPECT_EQ(transport.error().text(), "cannot reach 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(TcpConnect, ASilentServerTimesOutAsAnIoError) {
  RudeListener listener(RudeListener::Manner::StaySilent);
  auto transport = TcpTransport::connect("127.0.0.1", listener.port(), std::nullopt, 1);
  ASSERT_FALSE(transport.has_value());
  EXPECT_TRUE(transport.error().is<errors::Io>());
  EXPECT_EQ(transport.error().text(), "Connection timed out");
  // One accepted connection shows that a time-out is not retried, unlike a dropped handshake.
  EXPECT_EQ(listener.accepted(), 1);
}

// A loopback server that speaks the handshake and reads a request, but answers at a pace of
// its own: a byte at a time, or empty transport messages that never amount to an answer. Each
// pause is well inside the client's time-out, so only a deadline over the whole exchange ends it.
class SlowServer {
 public:
  // The values stall the exchange at different steps: the handshake reply, the answer to the
  // request, and the wait for an answer that never starts.
  enum class Pace { TrickleHandshake, TrickleResponse, EmptyMessages };

  explicit SlowServer(Pace pace) : pace_(pace) {
    listener_ = listen_on_loopback(port_);
    // The thread starts last, once the listener is open and the other members that serve() uses
    // are initialised.
    thread_ = std::thread([this] { serve(); });
  }

  ~SlowServer() {
    // The flag comes first so that a pacing loop ends at its next check; shutting the listener
    // down is for a serve() still waiting in accept. The join must finish before the members go,
    // because the thread uses them.
    stopping_ = true;
    listener_.shutdown();
    thread_.join();
  }

  uint16_t port() const { return port_; }

 private:
  static constexpr auto kPause = std::chrono::milliseconds(300);

  void serve() {
    net::Socket connection(::accept(listener_.fd(), nullptr, nullptr));
    if (!connection.is_open()) {
      return;
    }
    // Far longer than the client's 2 seconds, so the client's deadline is the one that ends the
    // exchange.
    const auto deadline = net::deadline_in(30);
    auto state = noise::HandshakeState::responder(as_bytes(transport::PROLOGUE), secret_);
    auto first = net::read_message(connection, deadline);
    if (!first || !state.read_message(*first)) {
      return;
    }
    // The handshake takes two messages, one from each side; after this reply, split() can give the
    // transport ciphers.
    auto second = state.write_message({});
    if (!second) {
      return;
    }
    if (pace_ == Pace::TrickleHandshake) {
      trickle(connection, *second);
      return;
    }
    if (!net::write_message(connection, *second, deadline)) {
      return;
    }
    auto cipher = state.split();
    // The request is read but not decrypted, since the answer does not depend on it.
    if (!cipher || !net::read_message(connection, deadline)) {
      return;
    }
    if (pace_ == Pace::TrickleResponse) {
      // A valid answer, so its pace is the one obstacle. The frame is 70 bytes; with the 16-byte
      // tag and the 2-byte length it becomes 88, which would take about 26 seconds to send.
      auto answer = cipher->send.encrypt_with_ad({}, transport::response_frame(0, Bytes(64, 7)));
      if (answer) {
        trickle(connection, *answer);
      }
      return;
    }
    // Each message decrypts correctly but adds no bytes to a response, so a time-out restarted by
    // every successful read would never expire. Encrypting anew each round keeps the cipher's
    // nonce in step with the client's.
    while (!stopping_) {
      auto empty = cipher->send.encrypt_with_ad({}, {});
      if (!empty || !net::write_message(connection, *empty, deadline)) {
        return;
      }
      std::this_thread::sleep_for(kPause);
    }
  }

  // The message behind its length, a byte at a time, until the client gives up.
  void trickle(net::Socket& connection, ByteView message) {
    // The length is two bytes, high byte first: a message of 300 bytes starts with 0x01 0x2c.
    Bytes framed{static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size())};
    append(framed, message);
    for (uint8_t byte : framed) {
      // MSG_NOSIGNAL makes a send to a client that has hung up return an error; otherwise SIGPIPE
      // could end the whole test process.
      if (stopping_ || ::send(connection.fd(), &byte, 1, MSG_NOSIGNAL) != 1) {
        return;
      }
      std::this_thread::sleep_for(kPause);
    }
  }

  Pace pace_;
  Secret32 secret_ = crypto::random_secret();
  net::Socket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(TcpDeadline, AServerPacingItsAnswerCannotStretchTheTimeOut) {
  struct Case {
    const char* name;
    SlowServer::Pace pace;
  };
  const Case cases[] = {
      {"handshake a byte at a time", SlowServer::Pace::TrickleHandshake},
      {"response a byte at a time", SlowServer::Pace::TrickleResponse},
      {"empty transport messages", SlowServer::Pace::EmptyMessages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowServer server(c.pace);
    const auto started = Clock::now();
    auto transport = TcpTransport::connect("127.0.0.1", server.port(), std::nullopt, 2);
    // A placeholder for the case where connect fails and no request is made.
    Result<transport::Response> answer = fail_other("never asked");
    if (transport) {
      answer = (*transport)->request(1, Bytes{1, 2, 3});
    }
    const auto took = Clock::now() - started;
    // The trickled handshake fails in connect, the other two paces in request; either way the
    // error must be the same time-out.
    const Error& error = transport ? answer.error() : transport.error();
    EXPECT_EQ(error.text(), "Connection timed out");
    // The lower bound shows that the client waited out its 2 seconds instead of failing early; the
    // upper one leaves 1.5 seconds of slack for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(3500));
  }
}

}  // namespace

#pragma once

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "noise.hpp"
#include "socket.hpp"
#include "transport.hpp"

namespace tcp {

// One address a host name resolved to, ready for socket() and connect().
struct Endpoint {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

// One network call as the user meets it (a fetch, a send, a registration): the time-out the
// user set counts once from the call's start, across every connection attempt and pause, the
// handshakes and the first request of each session, and each host name is looked up once.
class Call {
 public:
  explicit Call(uint64_t timeout_seconds);

  net::Deadline deadline() const { return deadline_; }
  uint64_t timeout_seconds() const { return timeout_seconds_; }
  // The addresses of host:port, looked up on first use and kept for the rest of the call.
  [[nodiscard]] Result<std::vector<Endpoint>> addresses(std::string_view host, uint16_t port);

 private:
  net::Deadline deadline_;
  uint64_t timeout_seconds_;
  std::map<std::pair<std::string, uint16_t>, Result<std::vector<Endpoint>>> resolved_;
};

}  // namespace tcp

// The one Transport: TCP, a Noise NX handshake as initiator, then framed requests.
class TcpTransport final : public Transport {
 public:
  // Pauses before the second and third attempt when the server dropped the handshake; an
  // attempt whose pause would end past the call's deadline is not made.
  static constexpr std::chrono::milliseconds RETRY_PAUSES[] = {std::chrono::milliseconds(500),
                                                               std::chrono::milliseconds(1500)};
  static constexpr uint32_t ATTEMPTS = 3;

  // `pinned` is only recorded (whether a pin existed); comparing keys is the session's job.
  // Connecting, the handshake and the first request share the call's deadline.
  [[nodiscard]] static Result<std::unique_ptr<TcpTransport>> connect(tcp::Call& call, std::string_view host,
                                                                     uint16_t port, const std::optional<Key32>& pinned);
  // A call of its own, starting now.
  [[nodiscard]] static Result<std::unique_ptr<TcpTransport>> connect(std::string_view host, uint16_t port,
                                                                     const std::optional<Key32>& pinned,
                                                                     uint64_t timeout_seconds);

  [[nodiscard]] Result<transport::Response> request(uint8_t op, ByteView body) override;
  const TransportBindValues& bind() const override { return bind_; }
  bool pinned() const override { return pinned_; }
  void close() override { socket_.shutdown(); }

 private:
  TcpTransport(net::Socket socket, noise::TransportState cipher, TransportBindValues bind, bool pinned,
               std::string host, const tcp::Call& call)
      : socket_(std::move(socket)),
        cipher_(std::move(cipher)),
        bind_(bind),
        pinned_(pinned),
        host_(std::move(host)),
        call_deadline_(call.deadline()),
        timeout_seconds_(call.timeout_seconds()) {}

  [[nodiscard]] Status receive_more(net::Deadline deadline);

  net::Socket socket_;
  noise::TransportState cipher_;
  transport::ResponseAssembler received_;
  TransportBindValues bind_;
  bool pinned_;
  std::string host_;
  net::Deadline call_deadline_;
  uint64_t timeout_seconds_;
  bool answered_ = false;  // the server has answered a request on this channel
};

namespace tcp {

// Connects to the first of the call's addresses of host:port that answers, by the call's
// deadline.
[[nodiscard]] Result<net::Socket> dial(Call& call, std::string_view host, uint16_t port);
// A call of its own, starting now.
[[nodiscard]] Result<net::Socket> dial(std::string_view host, uint16_t port, uint64_t timeout_seconds);

}  // namespace tcp

#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "noise.hpp"
#include "socket.hpp"
#include "transport.hpp"

// The one Transport: TCP, a Noise NX handshake as initiator, then framed requests.
class TcpTransport final : public Transport {
 public:
  // Pauses before the second and third attempt when the server dropped the handshake.
  static constexpr std::chrono::milliseconds RETRY_PAUSES[] = {std::chrono::milliseconds(500),
                                                               std::chrono::milliseconds(1500)};
  static constexpr uint32_t ATTEMPTS = 3;

  // `pinned` is only recorded (whether a pin existed); comparing keys is the session's job.
  [[nodiscard]] static Result<std::unique_ptr<TcpTransport>> connect(std::string_view host, uint16_t port,
                                                                     const std::optional<Key32>& pinned,
                                                                     uint64_t timeout_seconds);

  [[nodiscard]] Result<transport::Response> request(uint8_t op, ByteView body) override;
  const TransportBindValues& bind() const override { return bind_; }
  bool pinned() const override { return pinned_; }
  void close() override { socket_.shutdown(); }

 private:
  TcpTransport(net::Socket socket, noise::TransportState cipher, TransportBindValues bind, bool pinned,
               std::string host, uint64_t timeout_seconds)
      : socket_(std::move(socket)),
        cipher_(std::move(cipher)),
        bind_(bind),
        pinned_(pinned),
        host_(std::move(host)),
        timeout_seconds_(timeout_seconds) {}

  [[nodiscard]] Status receive_more(net::Deadline deadline);

  net::Socket socket_;
  noise::TransportState cipher_;
  transport::ResponseAssembler received_;
  TransportBindValues bind_;
  bool pinned_;
  std::string host_;
  uint64_t timeout_seconds_;
};

namespace tcp {

// Resolves and connects within one deadline across all resolved addresses.
[[nodiscard]] Result<net::Socket> dial(std::string_view host, uint16_t port, uint64_t timeout_seconds);

}  // namespace tcp

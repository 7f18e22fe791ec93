#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account.hpp"
#include "bodies.hpp"
#include "noise.hpp"
#include "server.hpp"
#include "socket.hpp"
#include "tcp.hpp"

// What the server tests share: a server on 127.0.0.1 with a free port, the real client
// transport to talk to it, and a raw channel for what the client transport would refuse to send
// or would hide.
namespace harness {

using devserver::Options;
using devserver::Server;

std::unique_ptr<Server> start(Options options = {});
// Default options with `change` applied.
template <class Change>
Options options(Change change) {
  Options out;
  change(out);
  return out;
}
std::unique_ptr<TcpTransport> connect(const Server& server);

// Sends one request; a transport failure fails the test and answers status 255.
transport::Response ask(Transport& channel, uint8_t op, ByteView body);

// A sealed envelope for `recipient` from a fixed sender.
Bytes envelope_for(const Key32& recipient, std::string_view text);
// Header bytes for `recipient`, then filler up to `size` bytes: the server never opens one.
Bytes envelope_of_size(const Key32& recipient, size_t size, uint8_t version = 1);

struct Entry {
  Key32 id{};
  uint64_t time = 0;
  uint8_t tier = 0;
  Bytes envelope;
};
// Parses a fetch batch exactly; a malformed one fails the test.
std::vector<Entry> batch(const transport::Response& response);

// The initiator's side of the channel, by hand.
class RawChannel {
 public:
  static std::optional<RawChannel> open(uint16_t port);

  const Key32& handshake_hash() const { return handshake_hash_; }
  // One transport message carrying `plaintext` (at most 65519 bytes).
  bool send_plain(ByteView plaintext);
  bool send_request(uint8_t op, ByteView body);
  // One transport message, decrypted.
  std::optional<Bytes> receive_message();
  // Decrypted bytes of as many transport messages as it takes to reach `count`.
  std::optional<Bytes> receive_plain(size_t count);
  // True when the next read finds the stream ended or reset.
  bool closed_by_server();

 private:
  RawChannel(net::Socket socket, noise::TransportState cipher, const Key32& hash)
      : socket_(std::move(socket)), cipher_(std::move(cipher)), handshake_hash_(hash) {}

  net::Socket socket_;
  noise::TransportState cipher_;
  Key32 handshake_hash_{};
};

// Starts a server per test and gives the names the tests use.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { restart({}); }
  void restart(Options options);

  const Key32& server_key() const { return server->static_public(); }
  std::unique_ptr<TcpTransport> open() { return connect(*server); }
  // Registers over a fresh connection and answers the status.
  uint8_t enrol(std::string_view user, const Identity& identity, std::string_view invite = "");
  uint8_t rotate(std::string_view user, const Identity& from, const Identity& to);
  // A connection authenticated as `user`, keeping the server's token set.
  std::unique_ptr<TcpTransport> signed_in(std::string_view user, const Identity& identity);
  // Delivers over a fresh connection and answers the response.
  transport::Response deliver(const std::optional<Key32>& token, ByteView envelope);

  std::unique_ptr<Server> server;
  const Identity alice0 = bodies::identity(1, 0);
  const Identity alice1 = bodies::identity(1, 1);
  const Identity alice2 = bodies::identity(1, 2);
  const Identity bob = bodies::identity(2, 0);
};

}  // namespace harness

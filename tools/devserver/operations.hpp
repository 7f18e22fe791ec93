#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "state.hpp"

// The meaning of each request: parses a body, checks what it proves, and answers a status
// and a payload. Knows nothing of sockets or framing.
namespace devserver {

struct Reply {
  uint8_t status = 0;
  Bytes payload;
};

// What one connection has proved so far.
struct Session {
  Key32 handshake_hash{};
  std::optional<Bytes> user;  // set by a successful authentication
};

class Operations {
 public:
  using Clock = std::function<uint64_t()>;  // seconds since the Unix epoch

  // With no invites, registration takes any invite or none.
  Operations(State& state, const Key32& server_static, std::vector<std::string> invites, size_t fetch_batch,
             Clock clock);

  Reply handle(Session& session, uint8_t op, ByteView body);

 private:
  Reply authenticate(Session& session, ByteView body);
  Reply resolve(ByteView body);
  Reply deliver(ByteView body);
  Reply fetch(const Bytes& user, ByteView body);
  Reply drop(const Bytes& user, ByteView body);
  Reply enrol(ByteView body);

  State& state_;
  Key32 server_static_;
  std::vector<std::string> invites_;
  size_t fetch_batch_;
  Clock clock_;
};

// The system clock in whole seconds.
uint64_t now_seconds();

}  // namespace devserver

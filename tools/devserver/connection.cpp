#include "connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include "noise.hpp"
#include "transport.hpp"

namespace devserver {
namespace {

using Kind = Misbehaviour::Kind;
using Clock = std::chrono::steady_clock;

// The socket's own time-outs bound each call, so a peer sending or taking a byte at a time
// could hold a connection for ever; these bound a whole message instead.
bool wait_until(const net::Socket& socket, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd waiting{socket.fd(), events, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
    if (ready > 0) {
      return true;  // an error or hang-up too: the next call reports it
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

bool read_by(net::Socket& socket, uint8_t* out, size_t count, Clock::time_point deadline) {
  size_t got = 0;
  while (got < count) {
    if (!wait_until(socket, POLLIN, deadline)) {
      return false;
    }
    const ssize_t n = ::recv(socket.fd(), out + got, count - got, MSG_DONTWAIT);
    if (n == 0) {
      return false;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool write_by(net::Socket& socket, ByteView bytes, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_until(socket, POLLOUT, deadline)) {
      return false;
    }
    const ssize_t n = ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One message behind its two-byte length, whole before the deadline.
std::optional<Bytes> read_message_by(net::Socket& socket, Clock::time_point deadline) {
  uint8_t length[2];
  if (!read_by(socket, length, 2, deadline)) {
    return std::nullopt;
  }
  Bytes message((size_t{length[0]} << 8) | length[1]);
  if (!read_by(socket, message.data(), message.size(), deadline)) {
    return std::nullopt;
  }
  return message;
}

bool write_message_by(net::Socket& socket, ByteView message, Clock::time_point deadline) {
  Bytes framed{static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size())};
  append(framed, message);
  return write_by(socket, framed, deadline);
}

// Answers the initiator's first message and hands back the channel and its handshake hash. The
// whole exchange shares one deadline.
std::optional<std::pair<noise::TransportState, Key32>> handshake(net::Socket& socket, const Secret32& static_secret,
                                                                 Clock::time_point deadline) {
  auto state = noise::HandshakeState::responder(as_bytes(transport::PROLOGUE), static_secret);
  auto first = read_message_by(socket, deadline);
  if (!first || !state.read_message(*first)) {
    return std::nullopt;
  }
  auto second = state.write_message({});
  if (!second || !write_message_by(socket, *second, deadline)) {
    return std::nullopt;
  }
  auto channel = state.split();
  if (!channel) {
    return std::nullopt;
  }
  return std::pair{std::move(*channel), state.handshake_hash()};
}

bool send(net::Socket& socket, noise::CipherState& cipher, ByteView bytes, std::chrono::seconds timeout) {
  for (ByteView chunk : transport::chunks(bytes)) {
    auto message = cipher.encrypt_with_ad({}, chunk);
    if (!message || !write_message_by(socket, *message, Clock::now() + timeout)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Stopper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool Stopper::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool Stopper::sleep(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, pause, [this] { return stopped_; });
}

void serve(net::Socket& socket, const ConnectionContext& context) {
  const Misbehaviour& misbehave = context.misbehave;
  if (misbehave.kind == Kind::DropBeforeHandshake) {
    // Reading first lets the close arrive as an orderly end of stream, not a reset.
    (void)read_message_by(socket, Clock::now() + context.io_timeout);
    return;
  }
  auto channel = handshake(socket, context.static_secret, Clock::now() + context.io_timeout);
  if (!channel) {
    return;
  }
  auto& [cipher, handshake_hash] = *channel;
  Session session{handshake_hash, std::nullopt};
  transport::RequestAssembler requests;
  bool answered_ahead = false;
  while (!context.stopper.stopped()) {
    auto message = read_message_by(socket, Clock::now() + context.io_timeout);
    if (!message) {
      return;
    }
    context.received(message->size());
    auto plaintext = cipher.receive.decrypt_with_ad({}, *message);
    if (!plaintext) {
      return;
    }
    requests.append(*plaintext);
    while (true) {
      // A frame longer than the limit (or of length 0) ends the connection at once.
      auto request = requests.next();
      if (!request) {
        return;
      }
      if (!*request) {
        break;
      }
      if (answered_ahead) {
        answered_ahead = false;
        continue;
      }
      const auto& [code, body] = **request;
      // A fixed status stands for a server that refuses everything, so nothing is carried out.
      Reply reply = misbehave.kind == Kind::FixedStatus ? Reply{misbehave.status, {}}
                                                        : context.operations.handle(session, code, body);
      Bytes answer = answer_bytes(misbehave, code, reply.status, std::move(reply.payload));
      if (misbehave.kind == Kind::TwoResponsesInOneMessage) {
        // The copy answers the request that follows, which then gets nothing of its own.
        const Bytes copy = answer;
        append(answer, copy);
        answered_ahead = true;
      }
      if (misbehave.kind == Kind::Delay && !context.stopper.sleep(misbehave.delay)) {
        return;
      }
      if (!send(socket, cipher.send, answer, context.io_timeout)) {
        return;
      }
    }
  }
}

}  // namespace devserver

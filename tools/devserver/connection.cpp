#include "connection.hpp"

#include <optional>
#include <utility>

#include "noise.hpp"
#include "transport.hpp"

namespace devserver {
namespace {

using Kind = Misbehaviour::Kind;
using Clock = std::chrono::steady_clock;

// Whole messages by a deadline, so a peer sending or taking a byte at a time cannot hold a
// connection for ever.
std::optional<Bytes> read_message_by(net::Socket& socket, Clock::time_point deadline) {
  auto message = net::read_message(socket, deadline);
  return message ? std::optional<Bytes>(std::move(*message)) : std::nullopt;
}

bool write_message_by(net::Socket& socket, ByteView message, Clock::time_point deadline) {
  return net::write_message(socket, message, deadline).has_value();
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

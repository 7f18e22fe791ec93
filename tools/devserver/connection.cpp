#include "connection.hpp"

#include <optional>
#include <utility>

#include "noise.hpp"
#include "transport.hpp"

namespace devserver {
namespace {

using Kind = Misbehaviour::Kind;

// Answers the initiator's first message and hands back the channel and its handshake hash.
std::optional<std::pair<noise::TransportState, Key32>> handshake(net::Socket& socket, const Secret32& static_secret) {
  auto state = noise::HandshakeState::responder(as_bytes(transport::PROLOGUE), static_secret);
  auto first = net::read_message(socket);
  if (!first || !state.read_message(*first)) {
    return std::nullopt;
  }
  auto second = state.write_message({});
  if (!second || !net::write_message(socket, *second)) {
    return std::nullopt;
  }
  auto channel = state.split();
  if (!channel) {
    return std::nullopt;
  }
  return std::pair{std::move(*channel), state.handshake_hash()};
}

bool send(net::Socket& socket, noise::CipherState& cipher, ByteView bytes) {
  for (ByteView chunk : transport::chunks(bytes)) {
    auto message = cipher.encrypt_with_ad({}, chunk);
    if (!message || !net::write_message(socket, *message)) {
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
    (void)net::read_message(socket);
    return;
  }
  auto channel = handshake(socket, context.static_secret);
  if (!channel) {
    return;
  }
  auto& [cipher, handshake_hash] = *channel;
  Session session{handshake_hash, std::nullopt};
  transport::RequestAssembler requests;
  bool answered_ahead = false;
  while (!context.stopper.stopped()) {
    auto message = net::read_message(socket);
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
      if (!send(socket, cipher.send, answer)) {
        return;
      }
    }
  }
}

}  // namespace devserver

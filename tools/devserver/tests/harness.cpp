/*
 * Gives the tests two ways to reach a server: the real client transport through connect and ask,
 * and RawChannel, which runs the handshake and encryption by hand. The ServerTest helpers open a
 * connection of their own, build a body with the bodies functions and send it through ask. Helpers
 * outside RawChannel record a test failure and return a null, empty or 255 result; RawChannel just
 * returns false or nullopt, leaving the verdict to the test.
 */
#include "harness.hpp"

#include "message.hpp"
#include "protocol.hpp"
#include "transport.hpp"

namespace harness {

std::unique_ptr<Server> start(Options options) {
  // Overrides the caller's port so that servers never compete for one; server.port() tells which
  // was given.
  options.port = 0;
  auto server = Server::start(std::move(options));
  if (!server) {
    ADD_FAILURE() << "server did not start: " << server.error();
    return nullptr;
  }
  return std::move(*server);
}

std::unique_ptr<TcpTransport> connect(const Server& server) {
  auto channel = TcpTransport::connect("127.0.0.1", server.port(), std::nullopt, 5);
  if (!channel) {
    ADD_FAILURE() << "cannot connect: " << channel.error();
    return nullptr;
  }
  return std::move(*channel);
}

transport::Response ask(Transport& channel, uint8_t op, ByteView body) {
  auto response = channel.request(op, body);
  if (!response) {
    // Without the conversion to int, the stream would print the uint8_t as a character.
    ADD_FAILURE() << "request " << int{op} << " failed: " << response.error();
    return {{}, 255};
  }
  return std::move(*response);
}

Bytes envelope_for(const Key32& recipient, std::string_view text) {
  // Built on the first call and shared by later ones, so all these envelopes have the same sender.
  static const Identity sender = bodies::identity(9, 0);
  auto envelope = message::seal(sender, recipient, as_bytes(text), 1700000000, false);
  if (!envelope) {
    ADD_FAILURE() << "cannot seal: " << envelope.error();
    return {};
  }
  return std::move(*envelope);
}

Bytes envelope_of_size(const Key32& recipient, size_t size, uint8_t version) {
  Bytes out(as_bytes("VESK").begin(), as_bytes("VESK").end());
  out.push_back(version);
  append(out, recipient);
  // resize also cuts, so `size` must cover the header: 4 bytes of magic, 1 of version and 32 of
  // key make 37.
  out.resize(size, 0x5a);
  return out;
}

std::vector<Entry> batch(const transport::Response& response) {
  std::vector<Entry> out;
  EXPECT_EQ(response.status, 0);
  Reader r(response.payload);
  auto count = r.u16();
  if (!count) {
    ADD_FAILURE() << "no count in the batch";
    return out;
  }
  for (size_t i = 0; i < *count; ++i) {
    // The reader moves forward with each call, so these four must keep the wire order.
    auto id = r.key();
    auto time = r.u64();
    auto tier = r.u8();
    auto length = r.bytes(4);
    if (!id || !time || !tier || !length) {
      ADD_FAILURE() << "truncated entry " << i;
      return out;
    }
    // Big-endian: 0, 0, 1, 44 gives 300. Widening first matters, since a byte of 128 or more
    // shifted by 24 would not fit an int.
    const size_t size =
        (size_t{(*length)[0]} << 24) | (size_t{(*length)[1]} << 16) | (size_t{(*length)[2]} << 8) | (*length)[3];
    auto envelope = r.bytes(size);
    if (!envelope) {
      ADD_FAILURE() << "truncated envelope " << i;
      return out;
    }
    out.push_back(Entry{*id, *time, *tier, std::move(*envelope)});
  }
  EXPECT_TRUE(r.done().has_value()) << "trailing bytes after the batch";
  return out;
}

std::optional<RawChannel> RawChannel::open(uint16_t port) {
  auto socket = tcp::dial("127.0.0.1", port, 5);
  if (!socket) {
    return std::nullopt;
  }
  // Noise mixes the prologue into the handshake hash, so both sides must use the same one or the
  // handshake fails.
  auto state = noise::HandshakeState::initiator(as_bytes(transport::PROLOGUE));
  auto first = state.write_message({});
  if (!first || !net::write_message(*socket, *first, net::deadline_in(5))) {
    return std::nullopt;
  }
  auto second = net::read_message(*socket, net::deadline_in(5));
  if (!second || !state.read_message(*second)) {
    return std::nullopt;
  }
  // The transport keys exist only once both handshake messages are processed, so the split comes
  // last.
  auto cipher = state.split();
  if (!cipher) {
    return std::nullopt;
  }
  return RawChannel(std::move(*socket), std::move(*cipher), state.handshake_hash());
}

bool RawChannel::send_plain(ByteView plaintext) {
  // Encrypting advances the send nonce, so messages must go out in the order they were encrypted.
  // The 16-byte tag leaves 65519 of a message's 65535 bytes for plaintext.
  auto message = cipher_.send.encrypt_with_ad({}, plaintext);
  return message && net::write_message(socket_, *message, net::deadline_in(5));
}

bool RawChannel::send_request(uint8_t op, ByteView body) {
  auto frame = transport::request_frame(op, body);
  if (!frame) {
    return false;
  }
  for (ByteView chunk : transport::chunks(*frame)) {
    // A failure midway leaves part of a frame sent, so the channel cannot carry another request.
    if (!send_plain(chunk)) {
      return false;
    }
  }
  return true;
}

std::optional<Bytes> RawChannel::receive_message() {
  auto message = net::read_message(socket_, net::deadline_in(5));
  if (!message) {
    return std::nullopt;
  }
  auto plaintext = cipher_.receive.decrypt_with_ad({}, *message);
  if (!plaintext) {
    return std::nullopt;
  }
  return std::move(*plaintext);
}

// Whole messages are appended, so the result may exceed `count`: asking for 5 with messages of 4
// and 10 bytes yields 14.
std::optional<Bytes> RawChannel::receive_plain(size_t count) {
  Bytes out;
  while (out.size() < count) {
    auto more = receive_message();
    if (!more) {
      return std::nullopt;
    }
    append(out, *more);
  }
  return out;
}

bool RawChannel::closed_by_server() {
  auto message = net::read_message(socket_, net::deadline_in(5));
  // A message that does arrive answers false, so expected answers must be read beforehand.
  return !message && net::is_dropped(message.error());
}

void ServerTest::restart(Options options) {
  // The old server is gone before the new one starts, so the two never share a data directory.
  server.reset();
  server = start(std::move(options));
  ASSERT_NE(server, nullptr);
}

uint8_t ServerTest::enrol(std::string_view user, const Identity& identity, std::string_view invite) {
  auto channel = open();
  if (!channel) {
    return 255;
  }
  return ask(*channel, devserver::op::REGISTER, bodies::enrol(user, identity, server_key(), invite)).status;
}

uint8_t ServerTest::rotate(std::string_view user, const Identity& from, const Identity& to) {
  auto channel = open();
  if (!channel) {
    return 255;
  }
  // The old identity enters only through the certificate; the request itself is signed by `to`.
  const RotationCert cert = RotationCert::build(from, to, user, 1700000000);
  return ask(*channel, devserver::op::REGISTER, bodies::rotate(user, to, server_key(), cert)).status;
}

std::unique_ptr<TcpTransport> ServerTest::signed_in(std::string_view user, const Identity& identity) {
  auto channel = open();
  if (!channel) {
    return nullptr;
  }
  // The signature covers this channel's handshake hash, so the body has to be built after
  // connecting and sent on the same channel.
  const Bytes body = bodies::authenticate(user, identity, channel->bind().handshake_hash, false, {});
  const auto response = ask(*channel, devserver::op::AUTHENTICATE, body);
  EXPECT_EQ(response.status, 0) << "authenticating " << user;
  return channel;
}

// The connection is not signed in; a token's MAC is all that speaks for the sender.
transport::Response ServerTest::deliver(const std::optional<Key32>& token, ByteView envelope) {
  auto channel = open();
  if (!channel) {
    return {{}, 255};
  }
  return ask(*channel, devserver::op::DELIVER, bodies::deliver(token, envelope));
}

}  // namespace harness

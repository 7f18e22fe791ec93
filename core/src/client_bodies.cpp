/*
 * Lays out the request payloads of the server operations as plain bytes, numbers big-endian.
 * Variable text goes through put_short, whose failure ends the build; other fields have a fixed
 * size, follow a count or run to the end. Signatures and the MAC are made over separate messages
 * that start with their own label, so one made for one purpose does not pass for another.
 */
#include "client.hpp"
#include "crypto.hpp"

namespace {

constexpr std::string_view kAuthLabel = "raruzure/1 auth";
constexpr std::string_view kRegisterLabel = "raruzure/1 register";
constexpr std::string_view kMacLabel = "raruzure/1 mac";

void append_be16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

namespace client {

// The size is checked before anything is written, so a refused field leaves `out` as it was. An
// empty field becomes a single zero byte.
Status put_short(Bytes& out, ByteView field) {
  if (field.size() > 255) {
    return fail_other("field longer than one length byte");
  }
  out.push_back(static_cast<uint8_t>(field.size()));
  append(out, field);
  return {};
}

// Bytes 1 and 2 give 258. A result of 0 does not tell a short payload from a real zero.
uint16_t number_of(ByteView payload) {
  return payload.size() < 2 ? 0 : static_cast<uint16_t>((payload[0] << 8) | payload[1]);
}

Result<Bytes> authenticate_body(std::string_view username, const Identity& identity, const Key32& handshake_hash,
                                const TokenSet& tokens) {
  Bytes body;
  if (auto put = put_short(body, as_bytes(username)); !put) {
    return fail(put.error());
  }
  Bytes signed_message(kAuthLabel.begin(), kAuthLabel.end());
  // The hash is signed but not put in the body: the reader must supply its own, so the signature
  // holds only for that handshake.
  append(signed_message, handshake_hash);
  append(body, identity.public_key());
  append(body, identity.sign(signed_message));
  body.push_back(tokens.sync_ok ? 1 : 0);
  append_be16(body, static_cast<uint16_t>(tokens.tokens.size()));
  for (const Key32& token : tokens.tokens) {
    append(body, token);
  }
  return body;
}

Result<Bytes> resolve_body(std::string_view username) {
  Bytes body;
  if (auto put = put_short(body, as_bytes(username)); !put) {
    return fail(put.error());
  }
  return body;
}

Result<Bytes> registration_body(const Key32& server_static, std::string_view username, const Identity& identity,
                                std::string_view invite, const RotationCert* certificate) {
  Bytes body;
  if (auto put = put_short(body, as_bytes(username)); !put) {
    return fail(put.error());
  }
  // Signing the server's own key keeps a registration from being replayed to another server.
  Bytes signed_message(kRegisterLabel.begin(), kRegisterLabel.end());
  append(signed_message, server_static);
  // The name needs no length here, since everything around it in the signed message has a fixed
  // size.
  append(signed_message, as_bytes(username));
  append(signed_message, identity.public_key());
  append(body, identity.public_key());
  append(body, identity.sign(signed_message));
  if (auto put = put_short(body, as_bytes(invite)); !put) {
    return fail(put.error());
  }
  // The length byte is written even without a certificate, so the body always ends in a readable
  // field.
  if (certificate == nullptr) {
    body.push_back(0);
  } else {
    body.push_back(static_cast<uint8_t>(RotationCert::SIZE));
    append(body, certificate->encode());
  }
  return body;
}

// The first byte, 32 or 0, tells whether a MAC follows; the envelope takes the rest, without a
// length.
Bytes deliver_body(const std::optional<Key32>& mac, ByteView envelope) {
  Bytes body;
  body.reserve(1 + 32 + envelope.size());
  body.push_back(mac ? 32 : 0);
  if (mac) {
    append(body, *mac);
  }
  append(body, envelope);
  return body;
}

// Always 40 bytes: eight of time, then the id. The cast keeps the bits of a time that was read as
// unsigned.
Bytes fetch_body(const Cursor& after) {
  Bytes body;
  append_be64(body, static_cast<uint64_t>(after.time));
  append(body, after.id);
  return body;
}

Bytes delete_body(const std::vector<Key32>& ids) {
  Bytes body;
  append_be16(body, static_cast<uint16_t>(ids.size()));
  for (const Key32& id : ids) {
    append(body, id);
  }
  return body;
}

// The token is the HMAC key and is not part of the message; the result fits the MAC field of
// deliver_body.
Key32 delivery_mac(const Key32& token, const Key32& id) {
  Bytes message(kMacLabel.begin(), kMacLabel.end());
  append(message, id);
  return crypto::hmac_sha256(token, message);
}

}  // namespace client

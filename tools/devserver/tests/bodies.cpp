/*
 * Assembles request bodies by appending fields in wire order, each variable-length name or list
 * behind its size. Signed requests build a second, separate text, and only the public key and
 * signature over it enter the body. The server's static key or the handshake hash is therefore
 * signed but not sent.
 */
#include "bodies.hpp"

#include "crypto.hpp"
#include "message.hpp"

namespace bodies {
namespace {

// Takes at most 255 bytes of text, because the length has a single byte.
void put_short(Bytes& out, std::string_view text) {
  out.push_back(static_cast<uint8_t>(text.size()));
  append(out, as_bytes(text));
}

// High byte first: 300 becomes 1, 44. The value must not exceed 65535.
void put_be16(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// The name carries no length here, yet stays unambiguous between two keys of fixed size.
Bytes registration_message(std::string_view user, const Key32& key, const Key32& server_static) {
  Bytes text(as_bytes("raruzure/1 register").begin(), as_bytes("raruzure/1 register").end());
  append(text, server_static);
  append(text, as_bytes(user));
  append(text, key);
  return text;
}

// The identity signs its own public key, so for a rotation this must be the new identity.
Bytes enrol_head(std::string_view user, const Identity& identity, const Key32& server_static) {
  Bytes out;
  put_short(out, user);
  append(out, identity.public_key());
  append(out, identity.sign(registration_message(user, identity.public_key(), server_static)));
  return out;
}

}  // namespace

Bytes authenticate(std::string_view user, const Identity& identity, const Key32& handshake_hash, bool sync,
                   const std::vector<Key32>& tokens) {
  Bytes signed_text(as_bytes("raruzure/1 auth").begin(), as_bytes("raruzure/1 auth").end());
  append(signed_text, handshake_hash);
  Bytes out;
  put_short(out, user);
  append(out, identity.public_key());
  append(out, identity.sign(signed_text));
  out.push_back(sync ? 1 : 0);
  put_be16(out, tokens.size());
  for (const Key32& token : tokens) {
    append(out, token);
  }
  return out;
}

Bytes resolve(std::string_view user) {
  Bytes out;
  put_short(out, user);
  return out;
}

Bytes deliver(const std::optional<Key32>& token, ByteView envelope) {
  Bytes out;
  if (token) {
    Bytes signed_text(as_bytes("raruzure/1 mac").begin(), as_bytes("raruzure/1 mac").end());
    // The MAC covers the envelope's id, not the envelope itself.
    append(signed_text, message::message_id(envelope));
    out.push_back(32);
    append(out, crypto::hmac_sha256(*token, signed_text));
  } else {
    out.push_back(0);
  }
  append(out, envelope);
  return out;
}

Bytes fetch(uint64_t after_time, const Key32& after_id) {
  Bytes out;
  append_be64(out, after_time);
  append(out, after_id);
  return out;
}

Bytes remove(const std::vector<Key32>& ids) {
  Bytes out;
  put_be16(out, ids.size());
  for (const Key32& id : ids) {
    append(out, id);
  }
  return out;
}

Bytes enrol(std::string_view user, const Identity& identity, const Key32& server_static, std::string_view invite) {
  Bytes out = enrol_head(user, identity, server_static);
  put_short(out, invite);
  out.push_back(0);
  return out;
}

Bytes rotate(std::string_view user, const Identity& next, const Key32& server_static, const RotationCert& cert) {
  Bytes out = enrol_head(user, next, server_static);
  // An empty invite, as its length byte alone; enrol writes 0 where the next byte goes.
  out.push_back(0);
  out.push_back(200);
  append(out, cert.encode());
  return out;
}

Identity identity(const Secret32& master_seed, uint32_t index) {
  return Identity::from_seed(account::identity_seed(master_seed, index));
}

Identity identity(uint8_t seed_byte, uint32_t index) {
  Secret32 seed;
  for (size_t i = 0; i < seed.size(); ++i) {
    seed[i] = seed_byte;
  }
  // Resolves to the Secret32 overload, so this is no recursion.
  return identity(seed, index);
}

}  // namespace bodies

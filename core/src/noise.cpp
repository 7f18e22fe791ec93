/*
 * Runs either side of a two-message key handshake and hands back one cipher per direction. The
 * initiator writes and then reads, the responder reads and then writes, and step_ enforces that
 * order. Both sides fold the same bytes into h_ and the same shared secrets into ck_, in the same
 * order; h_ is also the associated data of each handshake encryption, so any difference makes
 * decryption fail. A failure partway through a message leaves this state partly mixed, so the
 * handshake has to start over with a new object.
 */
#include "noise.hpp"

#include <sodium.h>

#include "crypto.hpp"

namespace noise {
namespace {

constexpr size_t kKeyBytes = 32;

tl::unexpected<Error> noise_error(std::string cause) { return fail(errors::Noise{std::move(cause)}); }

// Noise nonces: four zero bytes, then the 64-bit counter little-endian.
std::array<uint8_t, crypto::AEAD_NONCE_BYTES> nonce_bytes(uint64_t n) {
  std::array<uint8_t, crypto::AEAD_NONCE_BYTES> nonce{};
  for (size_t i = 0; i < 8; ++i) {
    // Counter 0x0102 puts 0x02 at index 4 and 0x01 at index 5.
    nonce[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  }
  return nonce;
}

// HKDF with the chaining key as salt and two 32-byte outputs.
std::pair<Secret32, Secret32> hkdf2(const Secret32& chaining_key, ByteView input_key_material) {
  const SecretBytes out = *crypto::hkdf_sha256(input_key_material, chaining_key.view(), {}, 2 * kKeyBytes);
  return {Secret32(ByteView(out).first(kKeyBytes)), Secret32(ByteView(out).subspan(kKeyBytes))};
}

// Reads the first 32 bytes and ignores the rest; the caller must have checked that they are there.
Key32 read_key(ByteView bytes) { return to_array<kKeyBytes>(bytes.first(kKeyBytes)); }

}  // namespace

void CipherState::initialize_key(const Secret32& key) {
  key_ = key;
  has_key_ = true;
  nonce_ = 0;
}

Result<Bytes> CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext) {
  if (!has_key_) {
    return Bytes(plaintext.begin(), plaintext.end());
  }
  // Refusing the last counter value keeps ++nonce_ from wrapping to 0 and repeating a nonce under
  // the same key.
  if (nonce_ == UINT64_MAX) {
    return noise_error("nonce exhausted");
  }
  Bytes out = crypto::aead_encrypt(key_, nonce_bytes(nonce_), ad, plaintext);
  ++nonce_;
  return out;
}

Result<Bytes> CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext) {
  if (!has_key_) {
    return Bytes(ciphertext.begin(), ciphertext.end());
  }
  if (nonce_ == UINT64_MAX) {
    return noise_error("nonce exhausted");
  }
  auto plaintext = crypto::aead_decrypt(key_, nonce_bytes(nonce_), ad, ciphertext);
  if (!plaintext) {
    return noise_error("decryption failed");
  }
  // The counter moves only on success, so a forged ciphertext does not put the two sides out of
  // step.
  ++nonce_;
  return std::move(*plaintext);
}

HandshakeState::HandshakeState(Role role, ByteView prologue) : role_(role) {
  // The protocol name is exactly 32 bytes, so it is the initial hash as it stands.
  static_assert(PROTOCOL_NAME.size() == kKeyBytes);
  h_ = read_key(as_bytes(PROTOCOL_NAME));
  ck_ = Secret32(h_);
  // Both sides must pass the same prologue, or the initiator cannot decrypt the reply.
  mix_hash(prologue);
}

HandshakeState HandshakeState::initiator(ByteView prologue) { return HandshakeState(Role::Initiator, prologue); }

HandshakeState HandshakeState::responder(ByteView prologue, const Secret32& static_secret) {
  HandshakeState state(Role::Responder, prologue);
  state.static_secret_ = static_secret;
  return state;
}

void HandshakeState::mix_hash(ByteView data) { h_ = crypto::sha256({h_, data}); }

// Replaces the chaining key and installs a fresh cipher key, which restarts the nonce at 0. Until
// the first call the cipher passes text through.
void HandshakeState::mix_key(ByteView input_key_material) {
  auto [chaining_key, key] = hkdf2(ck_, input_key_material);
  ck_ = chaining_key;
  cipher_.initialize_key(key);
}

Result<Bytes> HandshakeState::encrypt_and_hash(ByteView plaintext) {
  auto ciphertext = cipher_.encrypt_with_ad(h_, plaintext);
  if (ciphertext) {
    // The ciphertext is mixed, not the plaintext, because the receiver must hash the same bytes;
    // it happens after encryption, which used the earlier h_.
    mix_hash(*ciphertext);
  }
  return ciphertext;
}

Result<Bytes> HandshakeState::decrypt_and_hash(ByteView ciphertext) {
  auto plaintext = cipher_.decrypt_with_ad(h_, ciphertext);
  if (plaintext) {
    mix_hash(ciphertext);
  }
  return plaintext;
}

Status HandshakeState::mix_dh(const Secret32& secret, const Key32& peer) {
  auto shared = crypto::agree(secret, peer);
  if (!shared) {
    return noise_error("key agreement with a small-order key");
  }
  mix_key(shared->view());
  return {};
}

Secret32 HandshakeState::new_ephemeral() {
  if (fixed_ephemeral_) {
    Secret32 fixed = *fixed_ephemeral_;
    // A fixed secret serves one message; later calls draw a random one.
    fixed_ephemeral_.reset();
    return fixed;
  }
  return crypto::random_secret();
}

Result<Bytes> HandshakeState::write_message(ByteView payload) {
  const bool ours = (role_ == Role::Initiator && step_ == 0) || (role_ == Role::Responder && step_ == 1);
  if (!ours) {
    return noise_error("handshake message out of turn");
  }
  Bytes message;
  ephemeral_secret_ = new_ephemeral();
  const Key32 ephemeral_public = crypto::x25519_public(ephemeral_secret_);
  append(message, ephemeral_public);
  mix_hash(ephemeral_public);
  // The first shared secret encrypts the static key (32 + 16 bytes); the second then rekeys the
  // cipher for the payload.
  if (role_ == Role::Responder) {
    if (auto ee = mix_dh(ephemeral_secret_, remote_ephemeral_); !ee) {
      return fail(ee.error());
    }
    auto encrypted_static = encrypt_and_hash(crypto::x25519_public(static_secret_));
    if (!encrypted_static) {
      return fail(encrypted_static.error());
    }
    append(message, *encrypted_static);
    if (auto es = mix_dh(static_secret_, remote_ephemeral_); !es) {
      return fail(es.error());
    }
  }
  // The initiator has no key yet, so its payload travels in the clear.
  auto encrypted_payload = encrypt_and_hash(payload);
  if (!encrypted_payload) {
    return fail(encrypted_payload.error());
  }
  append(message, *encrypted_payload);
  // Leaves room for a payload of 65503 bytes from the initiator, or 65439 from the responder.
  if (message.size() > MAX_MESSAGE) {
    return noise_error("handshake message too long");
  }
  ++step_;
  return message;
}

Result<Bytes> HandshakeState::read_message(ByteView message) {
  const bool theirs = (role_ == Role::Responder && step_ == 0) || (role_ == Role::Initiator && step_ == 1);
  if (!theirs) {
    return noise_error("handshake message out of turn");
  }
  // A reply holds two keys and two tags, 96 bytes with an empty payload; the first message needs
  // just the ephemeral key.
  const size_t needed = role_ == Role::Initiator ? kKeyBytes + kKeyBytes + 2 * TAG_BYTES : kKeyBytes;
  if (message.size() < needed || message.size() > MAX_MESSAGE) {
    return noise_error("handshake message has the wrong length");
  }
  remote_ephemeral_ = read_key(message);
  mix_hash(message.first(kKeyBytes));
  ByteView rest = message.subspan(kKeyBytes);
  if (role_ == Role::Initiator) {
    if (auto ee = mix_dh(ephemeral_secret_, remote_ephemeral_); !ee) {
      return fail(ee.error());
    }
    auto remote_static = decrypt_and_hash(rest.first(kKeyBytes + TAG_BYTES));
    if (!remote_static) {
      return fail(remote_static.error());
    }
    // Rely on this key only once read_message succeeds: the payload's tag shows that the peer
    // holds the matching secret. Whether it is the expected key is for the caller to compare.
    remote_static_ = read_key(*remote_static);
    rest = rest.subspan(kKeyBytes + TAG_BYTES);
    if (auto es = mix_dh(ephemeral_secret_, *remote_static_); !es) {
      return fail(es.error());
    }
  }
  auto payload = decrypt_and_hash(rest);
  if (!payload) {
    return fail(payload.error());
  }
  ++step_;
  return payload;
}

// Call this once: ck_ stays unchanged, so a second call would give the same keys with their
// counters back at 0.
Result<TransportState> HandshakeState::split() {
  if (!finished()) {
    return noise_error("handshake not finished");
  }
  auto [initiator_to_responder, responder_to_initiator] = hkdf2(ck_, {});
  TransportState state;
  // The roles take the two keys crosswise, so one side's send key is the other's receive key.
  if (role_ == Role::Initiator) {
    state.send.initialize_key(initiator_to_responder);
    state.receive.initialize_key(responder_to_initiator);
  } else {
    state.send.initialize_key(responder_to_initiator);
    state.receive.initialize_key(initiator_to_responder);
  }
  ephemeral_secret_ = Secret32();
  return state;
}

}  // namespace noise

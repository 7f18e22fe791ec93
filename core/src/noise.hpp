#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"

// Noise_NX_25519_ChaChaPoly_SHA256: the initiator has no static key and learns the
// responder's. Only this one pattern is built, for both roles.
namespace noise {

inline constexpr std::string_view PROTOCOL_NAME = "Noise_NX_25519_ChaChaPoly_SHA256";
inline constexpr size_t MAX_MESSAGE = 65535;
inline constexpr size_t TAG_BYTES = 16;

class CipherState {
 public:
  void initialize_key(const Secret32& key);
  bool has_key() const { return has_key_; }
  // Without a key these pass the text through, as the handshake's first message needs.
  [[nodiscard]] Result<Bytes> encrypt_with_ad(ByteView ad, ByteView plaintext);
  [[nodiscard]] Result<Bytes> decrypt_with_ad(ByteView ad, ByteView ciphertext);

 private:
  Secret32 key_;
  bool has_key_ = false;
  uint64_t nonce_ = 0;
};

// The two directions after the handshake, oriented for the side that owns them.
struct TransportState {
  CipherState send;
  CipherState receive;
};

class HandshakeState {
 public:
  enum class Role { Initiator, Responder };

  static HandshakeState initiator(ByteView prologue);
  static HandshakeState responder(ByteView prologue, const Secret32& static_secret);
  // Tests replay published vectors by fixing the ephemeral secret; nothing else may.
  void fix_ephemeral_for_test(const Secret32& secret) { fixed_ephemeral_ = secret; }

  [[nodiscard]] Result<Bytes> write_message(ByteView payload);
  [[nodiscard]] Result<Bytes> read_message(ByteView message);  // answers the payload

  bool finished() const { return step_ == 2; }
  const std::optional<Key32>& remote_static() const { return remote_static_; }
  const Key32& handshake_hash() const { return h_; }
  [[nodiscard]] Result<TransportState> split();

 private:
  HandshakeState(Role role, ByteView prologue);

  void mix_hash(ByteView data);
  void mix_key(ByteView input_key_material);
  [[nodiscard]] Result<Bytes> encrypt_and_hash(ByteView plaintext);
  [[nodiscard]] Result<Bytes> decrypt_and_hash(ByteView ciphertext);
  [[nodiscard]] Status mix_dh(const Secret32& secret, const Key32& peer);
  Secret32 new_ephemeral();

  Role role_;
  int step_ = 0;  // messages done: 0, 1 or 2
  Key32 h_{};
  Secret32 ck_;
  CipherState cipher_;
  Secret32 static_secret_;
  Secret32 ephemeral_secret_;
  std::optional<Secret32> fixed_ephemeral_;
  Key32 remote_ephemeral_{};
  std::optional<Key32> remote_static_;
};

}  // namespace noise

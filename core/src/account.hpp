#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"

// The key material of one rotation index.
struct Identity {
  struct SigningKey {
    Secret<64> keypair;  // libsodium's form: the 32-byte seed followed by the public key
    Key32 public_key{};
  };

  SigningKey signing_key;
  Secret32 agree_secret;  // X25519 secret that opens mail sealed to this identity

  static Identity from_seed(const Secret32& identity_seed);
  const Key32& public_key() const { return signing_key.public_key; }
  Sig64 sign(ByteView message) const;
};

// Proof that `new_` follows `old`: both identities sign the same rotation message.
struct RotationCert {
  static constexpr size_t SIZE = 200;
  using Encoded = std::array<uint8_t, SIZE>;

  Key32 old{};
  Key32 new_{};
  uint64_t at = 0;
  Sig64 old_sig{};
  Sig64 new_sig{};

  static RotationCert build(const Identity& old, const Identity& next, std::string_view user, uint64_t at);
  static std::optional<RotationCert> decode(ByteView bytes);
  Encoded encode() const;
  bool verify(std::string_view user) const;
  // Decodes and verifies in one step; anything but 200 well-signed bytes is false.
  static bool verify(ByteView encoded, std::string_view user);
};

// The chain of identities grown from one master seed.
class Account {
 public:
  [[nodiscard]] static Result<Account> create(const Secret32& seed, uint32_t rotations);

  const Secret32& seed() const { return seed_; }
  const std::vector<Identity>& identities() const { return identities_; }
  uint32_t rotations() const { return rotations_; }
  const Identity& me() const { return identities_.back(); }

  Key32 token_for(const Key32& contact_key) const;
  // The certificate that moves this account to the next index, signed by both identities.
  [[nodiscard]] Result<RotationCert> rotation_cert(std::string_view user, uint64_t at) const;

 private:
  Account(const Secret32& seed, std::vector<Identity> identities, uint32_t rotations)
      : seed_(seed), identities_(std::move(identities)), rotations_(rotations) {}

  Secret32 seed_;
  std::vector<Identity> identities_;
  uint32_t rotations_ = 0;
};

namespace account {

inline constexpr uint32_t CHAIN_LIMIT = 16;

Secret32 identity_seed(const Secret32& master_seed, uint32_t index);
Secret32 accept_key(const Secret32& master_seed);
// Strict RFC 8032 verification; malformed input is simply false.
bool verify_sig(ByteView public_key, ByteView signature, ByteView message);
Bytes rotate_message(std::string_view user, const Key32& old, const Key32& new_, uint64_t at);
std::optional<uint32_t> find_rotation_index(const Secret32& master_seed, const Key32& public_key);

}  // namespace account

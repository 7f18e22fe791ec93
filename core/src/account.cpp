/*
 * Derives an account's keys from one master seed and makes and checks certificates for the change
 * from one identity key to the next. HKDF turns the seed and an index into an identity seed, from
 * which Identity::from_seed computes the signing pair and the agreement secret. A RotationCert
 * carries signatures by both keys over the bytes of rotate_message, which building and verifying
 * must produce identically. Since derivation is repeatable, find_rotation_index can recover an
 * identity's position from the seed and a public key alone.
 */
#include "account.hpp"

#include <sodium.h>

#include "crypto.hpp"

namespace {

// Each label separates one use from the others. Changing one of the first two changes the keys
// derived with it; changing the third invalidates existing certificates.
constexpr std::string_view kIdentityLabel = "raruzure/1 identity";
constexpr std::string_view kAcceptLabel = "raruzure/1 accept";
constexpr std::string_view kRotateLabel = "raruzure/1 rotate";

}  // namespace

Identity Identity::from_seed(const Secret32& identity_seed) {
  Identity identity;
  crypto_sign_seed_keypair(identity.signing_key.public_key.data(), identity.signing_key.keypair.data(),
                           identity_seed.data());
  // The first half of the seed's SHA-512, clamped, is also how Ed25519 gets its secret scalar, so
  // the agreement secret matches the signing key.
  Secret<64> digest;
  crypto_hash_sha512(digest.data(), identity_seed.data(), identity_seed.size());
  std::copy_n(digest.data(), 32, identity.agree_secret.data());
  // Clamping makes the scalar a multiple of 8 and fixes its top bits. In the last byte the mask
  // has to come first, as it would clear the bit set after it: 0xFF becomes 0x3F, then 0x7F.
  identity.agree_secret[0] &= 248;
  identity.agree_secret[31] &= 63;
  identity.agree_secret[31] |= 64;
  return identity;
}

Sig64 Identity::sign(ByteView message) const {
  Sig64 signature;
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), signing_key.keypair.data());
  return signature;
}

RotationCert RotationCert::build(const Identity& old, const Identity& next, std::string_view user, uint64_t at) {
  RotationCert cert;
  cert.old = old.public_key();
  cert.new_ = next.public_key();
  cert.at = at;
  const Bytes message = account::rotate_message(user, cert.old, cert.new_, at);
  // Both keys sign the same message, so neither holder alone can produce a valid certificate.
  cert.old_sig = old.sign(message);
  cert.new_sig = next.sign(message);
  return cert;
}

// Checks only the length; the signatures are left to verify. The fields start at bytes 0, 32, 64,
// 72 and 136 and must stay in step with encode.
std::optional<RotationCert> RotationCert::decode(ByteView bytes) {
  if (bytes.size() != SIZE) {
    return std::nullopt;
  }
  RotationCert cert;
  cert.old = to_array<32>(bytes.subspan(0, 32));
  cert.new_ = to_array<32>(bytes.subspan(32, 32));
  cert.at = read_be64(bytes.subspan(64, 8));
  cert.old_sig = to_array<64>(bytes.subspan(72, 64));
  cert.new_sig = to_array<64>(bytes.subspan(136, 64));
  return cert;
}

RotationCert::Encoded RotationCert::encode() const {
  Bytes out;
  out.reserve(SIZE);
  append(out, old);
  append(out, new_);
  append_be64(out, at);
  append(out, old_sig);
  append(out, new_sig);
  return to_array<SIZE>(out);
}

// The user name is not part of the encoded certificate, so the caller supplies it; a certificate
// built for another name fails here.
bool RotationCert::verify(std::string_view user) const {
  const Bytes message = account::rotate_message(user, old, new_, at);
  return account::verify_sig(old, old_sig, message) && account::verify_sig(new_, new_sig, message);
}

bool RotationCert::verify(ByteView encoded, std::string_view user) {
  auto cert = decode(encoded);
  return cert && cert->verify(user);
}

Result<Account> Account::create(const Secret32& seed, uint32_t rotations) {
  if (rotations > account::CHAIN_LIMIT) {
    return fail(errors::RotationLimit{rotations});
  }
  std::vector<Identity> identities;
  identities.reserve(rotations + 1);
  // The bound is inclusive: 2 rotations give three identities, at indices 0, 1 and 2.
  for (uint32_t index = 0; index <= rotations; ++index) {
    identities.push_back(Identity::from_seed(account::identity_seed(seed, index)));
  }
  return Account(seed, std::move(identities), rotations);
}

// Keyed from the master seed rather than from an identity, so a contact's token stays the same
// across rotations.
Key32 Account::token_for(const Key32& contact_key) const {
  return crypto::hmac_sha256(account::accept_key(seed_).view(), contact_key);
}

Result<RotationCert> Account::rotation_cert(std::string_view user, uint64_t at) const {
  // Stricter than create: an account at the limit can exist but cannot rotate again. The account
  // itself is not changed by making a certificate.
  if (rotations_ >= account::CHAIN_LIMIT) {
    return fail(errors::RotationLimit{rotations_ + 1});
  }
  const Identity next = Identity::from_seed(account::identity_seed(seed_, rotations_ + 1));
  return RotationCert::build(me(), next, user, at);
}

namespace account {

Secret32 identity_seed(const Secret32& master_seed, uint32_t index) {
  Bytes info(kIdentityLabel.begin(), kIdentityLabel.end());
  // Appends the index as four bytes, highest first: 258 becomes 0, 0, 1, 2. The shift is signed so
  // that the loop can end below zero.
  for (int shift = 24; shift >= 0; shift -= 8) {
    info.push_back(static_cast<uint8_t>(index >> shift));
  }
  return crypto::hkdf32(master_seed.view(), {}, info);
}

Secret32 accept_key(const Secret32& master_seed) {
  return crypto::hkdf32(master_seed.view(), {}, as_bytes(kAcceptLabel));
}

bool verify_sig(ByteView public_key, ByteView signature, ByteView message) {
  // libsodium receives bare pointers and reads fixed lengths, so shorter input has to be turned
  // away first.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) {
    return false;
  }
  // libsodium's verifier is the strict one: canonical S, no small-order key or R, and the
  // equation checked without the cofactor.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

Bytes rotate_message(std::string_view user, const Key32& old, const Key32& new_, uint64_t at) {
  Bytes message;
  // The 72 bytes are two 32-byte keys and an 8-byte time. As this tail and the label have fixed
  // lengths, the name between them needs no length of its own.
  message.reserve(kRotateLabel.size() + user.size() + 72);
  append(message, as_bytes(kRotateLabel));
  append(message, as_bytes(user));
  append(message, old);
  append(message, new_);
  append_be64(message, at);
  return message;
}

// Derives identities one by one until a key matches, so a key from another seed costs the full
// CHAIN_LIMIT + 1 derivations before nullopt.
std::optional<uint32_t> find_rotation_index(const Secret32& master_seed, const Key32& public_key) {
  for (uint32_t index = 0; index <= CHAIN_LIMIT; ++index) {
    if (Identity::from_seed(identity_seed(master_seed, index)).public_key() == public_key) {
      return index;
    }
  }
  return std::nullopt;
}

}  // namespace account

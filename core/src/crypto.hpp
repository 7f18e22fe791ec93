#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"

// The primitives every other module builds on, with the argument order and text forms the
// protocol relies on.
namespace crypto {

inline constexpr size_t AEAD_TAG_BYTES = 16;
inline constexpr size_t AEAD_NONCE_BYTES = 12;
// HKDF-SHA256 counts its blocks in one byte: 255 blocks of 32 bytes at most.
inline constexpr size_t HKDF_MAX_BYTES = 255 * 32;

using AeadNonce = std::array<uint8_t, AEAD_NONCE_BYTES>;

std::string b32(ByteView bytes);
// Tolerates what people paste: surrounding white space, upper case, trailing "=".
[[nodiscard]] Result<Bytes> unb32(std::string_view text);

// Hash of the plain concatenation of the parts.
Key32 sha256(std::initializer_list<ByteView> parts);
Key32 hmac_sha256(ByteView key, ByteView data);
// Input keying material first, then salt; an empty salt means 32 zero bytes. A length of 0
// or above HKDF_MAX_BYTES is refused: the block counter would wrap.
[[nodiscard]] Result<SecretBytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, size_t length);
// hkdf_sha256 narrowed to the 32 bytes every caller asks for.
Secret32 hkdf32(ByteView ikm, ByteView salt, ByteView info);

// Five blank-separated groups of four base32 characters: the first 100 bits of the key.
std::string fingerprint(const Key32& key);

[[nodiscard]] Result<Key32> ed25519_to_x25519(ByteView ed25519_public);
[[nodiscard]] Result<Secret32> agree(const Secret32& secret, const Key32& peer_public);
Key32 x25519_public(const Secret32& secret);

// ChaCha20-Poly1305 (RFC 8439): ciphertext followed by the 16-byte tag. The nonce's type
// fixes its length, so no caller can hand over fewer bytes than are read.
Bytes aead_encrypt(const Secret32& key, const AeadNonce& nonce, ByteView aad, ByteView plaintext);
std::optional<Bytes> aead_decrypt(const Secret32& key, const AeadNonce& nonce, ByteView aad, ByteView sealed);

void random_fill(uint8_t* out, size_t length);
Secret32 random_secret();

// SipHash-2-4 (libsodium's short hash) of `text` under `key`.
using ShortHashKey = std::array<uint8_t, 16>;
uint64_t short_hash(const ShortHashKey& key, std::string_view text);
// Drawn at random the first time it is asked for, then the same while the process runs.
const ShortHashKey& process_hash_key();
// The hash of tables keyed by text from outside (the words of a stranger's mail): keyed per
// process, so nobody can choose texts offline that all land in one slot of the table and make
// every insertion walk past all the others.
struct TextHash {
  size_t operator()(std::string_view text) const { return short_hash(process_hash_key(), text); }
};

std::string hex(ByteView bytes);
std::optional<Bytes> unhex(std::string_view text);
// Standard alphabet with "=" padding.
std::string b64(ByteView bytes);
std::optional<Bytes> unb64(std::string_view text);

}  // namespace crypto

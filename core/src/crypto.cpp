/*
 * Wraps libsodium primitives in the project's own byte types and adds the text encodings for keys
 * and binary data. The pieces chain: agree turns a secret and a peer's public key into a shared
 * secret, hkdf_sha256 stretches keying material through HMAC into further keys, and the AEAD pair
 * encrypts under such a key. The Ed25519 conversion hands its curve arithmetic to
 * edwards::montgomery_u. Refused input comes back as a failed Result or an empty optional, so
 * callers must look before using the value. Random bytes are drawn through random_fill, which
 * first makes sure sodium_init has run.
 */
#include "crypto.hpp"

#include <sodium.h>

#include <variant>

#include "base32.hpp"
#include "edwards.hpp"
#include "text.hpp"

namespace crypto {
namespace {

// sodium_init picks the fastest implementations and seeds the random source; it is safe to
// call more than once, and the static makes the first call happen exactly once.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

}  // namespace

std::string b32(ByteView bytes) { return base32::encode(bytes); }

Result<Bytes> unb32(std::string_view input) {
  std::string cleaned(text::trim(input));
  for (char& c : cleaned) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // Trimming came first, so padding followed by a newline still ends in "=" here and is stripped.
  while (!cleaned.empty() && cleaned.back() == '=') {
    cleaned.pop_back();
  }
  auto decoded = base32::decode(cleaned);
  // The text may be a typed seed: the working copy goes before anything returns.
  sodium_memzero(cleaned.data(), cleaned.size());
  if (auto* error = std::get_if<base32::DecodeError>(&decoded)) {
    return fail_other("undecodable base32: " + error->text());
  }
  return std::get<Bytes>(std::move(decoded));
}

// No lengths or separators go into the hash: the parts "ab", "c" and "a", "bc" give the same
// digest. Callers need parts whose boundaries are fixed in some other way.
Key32 sha256(std::initializer_list<ByteView> parts) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (ByteView part : parts) {
    crypto_hash_sha256_update(&state, part.data(), part.size());
  }
  Key32 out;
  crypto_hash_sha256_final(&state, out.data());
  return out;
}

Key32 hmac_sha256(ByteView key, ByteView data) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, data.data(), data.size());
  Key32 out;
  crypto_auth_hmacsha256_final(&state, out.data());
  // The state is derived from the key, so it is wiped like a key.
  sodium_memzero(&state, sizeof state);
  return out;
}

Result<SecretBytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, size_t length) {
  if (length == 0 || length > HKDF_MAX_BYTES) {
    return fail_other("HKDF-SHA256 gives 1 to " + std::to_string(HKDF_MAX_BYTES) + " bytes, not " +
                      std::to_string(length));
  }
  static const std::array<uint8_t, 32> zero_salt{};
  if (salt.empty()) {
    salt = zero_salt;
  }
  // Extract step: the salt is the HMAC key and the keying material is the message, the reverse of
  // what the parameter order suggests.
  Secret32 prk(hmac_sha256(salt, ikm));
  SecretBytes out;
  out.reserve(length);
  Secret32 block;
  // Zero for the first round, so block 1 hashes just info and the counter; later rounds feed the
  // previous 32-byte block back in.
  size_t block_length = 0;
  // The counter starts at 1 and goes into the hash. The limit checked above allows 255 rounds, so
  // no two blocks share a counter value.
  for (uint8_t counter = 1; out.size() < length; ++counter) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&state, block.data(), block_length);
    crypto_auth_hmacsha256_update(&state, info.data(), info.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    block_length = block.size();
    // The last block is cut to fit: for a length of 40 the first round appends 32 bytes and the
    // second 8.
    const size_t take = std::min(block.size(), length - out.size());
    out.insert(out.end(), block.data(), block.data() + take);
  }
  return out;
}

// The dereference needs no check, because 32 lies within the range hkdf_sha256 accepts.
Secret32 hkdf32(ByteView ikm, ByteView salt, ByteView info) { return Secret32(*hkdf_sha256(ikm, salt, info, 32)); }

// A 32-byte key encodes to well over the 20 characters used, so each substr is full: group 3 takes
// characters 12 to 15.
std::string fingerprint(const Key32& key) {
  const std::string full = b32(key);
  std::string out;
  for (size_t group = 0; group < 5; ++group) {
    if (group > 0) {
      out += ' ';
    }
    out += full.substr(group * 4, 4);
  }
  return out;
}

Result<Key32> ed25519_to_x25519(ByteView ed25519_public) {
  if (ed25519_public.size() != 32) {
    return fail_other("not a valid Ed25519 public key");
  }
  // The length was checked first because the conversion works on exactly 32 bytes. An empty result
  // means the bytes encode no curve point.
  auto u = edwards::montgomery_u(to_array<32>(ed25519_public));
  if (!u) {
    return fail_other("not a valid Ed25519 public key");
  }
  return *u;
}

Result<Secret32> agree(const Secret32& secret, const Key32& peer_public) {
  ensure_sodium();
  Secret32 shared;
  // libsodium refuses an all-zero result itself; we check again so the rule does not
  // depend on how the library was built.
  const int rc = crypto_scalarmult(shared.data(), secret.data(), peer_public.data());
  static const Secret32 zero;
  if (rc != 0 || shared == zero) {
    return fail_other("rejected all-zero key agreement output");
  }
  return shared;
}

// libsodium clamps the scalar itself, so any 32 random bytes serve as a secret. The result is what
// the other side passes to agree as peer_public.
Key32 x25519_public(const Secret32& secret) {
  Key32 out;
  crypto_scalarmult_base(out.data(), secret.data());
  return out;
}

// The aad is authenticated but not part of the output, so the receiver must supply the same bytes
// again. A key and nonce pair must not be used for two different plaintexts.
Bytes aead_encrypt(const Secret32& key, const AeadNonce& nonce, ByteView aad, ByteView plaintext) {
  Bytes out(plaintext.size() + AEAD_TAG_BYTES);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(), aad.data(),
                                            aad.size(), nullptr, nonce.data(), key.data());
  out.resize(written);
  return out;
}

std::optional<Bytes> aead_decrypt(const Secret32& key, const AeadNonce& nonce, ByteView aad, ByteView sealed) {
  // Without this check, 15 bytes minus the 16-byte tag would wrap to an enormous size.
  if (sealed.size() < AEAD_TAG_BYTES) {
    return std::nullopt;
  }
  Bytes out(sealed.size() - AEAD_TAG_BYTES);
  unsigned long long written = 0;
  // A nonzero return means the tag does not match the key, nonce, aad and ciphertext together;
  // nothing of the plaintext is handed out then.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(), aad.data(),
                                                aad.size(), nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

void random_fill(uint8_t* out, size_t length) {
  ensure_sodium();
  randombytes_buf(out, length);
}

Secret32 random_secret() {
  Secret32 out;
  random_fill(out.data(), out.size());
  return out;
}

uint64_t short_hash(const ShortHashKey& key, std::string_view text) {
  static_assert(sizeof(ShortHashKey) == crypto_shorthash_KEYBYTES && crypto_shorthash_BYTES == sizeof(uint64_t));
  ensure_sodium();
  std::array<uint8_t, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), key.data());
  uint64_t value = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // Bytes are assembled lowest first, whatever the host's byte order: out[0] = 2 and out[1] = 1
    // give 258.
    value |= static_cast<uint64_t>(out[i]) << (8 * i);
  }
  return value;
}

const ShortHashKey& process_hash_key() {
  // A function-local static is initialised once even when threads race here, so hashes taken at
  // different times in the process agree.
  static const ShortHashKey key = [] {
    ShortHashKey drawn{};
    random_fill(drawn.data(), drawn.size());
    return drawn;
  }();
  return key;
}

std::string hex(ByteView bytes) {
  // sodium_bin2hex also writes a terminating NUL: 2 bytes need a buffer of 5, and pop_back leaves
  // the 4 digits.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

std::optional<Bytes> unhex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  if (text.empty()) {
    return Bytes{};
  }
  Bytes out(text.size() / 2);
  size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first non-hex character without reporting an
  // error. Comparing the end with the text's end refuses input such as "0axx", which would
  // otherwise pass as one byte.
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end) != 0 ||
      end != text.data() + text.size() || written != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::string b64(ByteView bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts the terminating NUL: one byte asks for 5, and pop_back leaves 4
  // characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();
  return out;
}

std::optional<Bytes> unb64(std::string_view text) {
  // Room for a full group beyond the whole ones: 4 characters reserve 6 bytes though they decode
  // to at most 3. The resize below cuts to the real count.
  Bytes out(text.size() / 4 * 3 + 3);
  size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

}  // namespace crypto

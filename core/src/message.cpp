/*
 * Seals a signed body to one recipient and opens such envelopes again. Sealing agrees on a key
 * from an ephemeral secret and the recipient's key, signs the body together with both public keys,
 * then encrypts the payload with the clear header as associated data. Opening runs the other way:
 * it finds which identity is addressed, derives the same key, checks the tag, and hands the
 * plaintext to read_payload for the length, signature and date checks. Both directions share the
 * offsets and labels below, so changing one breaks the reading of existing envelopes.
 */
#include "message.hpp"

#include <algorithm>
#include <limits>

#include "crypto.hpp"

namespace message {
namespace {

constexpr std::string_view kMagic = "VESK";
constexpr std::string_view kSignLabel = "raruzure/1 msg";
constexpr std::string_view kSealInfo = "raruzure/1 seal";
constexpr std::string_view kIdLabel = "raruzure/1 id";

constexpr size_t kKeySize = 32;
// Four magic bytes and one version byte come first.
constexpr size_t kRecipientAt = 5;
constexpr size_t kEphemeralAt = kRecipientAt + kKeySize;
constexpr size_t kHeaderSize = kEphemeralAt + kKeySize;  // 69: the associated data
// 85 bytes: header and tag alone. The larger minimum for the payload is checked after decryption.
constexpr size_t kMinEnvelope = kHeaderSize + crypto::AEAD_TAG_BYTES;

constexpr size_t kSenderAt = 1;
constexpr size_t kTimeAt = kSenderAt + kKeySize;
constexpr size_t kLengthAt = kTimeAt + 8;
constexpr size_t kHeadSize = kLengthAt + 4;  // 45: version, sender, at, L
constexpr size_t kSignatureSize = 64;
constexpr size_t kMinPayload = kHeadSize + kSignatureSize;  // 109
constexpr size_t kPadBlock = 1024;

// What the signature covers ahead of the payload: the label, then recipient and ephemeral key.
constexpr size_t kSignedPrefix = kSignLabel.size() + 2 * kKeySize;

template <class Out>
void put(Out& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

template <class Out>
void put_be(Out& out, uint64_t value, int width) {
  // Highest byte first: 258 at width 4 gives 0, 0, 1, 2. Bits above the width are dropped, so the
  // value must fit.
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

uint32_t read_be32(ByteView bytes) {
  // Each byte is widened to unsigned before the shift, so a first byte of 0x80 does not land in
  // the sign bit of an int.
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// Salt = ephemeral public key, then the recipient's Ed25519 key: both ends of the agreement.
Secret32 seal_key(const Secret32& shared, ByteView ephemeral, ByteView recipient) {
  std::array<uint8_t, 2 * kKeySize> salt{};
  // The copies check no bounds; each view must be exactly 32 bytes.
  std::copy(ephemeral.begin(), ephemeral.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + kKeySize);
  return crypto::hkdf32(shared.view(), salt, as_bytes(kSealInfo));
}

// Decrypted payloads hold the body in clear; they are wiped before their memory goes back.
class WipeOnExit {
 public:
  // Keeps a reference, so the buffer must outlive this object.
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { sodium_memzero(bytes_.data(), bytes_.size()); }

 private:
  Bytes& bytes_;
};

bool is_future(uint64_t at, int64_t now) {
  // Two's complement reading: a huge unsigned time is negative, so in the past. The guard
  // keeps now + tolerance from overflowing; past it, no signed time can be later.
  const auto signed_at = static_cast<int64_t>(at);
  // A time exactly at now plus the tolerance still passes.
  return now <= std::numeric_limits<int64_t>::max() - FUTURE_TOLERANCE && signed_at > now + FUTURE_TOLERANCE;
}

// Opening steps 8 to 12, on a payload whose tag has already been checked.
Result<Unsealed> read_payload(ByteView payload, ByteView header, int64_t now) {
  // The size test comes first, so payload[0] and the fixed offsets below are within bounds.
  if (payload.size() < kMinPayload || payload[0] != PAYLOAD_VERSION) {
    return fail_other("unsupported payload version");
  }
  Unsealed out;
  out.sender = to_array<32>(payload.subspan(kSenderAt, kKeySize));
  out.at = read_be64(payload.subspan(kTimeAt, 8));
  // L is the sender's word; 64-bit arithmetic keeps a length near 2^32 from wrapping.
  const uint64_t length = read_be32(payload.subspan(kLengthAt, 4));
  // A length of 10 needs at least 119 bytes. More is accepted, since padding may follow the
  // signature.
  if (uint64_t{payload.size()} < uint64_t{kMinPayload} + length) {
    return fail_other("payload body length exceeds the payload");
  }
  const size_t signed_end = kHeadSize + static_cast<size_t>(length);
  // Rebuilds byte for byte what the sender signed. Recipient and ephemeral key come from the
  // header, so a signature made for another recipient does not verify.
  SecretBytes signed_message;
  signed_message.reserve(kSignedPrefix + signed_end);
  put(signed_message, as_bytes(kSignLabel));
  put(signed_message, header.subspan(kRecipientAt, 2 * kKeySize));
  put(signed_message, payload.first(signed_end));
  if (!account::verify_sig(out.sender, payload.subspan(signed_end, kSignatureSize), signed_message)) {
    return fail_other("signature does not verify");
  }
  if (is_future(out.at, now)) {
    return fail_other("payload is dated in the future");
  }
  // A copy, so wiping the payload in unseal leaves the result intact.
  out.body.assign(payload.begin() + kHeadSize, payload.begin() + static_cast<std::ptrdiff_t>(signed_end));
  return out;
}

}  // namespace

namespace detail {

Result<Bytes> seal_with_ephemeral(const Identity& sender, const Key32& recipient, ByteView body, uint64_t at, bool pad,
                                  const Secret32& ephemeral_secret) {
  const Key32 ephemeral = crypto::x25519_public(ephemeral_secret);
  auto recipient_x25519 = crypto::ed25519_to_x25519(recipient);
  if (!recipient_x25519) {
    return fail_other("not a valid Ed25519 public key");
  }
  auto shared = crypto::agree(ephemeral_secret, *recipient_x25519);
  if (!shared) {
    return fail_other("rejected all-zero key agreement output");
  }
  const Secret32 key = seal_key(*shared, ephemeral, recipient);

  // The length field has four bytes; a bigger body would be recorded with a truncated length.
  if (body.size() > std::numeric_limits<uint32_t>::max()) {
    return fail_other("body too large to seal");
  }
  const size_t unpadded = kMinPayload + body.size();
  // A 100-byte body makes 209 bytes, so 815 are added to reach 1024. The outer modulo turns a full
  // block of padding into none when the size already fits.
  const size_t padding = pad ? (kPadBlock - unpadded % kPadBlock) % kPadBlock : 0;

  // The payload is built right behind the signed prefix, so one buffer serves as both the
  // signed message and the plaintext, and the body is copied once.
  SecretBytes buffer;
  // Reserving the final size keeps the buffer from reallocating as the body and signature are
  // added.
  buffer.reserve(kSignedPrefix + unpadded + padding);
  put(buffer, as_bytes(kSignLabel));
  put(buffer, recipient);
  put(buffer, ephemeral);
  buffer.push_back(PAYLOAD_VERSION);
  put(buffer, sender.public_key());
  put_be(buffer, at, 8);
  put_be(buffer, body.size(), 4);
  put(buffer, body);
  // Must run before the signature and padding are appended: at this point the buffer holds exactly
  // the bytes read_payload checks.
  const Sig64 signature = sender.sign(buffer);
  put(buffer, signature);
  // Padding lies outside the signature but is still covered by the AEAD tag.
  buffer.resize(buffer.size() + padding, 0);
  const ByteView payload = ByteView(buffer).subspan(kSignedPrefix);

  Bytes envelope;
  envelope.reserve(kHeaderSize + payload.size() + crypto::AEAD_TAG_BYTES);
  put(envelope, as_bytes(kMagic));
  envelope.push_back(ENVELOPE_VERSION);
  put(envelope, recipient);
  put(envelope, ephemeral);
  // At this point envelope holds just the 69-byte header, which becomes the associated data; the
  // ciphertext is appended afterwards. SEAL_NONCE is the same for each message, so the key must
  // differ: using an ephemeral secret twice for one recipient would repeat both key and nonce.
  const Bytes sealed = crypto::aead_encrypt(key, SEAL_NONCE, envelope, payload);
  if (sealed.size() != payload.size() + crypto::AEAD_TAG_BYTES) {
    return fail_other("encryption failed");
  }
  put(envelope, sealed);
  return envelope;
}

}  // namespace detail

Result<Bytes> seal(const Identity& sender, const Key32& recipient, ByteView body, uint64_t at, bool pad) {
  // Drawn anew for each call, so sealing the same body twice yields different keys.
  const Secret32 ephemeral_secret = crypto::random_secret();
  return detail::seal_with_ephemeral(sender, recipient, body, at, pad, ephemeral_secret);
}

Result<Unsealed> unseal(const std::vector<Identity>& identities, ByteView envelope, int64_t now) {
  if (envelope.size() < kMinEnvelope) {
    return fail_other("envelope too short");
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), envelope.begin())) {
    return fail_other("not a Vesk Mail envelope");
  }
  if (envelope[4] != ENVELOPE_VERSION) {
    return fail_other("unsupported envelope version " + std::to_string(envelope[4]));
  }
  const ByteView recipient = envelope.subspan(kRecipientAt, kKeySize);
  // The recipient is stored as its Ed25519 key, so it is compared directly with our public keys,
  // before any decryption is tried.
  const auto ours = std::find_if(identities.begin(), identities.end(), [&](const Identity& identity) {
    return std::equal(recipient.begin(), recipient.end(), identity.public_key().begin());
  });
  if (ours == identities.end()) {
    return fail_other("addressed to " + crypto::b32(recipient).substr(0, 16) + "\u2026, not one of our keys");
  }
  const Key32 ephemeral = to_array<32>(envelope.subspan(kEphemeralAt, kKeySize));
  // Our secret with the ephemeral public key gives the same shared value the sender got from the
  // ephemeral secret and our public key.
  auto shared = crypto::agree(ours->agree_secret, ephemeral);
  if (!shared) {
    return fail_other("rejected all-zero key agreement output");
  }
  const Secret32 key = seal_key(*shared, ephemeral, recipient);
  const ByteView header = envelope.first(kHeaderSize);
  // Changing any header byte makes the tag fail, because the header is the associated data.
  auto payload = crypto::aead_decrypt(key, SEAL_NONCE, header, envelope.subspan(kHeaderSize));
  if (!payload) {
    return fail_other("decryption failed: wrong key or corrupt envelope");
  }
  // Declared after payload, so it is destroyed first, while the bytes still exist, whether
  // read_payload succeeds or fails.
  const WipeOnExit wipe(*payload);
  return read_payload(*payload, header, now);
}

// Covers the whole envelope, so one body sealed twice has two different ids.
Key32 message_id(ByteView envelope) { return crypto::sha256({as_bytes(kIdLabel), envelope}); }

}  // namespace message

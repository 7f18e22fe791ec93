/*
 * Tests sealing a body into an envelope for one recipient key and opening it with the identities
 * of an account. Vectors fix the exact bytes, and round trips cover padding, rotated keys and
 * dates. An envelope is a 69-byte header, the encrypted payload and a 16-byte tag, and the header
 * is authenticated along with the payload. Opening checks in stages, each with its own error text,
 * so the expected text shows how far a damaged envelope got. The last test rebuilds the key
 * schedule by hand to put malformed payloads behind a valid tag.
 */
#include "message.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "account.hpp"
#include "crypto.hpp"
#include "vectors.hpp"

namespace {

using vectors::hex;
using vectors::key;

constexpr int64_t kNow = 1700000000;
// Four bytes of magic, one of version, 32 for the recipient key and 32 for the ephemeral key: 4 +
// 1 + 32 + 32 = 69. The recipient key starts at 5 and the ephemeral key at 37.
constexpr size_t kHeaderSize = 69;
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinTime = std::numeric_limits<int64_t>::min();

Secret32 secret(const std::string& hex_text) { return Secret32(hex(hex_text)); }

// The same master secret gives the same identities each time, so a test can build a shorter or
// longer chain of one account. On failure the list is empty and the test is marked as failed.
std::vector<Identity> chain(const Secret32& master, uint32_t rotations) {
  auto account = Account::create(master, rotations);
  EXPECT_TRUE(account.has_value());
  return account ? account->identities() : std::vector<Identity>{};
}

// What the opener must say for a refused envelope: an Other error with exactly this text.
void expect_refused(const Result<message::Unsealed>& opened, const std::string& text) {
  // A failed ASSERT leaves only this helper, not the calling test, so callers must not count on it
  // to stop them.
  ASSERT_FALSE(opened.has_value()) << "opened, expected: " << text;
  EXPECT_TRUE(opened.error().is<errors::Other>());
  EXPECT_EQ(opened.error().text(), text);
}

// The message names the key by the first 16 characters of its base32 text, which stand for its
// first 10 bytes.
std::string not_ours(ByteView recipient) {
  return "addressed to " + crypto::b32(recipient).substr(0, 16) + "\u2026, not one of our keys";
}

TEST(Seal, AgreesWithTheVectors) {
  for (const auto& v : vectors::load("protocol-envelope.json", "seal")) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const Identity sender =
        Identity::from_seed(account::identity_seed(secret(v["sender_master_seed"]), v["sender_index"]));
    // The sender is checked before anything is sealed. With a wrong identity all later comparisons
    // would fail too and hide the cause.
    ASSERT_EQ(crypto::hex(sender.public_key()), v["sender_public"]);
    const Secret32 ephemeral = secret(v["ephemeral_secret"]);
    EXPECT_EQ(crypto::hex(crypto::x25519_public(ephemeral)), v["ephemeral_public"]);

    // Sealing normally takes a fresh ephemeral key, which makes the output different each time.
    // Passing the vector's own key in makes the envelope repeatable to the byte.
    auto envelope = message::detail::seal_with_ephemeral(sender, key(v["recipient_public"]), hex(v["body"]), v["at"],
                                                         v["pad"], ephemeral);
    ASSERT_TRUE(envelope.has_value()) << envelope.error();
    EXPECT_EQ(crypto::hex(*envelope), v["envelope"]);
    EXPECT_EQ(crypto::hex(message::message_id(*envelope)), v["message_id"]);
    // The vector's key opening our envelope into the vector's payload tells a key schedule
    // fault from a payload layout fault when the envelope bytes differ.
    const ByteView sealed(*envelope);
    // The 69 header bytes go in as associated data, so this also fails if the header differs from
    // the one that was sealed.
    const auto payload = crypto::aead_decrypt(secret(v["aead_key"]), message::SEAL_NONCE, sealed.first(kHeaderSize),
                                              sealed.subspan(kHeaderSize));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(crypto::hex(*payload), v["payload"]);
  }
}

TEST(Unseal, AgreesWithTheVectors) {
  for (const auto& v : vectors::load("protocol-envelope.json", "open")) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const auto identities = chain(secret(v["recipient_master_seed"]), v["rotations"]);
    const auto opened = message::unseal(identities, hex(v["envelope"]), v["now"]);
    // An entry has either an error text or the expected contents. The loop goes on after a refusal
    // because there is no opened message to compare.
    if (v.contains("error")) {
      expect_refused(opened, v["error"]);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(crypto::hex(opened->sender), v["sender"]);
    EXPECT_EQ(crypto::hex(opened->body), v["body"]);
    EXPECT_EQ(opened->at, v["at"].get<uint64_t>());
  }
}

// A sender and a recipient account that has rotated, as the client holds it.
class SealedMail : public ::testing::Test {
 protected:
  // Members are set up in the order they are declared, so the master secret has to stand before
  // the chain made from it.
  const Secret32 master_ = crypto::random_secret();
  const std::vector<Identity> identities_ = chain(master_, 5);
  const Identity sender_ = Identity::from_seed(crypto::random_secret());

  Bytes seal_to(const Key32& recipient, ByteView body, uint64_t at = kNow, bool pad = false) {
    auto envelope = message::seal(sender_, recipient, body, at, pad);
    // A helper that returns a value can't use ASSERT, so a failed seal is recorded and empty bytes
    // are returned. The error is read only when the check fails.
    EXPECT_TRUE(envelope.has_value()) << envelope.error();
    return envelope.value_or(Bytes{});
  }
};

TEST_F(SealedMail, PaddingRoundsThePayloadToWholeKibibytes) {
  struct Case {
    const char* name;
    size_t body;
    bool pad;
    size_t envelope;
  };
  // An unpadded payload is the body plus 109 bytes, so an empty body gives 69 + 109 + 16 = 194.
  // With padding the payload is rounded up to a multiple of 1024: 915 + 109 is exactly 1024, and
  // one byte more takes 2048.
  const Case cases[] = {
      {"empty, unpadded", 0, false, 194},
      {"empty, padded", 0, true, 1109},
      {"915 bytes fill one block", 915, true, 69 + 1024 + 16},
      {"916 bytes spill into two", 916, true, 69 + 2048 + 16},
      {"1939 bytes fill two blocks", 1939, true, 69 + 2048 + 16},
      {"5000 bytes, unpadded", 5000, false, 194 + 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body(c.body);
    // The bytes run through all 256 values before they repeat, so a body cut at the wrong place or
    // mixed with padding would not compare equal.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    const Bytes envelope = seal_to(identities_[0].public_key(), body, kNow, c.pad);
    EXPECT_EQ(envelope.size(), c.envelope);
    const auto opened = message::unseal(identities_, envelope, kNow);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->body, body);
    EXPECT_EQ(opened->sender, sender_.public_key());
    EXPECT_EQ(opened->at, static_cast<uint64_t>(kNow));
  }
}

TEST_F(SealedMail, EveryIdentityOfTheChainOpensItsOwnMail) {
  const Bytes body = {'h', 'i'};
  for (size_t index = 0; index < identities_.size(); ++index) {
    const auto opened = message::unseal(identities_, seal_to(identities_[index].public_key(), body), kNow);
    ASSERT_TRUE(opened.has_value()) << "identity " << index << ": " << opened.error();
    EXPECT_EQ(opened->body, body);
  }
  // Mail to identity 0 still opens at the end of the chain.
  const Bytes to_first = seal_to(identities_[0].public_key(), body);
  // Rotating adds identities without dropping the old ones, so even an account at the limit can
  // read mail sent to its first key.
  EXPECT_TRUE(message::unseal(chain(master_, account::CHAIN_LIMIT), to_first, kNow).has_value());
  // A chain that has not reached an identity yet cannot open its mail.
  const Key32& last = identities_.back().public_key();
  // The envelope is refused by the recipient key in its header, before decryption, which is why
  // the text names that key.
  expect_refused(message::unseal(chain(master_, 0), seal_to(last, body), kNow), not_ours(last));
}

TEST_F(SealedMail, TwoSealsOfOneBodyDiffer) {
  const Bytes body(100, 'x');
  const Bytes first = seal_to(identities_[0].public_key(), body);
  const Bytes second = seal_to(identities_[0].public_key(), body);
  // The length depends only on the body and the padding, so equal sizes are expected even though
  // the bytes differ.
  ASSERT_EQ(first.size(), second.size());
  const auto part = [](const Bytes& envelope, size_t from, size_t to) {
    return Bytes(envelope.begin() + static_cast<std::ptrdiff_t>(from),
                 envelope.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // Bytes 37 to 68 hold the ephemeral key. A new one for each seal also gives a new encryption
  // key, which the fixed nonce relies on.
  EXPECT_NE(part(first, 37, 69), part(second, 37, 69));
  EXPECT_NE(part(first, 69, first.size()), part(second, 69, second.size()));
  EXPECT_NE(message::message_id(first), message::message_id(second));
}

TEST_F(SealedMail, AnyChangedOrMissingByteIsRefused) {
  const Bytes envelope = seal_to(identities_[0].public_key(), Bytes(30, 'b'));
  for (size_t offset = 0; offset < envelope.size(); ++offset) {
    SCOPED_TRACE("byte " + std::to_string(offset));
    Bytes changed = envelope;
    // Flipping the lowest bit always changes the byte, and it turns the version from 1 into 0, the
    // number expected below.
    changed[offset] ^= 0x01;
    std::string expected = "decryption failed: wrong key or corrupt envelope";
    if (offset < 4) {
      expected = "not a Vesk Mail envelope";
    } else if (offset == 4) {
      expected = "unsupported envelope version 0";
    } else if (offset < 37) {
      // The changed key is well formed but belongs to nobody here, so the message shows the
      // altered bytes and not the original recipient.
      expected = not_ours(ByteView(changed).subspan(5, 32));
    }
    expect_refused(message::unseal(identities_, changed, kNow), expected);
  }
  // 85 is the header plus the tag, 69 + 16, and the shortest length that can be decrypted at all.
  // Below that the length is reported, even when the magic itself is cut short; from 85 on the tag
  // no longer matches.
  for (size_t length = 0; length < envelope.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    expect_refused(message::unseal(identities_, ByteView(envelope).first(length), kNow),
                   length < 85 ? "envelope too short" : "decryption failed: wrong key or corrupt envelope");
  }
  Bytes longer = envelope;
  longer.push_back(0);
  expect_refused(message::unseal(identities_, longer, kNow), "decryption failed: wrong key or corrupt envelope");
}

TEST_F(SealedMail, OnlyPayloadsDatedPastOneDayAheadAreRefused) {
  struct Case {
    const char* name;
    uint64_t at;
    int64_t now;
    bool opens;
  };
  // Times are in seconds and the limit is one day, 86400, with the exact limit still allowed.
  // Adding a day to a clock near the top, or subtracting the most negative clock from 0, would
  // overflow a signed 64-bit number, so the rows at both ends catch a plain sum or difference.
  const Case cases[] = {
      {"exactly one day ahead", kNow + 86400, kNow, true},
      {"one second more", kNow + 86401, kNow, false},
      {"the opener's clock near the top: no overflow", static_cast<uint64_t>(kMaxTime), kMaxTime, true},
      {"largest signed time, one day ahead", static_cast<uint64_t>(kMaxTime), kMaxTime - 86400, true},
      {"largest signed time, a second past a day ahead", static_cast<uint64_t>(kMaxTime), kMaxTime - 86401, false},
      {"2^63 reads as the most negative time", uint64_t{1} << 63, kMinTime, true},
      {"the epoch seen from the most negative clock", 0, kMinTime, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = message::unseal(identities_, seal_to(identities_[0].public_key(), {}, c.at), c.now);
    if (c.opens) {
      ASSERT_TRUE(opened.has_value()) << opened.error();
      // The time is compared as signed for the date check but returned as the unsigned value that
      // was sealed, 2^63 included.
      EXPECT_EQ(opened->at, c.at);
    } else {
      expect_refused(opened, "payload is dated in the future");
    }
  }
}

TEST_F(SealedMail, RecipientKeysThatCannotBeAgreedWithAreRefused) {
  struct Case {
    const char* name;
    const char* key;
    const char* error;
  };
  // The refusals come from two steps. The first two keys fail when the point is decoded. The other
  // two decode but have small order: the private scalar is a multiple of 8, so a point of order 4
  // is taken to the neutral element and the shared secret is all zeros.
  const Case cases[] = {
      {"y = 2: no such point", "0200000000000000000000000000000000000000000000000000000000000000",
       "not a valid Ed25519 public key"},
      {"y = p: not canonical", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "not a valid Ed25519 public key"},
      {"the neutral point maps to u = 0", "0100000000000000000000000000000000000000000000000000000000000000",
       "rejected all-zero key agreement output"},
      {"y = 0: a point of order 4", "0000000000000000000000000000000000000000000000000000000000000000",
       "rejected all-zero key agreement output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sealed = message::seal(sender_, key(c.key), Bytes{'x'}, kNow, true);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_TRUE(sealed.error().is<errors::Other>());
    EXPECT_EQ(sealed.error().text(), c.error);
  }
}

// The key schedule written out again, so the payload checks behind the tag can be fed bytes
// that sealing never produces.
Secret32 raw_seal_key(const Key32& recipient, const Secret32& ephemeral_secret) {
  const Key32 ephemeral = crypto::x25519_public(ephemeral_secret);
  // The salt is the ephemeral public key followed by the recipient's Ed25519 key, in the same
  // order as in the header. It is not the converted X25519 form that the agreement uses.
  Bytes salt(ephemeral.begin(), ephemeral.end());
  append(salt, recipient);
  const auto shared = crypto::agree(ephemeral_secret, crypto::ed25519_to_x25519(recipient).value());
  return crypto::hkdf32(shared.value().view(), salt, as_bytes("raruzure/1 seal"));
}

Bytes seal_raw_payload(const Key32& recipient, ByteView payload, const Secret32& ephemeral_secret) {
  Bytes envelope = {'V', 'E', 'S', 'K', 1};
  append(envelope, recipient);
  append(envelope, crypto::x25519_public(ephemeral_secret));
  // The envelope holds exactly the header when it is passed as associated data; the ciphertext is
  // added only after encryption has returned.
  append(envelope,
         crypto::aead_encrypt(raw_seal_key(recipient, ephemeral_secret), message::SEAL_NONCE, envelope, payload));
  return envelope;
}

TEST_F(SealedMail, NeverCrashesOnRandomOrMutatedInput) {
  // Each refusal must carry one of these texts or start with one of the two prefixes below, so a
  // new error text in opening has to be added here.
  const std::set<std::string> known = {
      "envelope too short",
      "not a Vesk Mail envelope",
      "rejected all-zero key agreement output",
      "decryption failed: wrong key or corrupt envelope",
      "unsupported payload version",
      "payload body length exceeds the payload",
      "signature does not verify",
      "payload is dated in the future",
  };
  const auto expect_known = [&](const Result<message::Unsealed>& opened) {
    // Opening is allowed to succeed, since a random edit can write back the byte that was already
    // there.
    if (opened) return;
    const std::string text = opened.error().text();
    EXPECT_TRUE(known.contains(text) || text.starts_with("unsupported envelope version ") ||
                text.starts_with("addressed to "))
        << text;
  };
  // The seed repeats the edits, but the keys are new on each run, so the envelopes are not the
  // same bytes.
  std::mt19937 rng(7);
  const auto byte = [&] { return static_cast<uint8_t>(rng()); };
  const Key32& recipient = identities_[2].public_key();
  const Secret32 ephemeral = crypto::random_secret();
  auto genuine = message::detail::seal_with_ephemeral(sender_, recipient, Bytes(40, 'g'), kNow, false, ephemeral);
  ASSERT_TRUE(genuine.has_value());
  const ByteView whole(*genuine);
  const Bytes payload = crypto::aead_decrypt(raw_seal_key(recipient, ephemeral), message::SEAL_NONCE,
                                             whole.first(kHeaderSize), whole.subspan(kHeaderSize))
                            .value_or(Bytes{});
  // A failed decryption leaves the payload empty. Stopping here proves that the hand-written key
  // schedule matches the real one, and it keeps the remainders below from dividing by zero.
  ASSERT_EQ(payload.size(), 109u + 40u);

  for (int round = 0; round < 3000; ++round) {
    Bytes noise(rng() % 300);
    for (auto& b : noise) b = byte();
    if (round % 2 == 0 && noise.size() >= 69) {
      // Keep a well-formed header so the noise reaches the agreement and the tag.
      std::copy_n(genuine->begin(), 69, noise.begin());
    }
    expect_known(message::unseal(identities_, noise, kNow));

    Bytes envelope = *genuine;
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      envelope[rng() % envelope.size()] = byte();
    }
    // One round in four gets a new length, from empty up to 19 bytes longer than before; added
    // bytes are zero.
    envelope.resize(rng() % 4 == 0 ? rng() % (envelope.size() + 20) : envelope.size());
    expect_known(message::unseal(identities_, envelope, kNow));

    // Payloads behind a valid tag: changed bytes (the length field most of all), cut or grown.
    Bytes inner = payload;
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      // Half of the edits hit bytes 41 to 44, the length of the body, so that it often claims more
      // than the payload holds.
      inner[rng() % 2 == 0 ? 41 + rng() % 4 : rng() % inner.size()] = byte();
    }
    inner.resize(rng() % 3 == 0 ? rng() % (inner.size() + 40) : inner.size());
    expect_known(message::unseal(identities_, seal_raw_payload(recipient, inner, ephemeral), kNow));
  }
}

}  // namespace

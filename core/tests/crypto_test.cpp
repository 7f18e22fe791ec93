/*
 * Checks the hashes, key derivation, signatures, key agreement, encryption and text encodings
 * against published test vectors, and adds cases for refused lengths, malformed keys, small-order
 * points and tampering. Most tests load a JSON file, turn its hex into bytes, keys or secrets, and
 * compare results as lowercase hex. Operations that can refuse their input are checked for a value
 * before it is used, and several refusals are pinned to their exact text. The tests share no
 * fixture, but the last one depends on process state: its children must be forked before this
 * process draws its own table hash key.
 */
#include "crypto.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "account.hpp"
#include "vectors.hpp"

namespace {

using vectors::hex;
using vectors::key;

Secret32 secret(const std::string& hex_text) { return Secret32(hex(hex_text)); }

TEST(Sha256, HashesThePlainConcatenationOfItsParts) {
  const Key32 whole = crypto::sha256({as_bytes("abc")});
  EXPECT_EQ(crypto::hex(whole), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The parts are joined with no separator or length between them, so "a" + "bc" and "ab" + "c"
  // hash alike. A caller for whom the split matters has to encode it in the parts.
  EXPECT_EQ(crypto::sha256({as_bytes("a"), as_bytes(""), as_bytes("bc")}), whole);
}

TEST(HmacSha256, AgreesWithRfc4231) {
  for (const auto& v : vectors::load("rfc4231-hmac-sha256.json", "vectors")) {
    const std::string tag = crypto::hex(crypto::hmac_sha256(hex(v["key"]), hex(v["data"])));
    if (v.contains("hmac_sha256")) {
      EXPECT_EQ(tag, v["hmac_sha256"]) << v["name"];
    } else {
      // Some vectors publish only a shortened tag: 32 hex digits are its first 16 bytes.
      EXPECT_EQ(tag.substr(0, 32), v["hmac_sha256_truncated"]) << v["name"];
    }
  }
}

TEST(HkdfSha256, AgreesWithRfc5869) {
  for (const auto& v : vectors::load("rfc5869-hkdf-sha256.json", "vectors")) {
    const auto okm = crypto::hkdf_sha256(hex(v["ikm"]), hex(v["salt"]), hex(v["info"]), v["length"]);
    ASSERT_TRUE(okm.has_value()) << v["name"];
    EXPECT_EQ(crypto::hex(*okm), v["okm"]) << v["name"];
  }
}

TEST(HkdfSha256, EmptySaltEqualsThirtyTwoZeroBytes) {
  const Bytes ikm(22, 0x0b);
  // HMAC pads a short key with zeros to its 64-byte block, so no salt and 32 zero bytes become the
  // same key.
  const Bytes zeros(32, 0);
  EXPECT_EQ(*crypto::hkdf_sha256(ikm, {}, as_bytes("info"), 32),
            *crypto::hkdf_sha256(ikm, zeros, as_bytes("info"), 32));
}

// The block counter is one byte: 255 blocks of 32 bytes is all HKDF can give.
TEST(HkdfSha256, LengthsOutsideOneTo8160AreRefused) {
  const Bytes ikm(22, 0x0b);
  const auto longest = crypto::hkdf_sha256(ikm, {}, {}, 8160);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->size(), 8160u);
  // A length need not be a multiple of 32; the last block is cut to fit.
  EXPECT_EQ(crypto::hkdf_sha256(ikm, {}, {}, 1)->size(), 1u);
  // 0 and 8161 lie just outside the two ends, and 8161 would need a 256th block. The refusal must
  // name the length that was asked for.
  for (size_t length : {size_t{0}, size_t{8161}, size_t{100000}}) {
    const auto refused = crypto::hkdf_sha256(ikm, {}, {}, length);
    ASSERT_FALSE(refused.has_value()) << length;
    EXPECT_EQ(refused.error().text(), "HKDF-SHA256 gives 1 to 8160 bytes, not " + std::to_string(length));
  }
}

TEST(Ed25519, AgreesWithRfc8032) {
  for (const auto& v : vectors::load("rfc8032-ed25519.json", "vectors")) {
    const Identity identity = Identity::from_seed(secret(v["seed"]));
    EXPECT_EQ(crypto::hex(identity.public_key()), v["public_key"]) << v["name"];
    const Bytes message = hex(v["message"]);
    const Sig64 signature = identity.sign(message);
    EXPECT_EQ(crypto::hex(signature), v["signature"]) << v["name"];
    EXPECT_TRUE(account::verify_sig(identity.public_key(), signature, message)) << v["name"];
    Sig64 flipped = signature;
    // Byte 10 lies in the first half of the signature. One changed bit must make verification fail
    // while key and message stay the same.
    flipped[10] ^= 0x01;
    EXPECT_FALSE(account::verify_sig(identity.public_key(), flipped, message)) << v["name"];
  }
}

TEST(X25519, AgreesWithRfc7748) {
  const auto file = vectors::load("rfc7748-x25519.json");
  for (const auto& v : file["x25519"]) {
    auto shared = crypto::agree(secret(v["scalar"]), key(v["u_coordinate"]));
    ASSERT_TRUE(shared.has_value()) << v["name"];
    EXPECT_EQ(crypto::hex(shared->view()), v["output"]) << v["name"];
  }
  const auto& dh = file["diffie_hellman"];
  EXPECT_EQ(crypto::hex(crypto::x25519_public(secret(dh["alice_private"]))), dh["alice_public"]);
  EXPECT_EQ(crypto::hex(crypto::x25519_public(secret(dh["bob_private"]))), dh["bob_public"]);
  // One direction is enough here: alice_private with bob_public has to give the published secret,
  // and bob_private was already tied to bob_public above.
  auto shared = crypto::agree(secret(dh["alice_private"]), key(dh["bob_public"]));
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(crypto::hex(shared->view()), dh["shared_secret"]);
}

TEST(X25519, IteratesAsRfc7748Says) {
  const auto iterated = vectors::load("rfc7748-x25519.json")["iterated"];
  Secret32 k = secret(iterated["initial_k"]);
  Key32 u = key(iterated["initial_u"]);
  // Counts across all results, so each one continues from the last: with results at 1 and 1000
  // iterations the second needs only 999 more steps. The file must therefore list them in
  // ascending order.
  uint64_t done = 0;
  for (const auto& result : iterated["results"]) {
    // A result marked slow is skipped, and a missing mark counts as not slow.
    if (result.value("slow", false)) {
      continue;
    }
    for (; done < result["iterations"].get<uint64_t>(); ++done) {
      Secret32 next = *crypto::agree(k, u);
      // The order matters: u takes the old k before k takes the new output. The other way round,
      // both would hold the new value. The output waits in next because agree needs the old pair.
      u = to_array<32>(k.view());
      k = next;
    }
    EXPECT_EQ(crypto::hex(k.view()), result["k"]);
  }
}

TEST(Agree, RefusesSmallOrderPeers) {
  const Secret32 mine = crypto::random_secret();
  Key32 order_one{};
  order_one[0] = 1;
  // These are u = 0 and u = 1. With either, the output is all zeros whatever the secret, so a
  // random secret gives a repeatable test.
  for (const Key32& peer : {Key32{}, order_one}) {
    auto shared = crypto::agree(mine, peer);
    ASSERT_FALSE(shared.has_value());
    EXPECT_EQ(shared.error().text(), "rejected all-zero key agreement output");
  }
}

TEST(Ed25519ToX25519, MapsValidKeysToTheirMontgomeryU) {
  const auto file = vectors::load("ed25519-to-x25519.json");
  for (const auto& v : file["valid"]) {
    auto u = crypto::ed25519_to_x25519(hex(v["ed25519_public"]));
    ASSERT_TRUE(u.has_value()) << v["name"];
    EXPECT_EQ(crypto::hex(*u), v["x25519_public"]) << v["name"];
    // Where the vector also gives the converted secret, its public key must equal the converted
    // public key; otherwise the two halves of an identity would no longer belong together.
    if (v.contains("x25519_secret")) {
      EXPECT_EQ(crypto::hex(crypto::x25519_public(secret(v["x25519_secret"]))), v["x25519_public"]) << v["name"];
    }
  }
}

TEST(Ed25519ToX25519, RefusesWhatDoesNotDecodeToAPoint) {
  const auto file = vectors::load("ed25519-to-x25519.json");
  std::vector<Bytes> refused;
  // The second group holds encodings on which libraries differ; here they must be refused just
  // like the plainly invalid ones.
  for (const auto* group : {"invalid_encodings", "rfc8032_invalid_but_library_dependent"}) {
    for (const auto& v : file[group]) {
      refused.push_back(hex(v["bytes"]));
    }
  }
  // The function accepts bytes of any length, so one byte too few and one too many are tried as
  // well; they get the same error as a bad point.
  refused.push_back(Bytes(31, 0));
  refused.push_back(Bytes(33, 0));
  for (const Bytes& bytes : refused) {
    auto u = crypto::ed25519_to_x25519(bytes);
    ASSERT_FALSE(u.has_value()) << crypto::hex(bytes);
    EXPECT_EQ(u.error().text(), "not a valid Ed25519 public key");
  }
}

TEST(Ed25519ToX25519, SmallOrderPointsStillConvert) {
  // y = 1 (the identity) maps to u = 0, which agreement then refuses.
  Key32 identity_point{};
  // The encoding is little-endian, so a 1 in the first byte is y = 1. The map is u = (1 + y) / (1
  // - y), with division by zero giving 0: y = 1 gives 0, and y = 0 further down gives 1 / 1 = 1.
  identity_point[0] = 1;
  auto u = crypto::ed25519_to_x25519(identity_point);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(*u, Key32{});
  // Conversion does not judge the order of a point. The refusal comes from agree, so a converted
  // key must not be used for a shared secret by another route.
  EXPECT_FALSE(crypto::agree(crypto::random_secret(), *u).has_value());
  // y = 0 is a point of order 4 and maps to u = 1.
  auto order_four = crypto::ed25519_to_x25519(Key32{});
  ASSERT_TRUE(order_four.has_value());
  EXPECT_EQ(crypto::hex(*order_four), "01" + std::string(62, '0'));
}

TEST(ChaCha20Poly1305, AgreesWithRfc8439) {
  for (const auto& v : vectors::load("rfc8439-chacha20poly1305.json", "vectors")) {
    const Secret32 k = secret(v["key"]);
    const Bytes nonce_bytes = hex(v["nonce"]);
    ASSERT_EQ(nonce_bytes.size(), crypto::AEAD_NONCE_BYTES);
    const auto nonce = to_array<crypto::AEAD_NONCE_BYTES>(nonce_bytes);
    const Bytes sealed = crypto::aead_encrypt(k, nonce, hex(v["aad"]), hex(v["plaintext"]));
    // The sealed form is the ciphertext followed directly by the tag, in one buffer.
    EXPECT_EQ(crypto::hex(sealed), v["ciphertext"].get<std::string>() + v["tag"].get<std::string>());
    auto opened = crypto::aead_decrypt(k, nonce, hex(v["aad"]), sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, hex(v["plaintext"]));
    Bytes tampered = sealed;
    // The last byte belongs to the tag, so this leaves the ciphertext intact and tests the tag
    // comparison.
    tampered.back() ^= 1;
    EXPECT_FALSE(crypto::aead_decrypt(k, nonce, hex(v["aad"]), tampered).has_value());
    // Nothing sealed has changed here, only the associated data is left out; this proves something
    // because the vector's own associated data is not empty.
    EXPECT_FALSE(crypto::aead_decrypt(k, nonce, {}, sealed).has_value());
  }
}

TEST(Fingerprint, IsFiveGroupsOfFour) {
  EXPECT_EQ(crypto::fingerprint(Key32{}), "aaaa aaaa aaaa aaaa aaaa");
  for (const auto& seed : vectors::load("protocol-identity.json", "seeds")) {
    for (const auto& identity : seed["identities"]) {
      EXPECT_EQ(crypto::fingerprint(key(identity["public_key"])), identity["fingerprint"]);
    }
  }
}

TEST(HexAndBase64, AgreeWithRfc4648) {
  for (const auto& v : vectors::load("rfc4648-base64-base16.json", "vectors")) {
    const Bytes input = hex(v["input_hex"]);
    EXPECT_EQ(crypto::b64(input), v["rfc_base64"]);
    EXPECT_EQ(crypto::unb64(v["rfc_base64"].get<std::string>()), input);
    EXPECT_EQ(crypto::hex(input), v["lowercase_hex"]);
  }
  // Decoding is strict: "!" is outside the alphabet, "Zg" lacks the padding of "Zg==", "abc" has
  // an odd number of digits and "zz" has none that are hex.
  EXPECT_FALSE(crypto::unb64("Zm9v!").has_value());
  EXPECT_FALSE(crypto::unb64("Zg").has_value());
  EXPECT_FALSE(crypto::unhex("abc").has_value());
  EXPECT_FALSE(crypto::unhex("zz").has_value());
}

// The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
TEST(ShortHash, AgreesWithTheSipHashReference) {
  crypto::ShortHashKey key{};
  std::string message;
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(i);
  }
  // The message is built byte by byte because its first byte is zero, which would end an ordinary
  // string literal at once.
  for (char c = 0; c < 15; ++c) {
    message.push_back(c);
  }
  EXPECT_EQ(crypto::short_hash(key, message), 0xa129ca6149be45e5u);
  crypto::ShortHashKey other = key;
  // One changed key bit must change the hash, or the key would give a table no protection from
  // chosen words.
  other[0] ^= 1;
  EXPECT_NE(crypto::short_hash(other, message), crypto::short_hash(key, message));
}

// Each process draws its own key, so words chosen to collide on one machine collide nowhere
// else; within a process the key stays, as a table needs.
TEST(ShortHash, TableHashIsKeyedAfreshInEveryProcess) {
  // A child of fork starts with a copy of this process's memory, so a key already drawn here would
  // reach both children and they would report the same one.
  const auto drawn_by_a_new_process = [] {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
      const crypto::ShortHashKey& key = crypto::process_hash_key();
      const bool written = write(ends[1], key.data(), key.size()) == static_cast<ssize_t>(key.size());
      // _exit ends the child at once. Returning would let it carry on with the test run as a
      // second copy and flush output buffers it inherited.
      _exit(written ? 0 : 1);
    }
    // The parent must drop its own write end: if the child died before writing, the read below
    // would otherwise wait forever instead of seeing the end of the pipe.
    close(ends[1]);
    crypto::ShortHashKey key{};
    EXPECT_EQ(read(ends[0], key.data(), key.size()), static_cast<ssize_t>(key.size()));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return key;
  };
  const crypto::ShortHashKey first = drawn_by_a_new_process();
  const crypto::ShortHashKey second = drawn_by_a_new_process();
  EXPECT_NE(first, second);
  // The same address twice means that one stored key is handed out, not a fresh draw on each call.
  // This process first asks for it here, after both children are done.
  EXPECT_EQ(&crypto::process_hash_key(), &crypto::process_hash_key());
  EXPECT_EQ(crypto::TextHash{}("word"), crypto::short_hash(crypto::process_hash_key(), "word"));
}

}  // namespace

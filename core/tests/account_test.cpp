/*
 * Checks identity derivation, contact tokens, rotation certificates and signature checks in two
 * ways. Recorded vectors from protocol-identity.json pin the exact bytes, while freshly drawn
 * master seeds check relations that must hold for any seed, such as tokens that survive rotation.
 * The limit of 16 rotations recurs throughout: indices 0 to 16 are valid, which makes 17
 * identities, and 17 is the first index refused. Each test builds its own accounts, so none
 * depends on another having run.
 */
#include "account.hpp"

#include <gtest/gtest.h>

#include <random>

#include "crypto.hpp"
#include "vectors.hpp"

namespace {

using vectors::hex;
using vectors::key;

// Vector files hold seeds as hex text; this turns one into the secret type the account code takes.
Secret32 seed_of(const nlohmann::json& text) { return Secret32(hex(text)); }

TEST(Identity, ChainsAgreeWithTheVectors) {
  for (const auto& s : vectors::load("protocol-identity.json", "seeds")) {
    const Secret32 master = seed_of(s["master_seed"]);
    for (const auto& v : s["identities"]) {
      // The chain is followed step by step, from master seed to identity seed to keys, so the
      // first mismatch reported shows which step went wrong.
      const Secret32 identity_seed = account::identity_seed(master, v["index"]);
      EXPECT_EQ(crypto::hex(identity_seed.view()), v["identity_seed"]);
      const Identity identity = Identity::from_seed(identity_seed);
      EXPECT_EQ(crypto::hex(identity.public_key()), v["public_key"]);
      EXPECT_EQ(crypto::b32(identity.public_key()), v["public_key_b32"]);
      EXPECT_EQ(crypto::hex(identity.agree_secret.view()), v["agree_secret"]);
      EXPECT_EQ(crypto::hex(crypto::x25519_public(identity.agree_secret)), v["x25519_public"]);
      // Sealing converts the Ed25519 key; it must land on the identity's own X25519 key.
      EXPECT_EQ(crypto::hex(*crypto::ed25519_to_x25519(identity.public_key())), v["x25519_public"]);
    }
    EXPECT_EQ(crypto::hex(account::accept_key(master).view()), s["accept_key"]);
    auto account = Account::create(master, 2);
    ASSERT_TRUE(account.has_value());
    // Tokens are compared on an account with two rotations behind it; that the count does not
    // matter is tested separately below.
    for (const auto& t : s["tokens"]) {
      EXPECT_EQ(crypto::hex(account->token_for(key(t["contact_key"]))), t["token"]);
    }
  }
}

TEST(Account, HoldsOneIdentityPerIndexUpToTheLimit) {
  const auto file = vectors::load("protocol-identity.json");
  for (const auto& v : file["account_new"]) {
    // The vectors cover both outcomes: an entry with "error" must be refused with that exact text,
    // any other must give the listed identities and current key.
    auto account = Account::create(seed_of(v["master_seed"]), v["rotations"]);
    if (v.contains("error")) {
      ASSERT_FALSE(account.has_value());
      EXPECT_TRUE(account.error().is<errors::RotationLimit>());
      EXPECT_EQ(account.error().text(), v["error"]);
    } else {
      ASSERT_TRUE(account.has_value());
      EXPECT_EQ(account->identities().size(), v["identities"].get<size_t>());
      EXPECT_EQ(crypto::hex(account->me().public_key()), v["me"]);
    }
  }
  const Secret32 master = crypto::random_secret();
  auto fresh = Account::create(master, 0);
  ASSERT_TRUE(fresh.has_value());
  ASSERT_EQ(fresh->identities().size(), 1u);
  EXPECT_EQ(fresh->me().public_key(), Identity::from_seed(account::identity_seed(master, 0)).public_key());
  // 16 rotations are the most allowed and leave 17 identities, the original at index 0 included.
  // Hence the loop runs up to and including 16, and expects each identity at the position of its
  // index.
  auto full = Account::create(master, 16);
  ASSERT_TRUE(full.has_value());
  for (uint32_t i = 0; i <= 16; ++i) {
    EXPECT_EQ(full->identities()[i].public_key(), Identity::from_seed(account::identity_seed(master, i)).public_key());
  }
  // The loop above would also pass if the derivation ignored the index, since both sides would
  // then agree; two differing keys rule that out.
  EXPECT_NE(full->identities()[0].public_key(), full->identities()[1].public_key());
}

TEST(Account, TokensDoNotChangeWithRotation) {
  const Secret32 master = crypto::random_secret();
  const Key32 contact = Identity::from_seed(crypto::random_secret()).public_key();
  // The two accounts share a master seed but stand at different rotations, so equal tokens mean
  // the current identity key plays no part in them.
  EXPECT_EQ(Account::create(master, 0)->token_for(contact), Account::create(master, 5)->token_for(contact));
}

TEST(FindRotationIndex, SearchesIndicesZeroToSixteen) {
  for (const auto& v : vectors::load("protocol-identity.json", "find_rotation_index")) {
    const auto found = account::find_rotation_index(seed_of(v["master_seed"]), key(v["key"]));
    // A null index marks a key the search must not find.
    if (v["index"].is_null()) {
      EXPECT_FALSE(found.has_value()) << v["key"];
    } else {
      EXPECT_EQ(found, v["index"].get<uint32_t>()) << v["key"];
    }
  }
  const Secret32 master = crypto::random_secret();
  const auto key_at = [&](uint32_t i) { return Identity::from_seed(account::identity_seed(master, i)).public_key(); };
  // Both ends of the range are found. Index 17 still has a derivable key, so a search running one
  // step too far would return it instead of nothing.
  EXPECT_EQ(account::find_rotation_index(master, key_at(0)), 0u);
  EXPECT_EQ(account::find_rotation_index(master, key_at(16)), 16u);
  EXPECT_EQ(account::find_rotation_index(master, key_at(17)), std::nullopt);
}

TEST(RotationCert, AgreesWithTheVectorAndRefusesOtherNames) {
  const auto v = vectors::load("protocol-identity.json")["rotation"];
  const Secret32 master = seed_of(v["master_seed"]);
  const Identity old = Identity::from_seed(account::identity_seed(master, v["old_index"]));
  const Identity next = Identity::from_seed(account::identity_seed(master, v["new_index"]));
  const std::string user = v["user"];
  const uint64_t at = v["at"];
  const Bytes message = account::rotate_message(user, old.public_key(), next.public_key(), at);
  EXPECT_EQ(crypto::hex(message), v["rotate_message"]);
  // Everything but the user name takes 89 bytes, so a five-letter name makes a message of 94.
  EXPECT_EQ(message.size(), 89 + user.size());
  const RotationCert cert = RotationCert::build(old, next, user, at);
  const auto encoded = cert.encode();
  EXPECT_EQ(crypto::hex(encoded), v["certificate"]);
  for (const auto& name : v["verifies_for"]) {
    EXPECT_TRUE(RotationCert::verify(encoded, name.get<std::string>()));
  }
  for (const auto& name : v["fails_for"]) {
    EXPECT_FALSE(RotationCert::verify(encoded, name.get<std::string>())) << name;
  }
  // Flips one bit in each byte in turn, starting from a fresh copy so that a single byte differs.
  // Every position must matter to verify(); a field left out of the check would show up here as
  // its offset.
  for (size_t offset = 0; offset < RotationCert::SIZE; ++offset) {
    auto changed = encoded;
    changed[offset] ^= 0x01;
    EXPECT_FALSE(RotationCert::verify(changed, user)) << "byte " << offset;
  }
  // The full encoding verified above, so this prefix fails for its length alone.
  EXPECT_FALSE(RotationCert::verify(ByteView(encoded).first(199), user));
}

TEST(RotationCert, AccountRefusesToRotatePastTheLimit) {
  const Secret32 master = crypto::random_secret();
  // At 3 rotations the certificate must lead from the current key to the one an account at 4 would
  // use. At 16 the next index would be 17, which is refused with an error rather than a
  // certificate.
  auto account = Account::create(master, 3);
  auto cert = account->rotation_cert("alice", 1700000000);
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->old, account->me().public_key());
  EXPECT_EQ(cert->new_, Account::create(master, 4)->me().public_key());
  EXPECT_TRUE(cert->verify("alice"));

  auto full = Account::create(master, 16);
  auto refused = full->rotation_cert("alice", 1700000000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "rotation index 17 exceeds the chain limit of 16");
}

TEST(VerifySig, IsStrictAndNeverFails) {
  for (const auto& v : vectors::load("protocol-identity.json", "verify_sig")) {
    EXPECT_EQ(account::verify_sig(hex(v["key"]), hex(v["signature"]), hex(v["message"])), v["valid"].get<bool>())
        << v["name"];
  }
}

TEST(VerifySig, AnyBytesGiveTrueOrFalse) {
  // A fixed seed, so the byte strings repeat from run to run; only the identity is new each time.
  std::mt19937 rng(3);
  const Identity identity = Identity::from_seed(crypto::random_secret());
  const Bytes message = {1, 2, 3};
  const Sig64 good = identity.sign(message);
  for (int round = 0; round < 3000; ++round) {
    // Two thirds of the keys have the proper 32 bytes, so that random content gets past a length
    // check. The others have 0 to 39, which includes empty input. Signatures and certificates are
    // mixed in the same way.
    Bytes key_bytes(rng() % 3 == 0 ? rng() % 40 : 32);
    Bytes sig(rng() % 3 == 0 ? rng() % 80 : 64);
    for (auto& b : key_bytes) b = static_cast<uint8_t>(rng());
    for (auto& b : sig) b = static_cast<uint8_t>(rng());
    EXPECT_FALSE(account::verify_sig(key_bytes, sig, message));
    Bytes cert(rng() % 2 == 0 ? RotationCert::SIZE : rng() % 300);
    for (auto& b : cert) b = static_cast<uint8_t>(rng());
    EXPECT_FALSE(RotationCert::verify(cert, "alice"));
  }
  // A valid signature must still pass, or a verify_sig that returned false for everything would
  // satisfy the loop.
  EXPECT_TRUE(account::verify_sig(identity.public_key(), good, message));
}

}  // namespace

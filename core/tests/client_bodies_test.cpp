/*
 * Checks the bytes the client sends and how it reads answers, without a server or a store. Request
 * bodies are built from the inputs in a shared vector file and compared as hex, with identities
 * derived from a master seed and an index. Answers from the same file are parsed and compared
 * field by field, including the exact error texts for malformed ones. The last two groups use
 * cases written here, for the repair of ill-formed UTF-8 and for following a chain of rotation
 * certificates from a known key to an offered one.
 */
#include <gtest/gtest.h>

#include "client.hpp"
#include "crypto.hpp"
#include "message.hpp"
#include "vectors.hpp"

namespace {

using vectors::hex;
using vectors::key;

// Derives the key pair from the vector's master seed and a rotation index. The index field can be
// named because rotation vectors carry two, old_index and new_index.
Identity identity_of(const nlohmann::json& v, const char* index = "index") {
  return Identity::from_seed(account::identity_seed(Secret32(hex(v["master_seed"])), v[index]));
}

// A vector with an "error" field must fail with exactly that text; any other must give its "body".
// ASSERT leaves only this helper, so after a failure the caller's loop still goes on to the next
// vector.
template <class T>
void expect_body(const nlohmann::json& v, const Result<T>& body) {
  if (v.contains("error")) {
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().text(), v["error"]);
  } else {
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(crypto::hex(*body), v["body"]);
  }
}

TEST(RequestBodies, AuthenticateAgreesWithTheVectors) {
  for (const auto& v : vectors::load("protocol-requests.json", "authenticate")) {
    TokenSet tokens{v["sync"].get<bool>(), {}};
    for (const auto& token : v["tokens"]) {
      tokens.tokens.push_back(key(token));
    }
    expect_body(v, client::authenticate_body(v["user"].get<std::string>(), identity_of(v), key(v["handshake_hash"]),
                                             tokens));
  }
}

TEST(RequestBodies, ResolveRegisterAndRotateAgreeWithTheVectors) {
  const auto file = vectors::load("protocol-requests.json");
  for (const auto& v : file["resolve"]) {
    expect_body(v, client::resolve_body(v["user"].get<std::string>()));
  }
  for (const auto& v : file["register"]) {
    // A null invite in the vector stands for registering without one, which the client expresses
    // as an empty string.
    const std::string invite = v["invite"].is_null() ? "" : v["invite"].get<std::string>();
    expect_body(v, client::registration_body(key(v["server_static"]), v["user"].get<std::string>(), identity_of(v),
                                             invite, nullptr));
  }
  for (const auto& v : file["rotate"]) {
    const Identity old = identity_of(v, "old_index");
    const Identity next = identity_of(v, "new_index");
    const RotationCert cert = RotationCert::build(old, next, v["user"].get<std::string>(), v["at"]);
    EXPECT_EQ(crypto::hex(cert.encode()), v["certificate"]);
    // A rotation is a registration of the next key with a certificate attached, so both go through
    // the same builder. The null pointer in the loop above marks a plain registration.
    auto body = client::registration_body(key(v["server_static"]), v["user"].get<std::string>(), next, "", &cert);
    expect_body(v, body);
    if (body) {
      // Everything but the user name has a fixed size, so "alice" gives 5 + 299 = 304 bytes.
      EXPECT_EQ(body->size(), v["user"].get<std::string>().size() + 299);
    }
  }
}

TEST(RequestBodies, DeliverFetchAndDeleteAgreeWithTheVectors) {
  const auto file = vectors::load("protocol-requests.json");
  for (const auto& v : file["deliver"]) {
    const Bytes envelope = hex(v["envelope"]);
    const Key32 id = message::message_id(envelope);
    EXPECT_EQ(crypto::hex(id), v["message_id"]);
    // Stays empty when the vector has no token, and deliver_body then builds the form without a
    // MAC. With a token, the MAC covers the message id and not the envelope itself.
    std::optional<Key32> mac;
    if (!v["token"].is_null()) {
      mac = client::delivery_mac(key(v["token"]), id);
      EXPECT_EQ(crypto::hex(*mac), v["mac"]);
    }
    EXPECT_EQ(crypto::hex(client::deliver_body(mac, envelope)), v["body"]);
  }
  for (const auto& v : file["fetch"]) {
    EXPECT_EQ(crypto::hex(client::fetch_body(Cursor{v["after_time"].get<int64_t>(), key(v["after_id"])})), v["body"]);
  }
  for (const auto& v : file["delete"]) {
    std::vector<Key32> ids;
    for (const auto& id : v["ids"]) {
      ids.push_back(key(id));
    }
    EXPECT_EQ(crypto::hex(client::delete_body(ids)), v["body"]);
  }
}

TEST(ResponseReaders, ResolveAnswersAgreeWithTheVectors) {
  for (const auto& v : vectors::load("protocol-requests.json", "resolve_responses")) {
    auto resolved = client::parse_resolved(hex(v["payload"]));
    if (v.contains("error")) {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().text(), v["error"]);
      continue;
    }
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(crypto::hex(resolved->key), v["key"]);
    ASSERT_EQ(resolved->certificates.size(), v["certificates"].size());
    for (size_t i = 0; i < resolved->certificates.size(); ++i) {
      EXPECT_EQ(crypto::hex(resolved->certificates[i].encode()), v["certificates"][i]);
    }
  }
}

TEST(ResponseReaders, FetchBatchesAgreeWithTheVectors) {
  for (const auto& v : vectors::load("protocol-requests.json", "fetch_responses")) {
    auto batch = client::read_fetch_batch(hex(v["payload"]));
    // Reading can fail in two ways: no batch at all, or a batch that carries an error beside the
    // entries read before it. Both are folded into one optional so that the vectors need a single
    // "error" field.
    const std::optional<Error> error = batch ? batch->error : std::optional<Error>(batch.error());
    if (v.contains("error")) {
      ASSERT_TRUE(error.has_value()) << v["payload"];
      EXPECT_EQ(error->text(), v["error"]);
      if (batch) {
        // Entries before a short one are kept for the client to handle; bytes after the
        // last entry leave every entry read.
        const bool trailing = error->text() == "trailing bytes in response";
        // Both directions are checked. If 3 entries are announced and the third is cut short, 2
        // are kept and the sizes differ; with trailing bytes all 3 were read and the sizes agree.
        EXPECT_EQ(batch->entries.size() == batch->count, trailing) << v["payload"];
      }
      continue;
    }
    ASSERT_FALSE(error.has_value()) << *error;
    const auto& entries = batch->entries;
    ASSERT_EQ(entries.size(), v["entries"].size());
    ASSERT_EQ(batch->count, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& expected = v["entries"][i];
      EXPECT_EQ(crypto::hex(entries[i].id), expected["id"]);
      EXPECT_EQ(entries[i].time, expected["time"].get<uint64_t>());
      EXPECT_EQ(entries[i].tier, expected["tier"].get<int>());
      EXPECT_EQ(crypto::hex(entries[i].envelope), expected["envelope"]);
    }
  }
}

TEST(ResponseReaders, NumbersAreTheFirstTwoBytes) {
  for (const auto& v : vectors::load("protocol-requests.json", "numbers")) {
    EXPECT_EQ(client::number_of(hex(v["payload"])), v["number"].get<uint16_t>()) << v["payload"];
  }
}

// One U+FFFD replaces the longest run that could still have begun a valid character. E2 80 before
// "z" is such a run and gives one mark. ED cannot be followed by A0, so ED A0 80 falls apart into
// three, and F4 90 80 80 into four for the same reason.
TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // A hex escape takes in every hex digit after it. "\x80z" works because z is not one; a case
  // with a letter from a to f there needs the literal split.
  const std::vector<Case> cases = {
      {"valid", "h\xC3\xA9 \xE2\x80\xA6", "h\xC3\xA9 \xE2\x80\xA6"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated three-byte sequence", "a\xE2\x80z", "a\xEF\xBF\xBDz"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut at the end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::lossy_utf8(as_bytes(c.bytes)), c.text) << c.name;
  }
}

// Certificates of one seed's chain, index i to i + 1, for the user "alice".
std::vector<RotationCert> chain(const Secret32& seed, uint32_t from, uint32_t to) {
  std::vector<RotationCert> out;
  // The end is exclusive: from 0 to 3 gives the three certificates 0 to 1, 1 to 2 and 2 to 3. Each
  // one is dated a second after the one before.
  for (uint32_t i = from; i < to; ++i) {
    out.push_back(RotationCert::build(Identity::from_seed(account::identity_seed(seed, i)),
                                      Identity::from_seed(account::identity_seed(seed, i + 1)), "alice", 1700000000 + i));
  }
  return out;
}

TEST(WalkChain, FollowsCertificatesFromTheKnownKeyToTheOfferedOne) {
  const Secret32 seed = crypto::random_secret();
  const auto key_at = [&](uint32_t i) { return Identity::from_seed(account::identity_seed(seed, i)).public_key(); };
  const auto other = Identity::from_seed(crypto::random_secret()).public_key();
  auto broken = chain(seed, 0, 3);
  // The replacement is a genuine certificate from an unrelated seed, so what breaks is the link
  // between neighbours, not a signature.
  broken[1] = chain(crypto::random_secret(), 1, 2)[0];
  auto forged = chain(seed, 0, 2);
  // Changing the time after signing invalidates the signature while the keys still link up, so
  // only verification can catch it.
  forged[1].at += 1;
  std::vector<RotationCert> seventeen = chain(seed, 0, 16);
  // A second copy of the first certificate brings the list to 17, one more than the sixteen
  // accepted below.
  seventeen.insert(seventeen.begin(), chain(seed, 0, 1)[0]);

  struct Case {
    const char* name;
    Key32 known;
    Key32 offered;
    std::vector<RotationCert> certificates;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"same key needs no chain", key_at(0), key_at(0), {}, true},
      {"one rotation", key_at(0), key_at(1), chain(seed, 0, 1), true},
      {"three rotations", key_at(0), key_at(3), chain(seed, 0, 3), true},
      {"starts at a later certificate", key_at(2), key_at(4), chain(seed, 0, 4), true},
      {"sixteen certificates", key_at(0), key_at(16), chain(seed, 0, 16), true},
      {"empty list", key_at(0), key_at(1), {}, false},
      {"seventeen certificates", key_at(0), key_at(16), seventeen, false},
      {"no certificate starts at the known key", other, key_at(2), chain(seed, 0, 2), false},
      {"broken link", key_at(0), key_at(3), broken, false},
      {"a certificate that does not verify", key_at(0), key_at(2), forged, false},
      {"last key differs from the offered one", key_at(0), other, chain(seed, 0, 2), false},
      {"chain stops short", key_at(0), key_at(3), chain(seed, 0, 2), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::walk_chain("alice", c.known, c.offered, c.certificates), c.accepted) << c.name;
  }
  // The same single certificate is accepted for alice above. It was built for her name, so it must
  // not vouch for a key of bob's.
  EXPECT_FALSE(client::walk_chain("bob", key_at(0), key_at(1), chain(seed, 0, 1)));
}

}  // namespace

/*
 * Rebuilds each request body from the fields of a shared vector and compares it in hex with the
 * expected one. Keys are derived from the vector's master seed and index, so even the signatures
 * have to match byte for byte.
 */
#include "bodies.hpp"

#include <gtest/gtest.h>

#include "crypto.hpp"
#include "vectors.hpp"

namespace {

using vectors::hex;
using vectors::key;

Secret32 seed(const nlohmann::json& text) { return Secret32(hex(text)); }

// `index` names the JSON field that holds the number, which lets a rotation derive two identities
// from one vector.
Identity identity(const nlohmann::json& v, const char* index) {
  return bodies::identity(seed(v["master_seed"]), v[index]);
}

// The tests build every request by hand; these pin the builders to the shared vectors.
TEST(Bodies, AgreeWithTheVectors) {
  const auto file = vectors::load("protocol-requests.json");
  for (const auto& v : file["authenticate"]) {
    // The builders return plain bytes and cannot refuse anything, so vectors that expect an error
    // are passed over.
    if (v.contains("error")) {
      continue;
    }
    std::vector<Key32> tokens;
    for (const auto& token : v["tokens"]) {
      tokens.push_back(key(token));
    }
    EXPECT_EQ(crypto::hex(bodies::authenticate(v["user"].get<std::string>(), identity(v, "index"),
                                               key(v["handshake_hash"]), v["sync"], tokens)),
              v["body"]);
  }
  for (const auto& v : file["resolve"]) {
    if (!v.contains("error")) {
      EXPECT_EQ(crypto::hex(bodies::resolve(v["user"].get<std::string>())), v["body"]);
    }
  }
  for (const auto& v : file["deliver"]) {
    // A null token must become nullopt, which makes the builder write a lone 0 in place of the
    // MAC.
    const auto token = v["token"].is_null() ? std::nullopt : std::optional<Key32>(key(v["token"]));
    EXPECT_EQ(crypto::hex(bodies::deliver(token, hex(v["envelope"]))), v["body"]);
  }
  for (const auto& v : file["fetch"]) {
    EXPECT_EQ(crypto::hex(bodies::fetch(v["after_time"], key(v["after_id"]))), v["body"]);
  }
  for (const auto& v : file["delete"]) {
    std::vector<Key32> ids;
    for (const auto& id : v["ids"]) {
      ids.push_back(key(id));
    }
    EXPECT_EQ(crypto::hex(bodies::remove(ids)), v["body"]);
  }
  for (const auto& v : file["register"]) {
    if (!v.contains("error")) {
      // The builder has no form for a missing invite; null is sent as a zero length.
      const std::string invite = v["invite"].is_null() ? "" : v["invite"].get<std::string>();
      EXPECT_EQ(crypto::hex(
                    bodies::enrol(v["user"].get<std::string>(), identity(v, "index"), key(v["server_static"]), invite)),
                v["body"]);
    }
  }
  for (const auto& v : file["rotate"]) {
    const std::string user = v["user"];
    const Identity next = identity(v, "new_index");
    const RotationCert cert = RotationCert::build(identity(v, "old_index"), next, user, v["at"]);
    // Checked apart from the body, so a failure shows whether the certificate or the bytes around
    // it differ.
    EXPECT_EQ(crypto::hex(cert.encode()), v["certificate"]);
    EXPECT_EQ(crypto::hex(bodies::rotate(user, next, key(v["server_static"]), cert)), v["body"]);
  }
}

}  // namespace

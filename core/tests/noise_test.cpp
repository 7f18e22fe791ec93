/*
 * Runs both sides of the two-message Noise NX handshake against each other and against published
 * vectors. The initiator writes first; the responder reads that message and answers with its own,
 * which carries its static key. Only then are both finished and can be split into a sending and a
 * receiving cipher. Each side mixes what it sends and receives into a running hash, so the calls
 * must follow this order on both sides, and any difference shows up as a failed decryption.
 */
#include "noise.hpp"

#include <gtest/gtest.h>

#include "crypto.hpp"
#include "vectors.hpp"

namespace {

using vectors::hex;

Secret32 secret(const nlohmann::json& text) { return Secret32(hex(text)); }

TEST(NoiseNx, ReplaysThePublishedVectorsOnBothSides) {
  const auto file = vectors::load("noise-nx-25519-chachapoly-sha256.json");
  // The derived entries are matched to the vectors by index, so both lists must keep the same
  // order and length.
  const auto& derived = file["derived"]["entries"];
  for (size_t i = 0; i < file["vectors"].size(); ++i) {
    const auto& v = file["vectors"][i];
    auto initiator = noise::HandshakeState::initiator(hex(v["init_prologue"]));
    auto responder = noise::HandshakeState::responder(hex(v["resp_prologue"]), secret(v["resp_static"]));
    // The ephemeral keys have to be fixed before the first message is written, or random ones are
    // used and the ciphertexts can't match.
    initiator.fix_ephemeral_for_test(secret(v["init_ephemeral"]));
    responder.fix_ephemeral_for_test(secret(v["resp_ephemeral"]));
    const auto& messages = v["messages"];

    auto first = initiator.write_message(hex(messages[0]["payload"]));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(crypto::hex(*first), messages[0]["ciphertext"]) << i;
    EXPECT_EQ(responder.read_message(*first), hex(messages[0]["payload"]));

    auto second = responder.write_message(hex(messages[1]["payload"]));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(crypto::hex(*second), messages[1]["ciphertext"]) << i;
    EXPECT_EQ(initiator.read_message(*second), hex(messages[1]["payload"]));

    ASSERT_TRUE(initiator.finished() && responder.finished());
    ASSERT_TRUE(initiator.remote_static().has_value());
    EXPECT_EQ(crypto::hex(*initiator.remote_static()), derived[i]["resp_static_public"]);
    EXPECT_EQ(crypto::hex(initiator.handshake_hash()), derived[i]["handshake_hash_recomputed"]);
    EXPECT_EQ(initiator.handshake_hash(), responder.handshake_hash());
    // Some vectors carry no published hash. For those, only the recomputed value and the agreement
    // of both sides are checked.
    if (v.contains("handshake_hash")) {
      EXPECT_EQ(crypto::hex(initiator.handshake_hash()), v["handshake_hash"]);
    }

    auto initiator_transport = initiator.split();
    auto responder_transport = responder.split();
    ASSERT_TRUE(initiator_transport && responder_transport);
    // Messages 0 and 1 were the handshake. Each cipher counts its messages to form the nonce, so
    // they have to be replayed in order and with none left out.
    for (size_t m = 2; m < messages.size(); ++m) {
      // Transport messages alternate, the initiator first.
      const bool from_initiator = m % 2 == 0;
      // What one side sends with, the other receives with, so each direction has its own pair of
      // ciphers.
      auto& sender = from_initiator ? initiator_transport->send : responder_transport->send;
      auto& receiver = from_initiator ? responder_transport->receive : initiator_transport->receive;
      auto sealed = sender.encrypt_with_ad({}, hex(messages[m]["payload"]));
      ASSERT_TRUE(sealed.has_value());
      EXPECT_EQ(crypto::hex(*sealed), messages[m]["ciphertext"]) << i << "/" << m;
      EXPECT_EQ(receiver.decrypt_with_ad({}, *sealed), hex(messages[m]["payload"]));
    }
  }
}

TEST(NoiseNx, RefusesTamperingAndMessagesOutOfTurn) {
  const Secret32 server_static = crypto::random_secret();
  const Bytes prologue = {'r'};
  auto initiator = noise::HandshakeState::initiator(prologue);
  auto responder = noise::HandshakeState::responder(prologue, server_static);
  // The responder may not speak first. The refusal must leave its state alone, since the same
  // object reads the genuine message below.
  EXPECT_FALSE(responder.write_message({}).has_value());
  auto first = initiator.write_message({});
  ASSERT_TRUE(first.has_value());
  // The first message begins with a 32-byte key, so 31 bytes can't hold one. This failed read must
  // not use up the responder's turn either.
  EXPECT_FALSE(responder.read_message(ByteView(*first).first(31)).has_value());
  ASSERT_TRUE(responder.read_message(*first).has_value());
  auto second = responder.write_message({});
  ASSERT_TRUE(second.has_value());
  Bytes tampered = *second;
  // The answer starts with 32 bytes of ephemeral key in the clear, so byte 40 lies in the
  // encrypted static key and the flip breaks its tag.
  tampered[40] ^= 1;
  auto refused = initiator.read_message(tampered);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<errors::Noise>());
  EXPECT_FALSE(initiator.finished());
  // A failed read must not yield transport keys, so splitting is refused as well.
  EXPECT_FALSE(initiator.split().has_value());
}

TEST(NoiseNx, DifferentProloguesDoNotAgree) {
  auto initiator = noise::HandshakeState::initiator(as_bytes("raruzure/1"));
  auto responder = noise::HandshakeState::responder(as_bytes("raruzure/2"), crypto::random_secret());
  auto first = initiator.write_message({});
  // The prologue is mixed into the hash but never sent. The first message has nothing encrypted in
  // it, so the mismatch stays unnoticed until the initiator checks the first tag in the answer.
  ASSERT_TRUE(responder.read_message(*first).has_value());
  auto second = responder.write_message({});
  EXPECT_FALSE(initiator.read_message(*second).has_value());
}

}  // namespace

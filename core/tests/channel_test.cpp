// The client's channel against a real vesk-devserver on loopback, including the ways a
// misbehaving server answers.
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "server.hpp"
#include "tcp.hpp"

namespace {

using devserver::Misbehaviour;
using Kind = Misbehaviour::Kind;

std::unique_ptr<devserver::Server> start_server(Misbehaviour misbehave = {}) {
  devserver::Options options = test_support::loopback_options();
  options.misbehave = misbehave;
  return test_support::start_or_fail(std::move(options));
}

// Connects without an expected server key. A function returning a value cannot use ASSERT, so a
// failure is recorded here and null returned; callers must check the pointer before using it.
std::unique_ptr<TcpTransport> connect_to(const devserver::Server& server) {
  auto transport = TcpTransport::connect("127.0.0.1", server.port(), std::nullopt, 10);
  EXPECT_TRUE(transport.has_value()) << transport.error();
  return transport ? std::move(*transport) : nullptr;
}

// The user name is preceded by its length, 6. No test here registers this user, so resolving it is
// answered with status 3, while the unknown op gets status 1. The tests tell answers apart by
// these two statuses.
const Bytes kNobody = {6, 'n', 'o', 'b', 'o', 'd', 'y'};
constexpr uint8_t kResolve = 1;
constexpr uint8_t kUnknownOp = 99;

TEST(Channel, TheHandshakeLearnsTheServerKey) {
  auto server = start_server();
  ASSERT_TRUE(server);
  auto transport = connect_to(*server);
  ASSERT_TRUE(transport);
  EXPECT_EQ(transport->bind().server_static, server->static_public());
  EXPECT_FALSE(transport->pinned());
  // Passing the key learned above makes this channel a pinned one; the first connection passed
  // none and stays unpinned.
  auto pinned = TcpTransport::connect("127.0.0.1", server->port(), server->static_public(), 10);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_TRUE((*pinned)->pinned());
  // Every channel proves its own handshake.
  EXPECT_NE((*pinned)->bind().handshake_hash, transport->bind().handshake_hash);

  auto answer = transport->request(kResolve, kNobody);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 3);
}

TEST(Channel, TwoResponsesInOneMessageGoToConsecutiveRequests) {
  auto server = start_server({Kind::TwoResponsesInOneMessage});
  ASSERT_TRUE(server);
  auto transport = connect_to(*server);
  ASSERT_TRUE(transport);
  // The first answer comes twice in one message: the copy answers the second request, which
  // the server never answers itself; the third gets its own answer again.
  auto first = transport->request(kUnknownOp, {});
  // A resolve of this user would get status 3, so the 1 expected below can only be the copy of the
  // first answer.
  auto second = transport->request(kResolve, kNobody);
  auto third = transport->request(kResolve, kNobody);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->status, 1);
  EXPECT_EQ(second->status, 1);
  EXPECT_EQ(third->status, 3);
}

// Encryption adds 16 bytes to each chunk, so 65519 bytes of plaintext fill a message of 65535. A
// frame of 65520 spills one byte into a second message, which is then 1 + 16 = 17 bytes long.
TEST(Channel, RequestsTravelInChunksOfAtMost65519Bytes) {
  struct Case {
    size_t frame;
    std::vector<size_t> messages;
  };
  for (const Case& c : std::vector<Case>{{65519, {65535}}, {65520, {65535, 17}}}) {
    // A new server for each case starts with an empty list of message sizes, so the comparison
    // sees this request alone.
    auto server = start_server();
    ASSERT_TRUE(server);
    auto transport = connect_to(*server);
    ASSERT_TRUE(transport);
    // The frame holds five bytes besides the body, so the body is made that much shorter to hit
    // the wanted frame size.
    auto answer = transport->request(kUnknownOp, Bytes(c.frame - 5, 0));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(server->received_message_sizes(), c.messages) << c.frame;
  }
}

TEST(Channel, TheLargestBodyIsSentAndOneByteMoreIsRefusedBeforeSending) {
  auto server = start_server();
  ASSERT_TRUE(server);
  auto transport = connect_to(*server);
  ASSERT_TRUE(transport);
  auto largest = transport->request(kUnknownOp, Bytes(1048575, 0));
  ASSERT_TRUE(largest.has_value()) << largest.error();
  EXPECT_EQ(largest->status, 1);
  // The frame is 1048575 + 5 = 1048580 bytes. Sixteen full chunks carry 1048304 of them, and the
  // remaining 276 need a seventeenth message.
  EXPECT_EQ(server->received_message_sizes().size(), 17u);

  auto refused = transport->request(kUnknownOp, Bytes(1048576, 0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "request exceeds the maximum frame size");
  // An unchanged count shows that nothing of the refused request reached the server. The request
  // after it shows that the refusal left the channel in step and usable.
  EXPECT_EQ(server->received_message_sizes().size(), 17u);
  auto after = transport->request(kResolve, kNobody);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(after->status, 3);
}

// Lengths 0 and 1048577 are refused as lengths. Length 1 passes that check but is too short for a
// response, so it fails later with a different error. The largest accepted frame yields a payload
// of 1048574 bytes.
TEST(Channel, ResponseFrameLengthsAreChecked) {
  struct Case {
    Kind kind;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {Kind::FrameLengthZero, "server sent a frame of length 0"},
      {Kind::FrameLengthTooLarge, "server sent a frame of length 1048577"},
      {Kind::FrameLengthOne, "truncated response from server"},
      {Kind::FrameLengthLargest, ""},
  };
  for (const Case& c : cases) {
    auto server = start_server({c.kind});
    ASSERT_TRUE(server);
    auto transport = connect_to(*server);
    ASSERT_TRUE(transport);
    auto answer = transport->request(kResolve, kNobody);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->payload.size(), 1048574u);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().text(), c.error);
    }
  }
}

TEST(Channel, AServerDroppingEveryHandshakeIsRefusedAfterThreeAttempts) {
  auto server = start_server({Kind::DropBeforeHandshake});
  ASSERT_TRUE(server);
  auto transport = TcpTransport::connect("127.0.0.1", server->port(), std::nullopt, 10);
  ASSERT_FALSE(transport.has_value());
  // The error is examined by type, not by text; a null pointer here means that connecting failed
  // for some other reason.
  const auto* refused = transport.error().as<errors::HandshakeRefused>();
  ASSERT_NE(refused, nullptr) << transport.error();
  EXPECT_EQ(refused->attempts, 3u);
}

}  // namespace

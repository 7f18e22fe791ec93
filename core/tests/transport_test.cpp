/*
 * Checks how requests are framed and cut into chunks, how both assemblers rebuild frames from a
 * byte stream, and how Reader takes fields from a payload. Expected values come from the shared
 * vector file or from bytes written out here. An assembler's next() has three outcomes that the
 * tests keep apart: an error, a success holding nothing because more bytes are needed, and a
 * success holding a frame.
 */
#include "transport.hpp"

#include <gtest/gtest.h>

#include "crypto.hpp"
#include "vectors.hpp"

namespace {

using vectors::hex;

TEST(RequestFrame, AgreesWithTheVectors) {
  for (const auto& v : vectors::load("protocol-requests.json", "request_frames")) {
    auto frame = transport::request_frame(v["op"].get<uint8_t>(), hex(v["body"]));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(crypto::hex(*frame), v["frame"]);
  }
}

TEST(RequestFrame, RefusesBodiesOfTwoToTheTwentyBytes) {
  // The length field counts the op byte too, so this body gives a length of exactly 2^20, written
  // 00100000, followed by op 02. The whole frame is 1048580 bytes: 16 chunks of 65519 and a last
  // one of 276, hence 17.
  const Bytes largest(transport::MAX_FRAME - 1, 0);
  auto frame = transport::request_frame(2, largest);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(crypto::hex(ByteView(*frame).first(5)), "0010000002");
  EXPECT_EQ(transport::chunks(*frame).size(), 17u);

  auto refused = transport::request_frame(2, Bytes(transport::MAX_FRAME, 0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "request exceeds the maximum frame size");
}

TEST(RequestFrame, ChunksFitOneTransportMessageEach) {
  struct Case {
    size_t frame;
    std::vector<size_t> chunks;
  };
  // A Noise message holds at most 65535 bytes, 16 of them the tag, which leaves 65519 for a chunk.
  // One byte more starts a second chunk, while an exact multiple such as 131038 must not add an
  // empty one.
  for (const Case& c : std::vector<Case>{{5, {5}}, {65519, {65519}}, {65520, {65519, 1}}, {131038, {65519, 65519}}}) {
    const Bytes frame(c.frame, 7);
    std::vector<size_t> sizes;
    for (ByteView chunk : transport::chunks(frame)) {
      sizes.push_back(chunk.size());
    }
    EXPECT_EQ(sizes, c.chunks) << c.frame;
  }
}

TEST(ResponseAssembler, ParsesTheVectorTable) {
  for (const auto& v : vectors::load("protocol-requests.json", "responses")) {
    transport::ResponseAssembler assembler;
    assembler.append(hex(v["bytes"]));
    auto response = assembler.next();
    if (v.contains("error")) {
      ASSERT_FALSE(response.has_value()) << v["bytes"];
      EXPECT_EQ(response.error().text(), v["error"]);
      continue;
    }
    ASSERT_TRUE(response.has_value()) << v["bytes"] << ": " << response.error();
    // The outer check rules out an error, this one rules out a frame still waiting for bytes.
    ASSERT_TRUE(response->has_value()) << v["bytes"];
    EXPECT_EQ(crypto::hex((*response)->payload), v["payload"]);
    EXPECT_EQ((*response)->status, v["status"].get<int>());
    // Bytes after the first frame must stay buffered for the next call.
    EXPECT_EQ(assembler.buffered(), hex(v["rest"]).size());
  }
}

TEST(ResponseAssembler, WaitsForWholeFramesAndKeepsTheRest) {
  transport::ResponseAssembler assembler;
  const Bytes two =
      hex("0000000500006f6b21"
          "00000003000109");
  // The first frame is 9 bytes: a 4-byte length of 5, then 5 bytes. Asking before each append
  // covers prefixes of 0 to 8 bytes, and none of them may give a frame or an error.
  for (size_t i = 0; i < 9; ++i) {
    auto none = assembler.next();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << i;
    assembler.append(ByteView(two).subspan(i, 1));
  }
  // Both frames are now buffered together, so the first next() must leave the second intact.
  assembler.append(ByteView(two).subspan(9));
  auto first = assembler.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(as_text((*first)->payload), "ok!");
  auto second = assembler.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->status, 1);
  EXPECT_EQ((*second)->payload, Bytes{9});
  EXPECT_EQ(assembler.buffered(), 0u);
}

TEST(ResponseAssembler, TheLargestFrameIsAccepted) {
  transport::ResponseAssembler assembler;
  // The length also covers the two status bytes, so this payload brings it to exactly MAX_FRAME.
  assembler.append(transport::response_frame(0, Bytes(transport::MAX_FRAME - 2, 1)));
  auto response = assembler.next();
  ASSERT_TRUE(response && *response);
  EXPECT_EQ((*response)->payload.size(), transport::MAX_FRAME - 2);
}

TEST(RequestAssembler, ReadsWhatRequestFramesWrite) {
  transport::RequestAssembler assembler;
  assembler.append(*transport::request_frame(4, hex("0000")));
  // A request without a body is still a frame, with a length of 1 for its op.
  assembler.append(*transport::request_frame(1, {}));
  auto first = assembler.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->op, 4);
  EXPECT_EQ((*first)->body, hex("0000"));
  auto second = assembler.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->op, 1);
  EXPECT_TRUE((*second)->body.empty());
  // The length 0x00100001 is one over the limit. Just 8 bytes follow, so the refusal must come
  // from the length itself, without waiting for the rest.
  assembler.append(hex("00100001"));
  assembler.append(Bytes(8, 0));
  EXPECT_FALSE(assembler.next().has_value());
}

TEST(Reader, ReadsFieldsAndRefusesToReadPastTheEnd) {
  const Bytes payload =
      hex("0102"
          "03"
          "0000000000000004"
          "05aabbccddee");
  Reader reader(payload);
  EXPECT_EQ(reader.u16(), uint16_t{0x0102});
  EXPECT_EQ(reader.u8(), uint8_t{3});
  EXPECT_EQ(reader.u64(), uint64_t{4});
  // A short field is one length byte, here 05, and then that many bytes.
  EXPECT_EQ(reader.short_bytes(), hex("aabbccddee"));
  EXPECT_TRUE(reader.done().has_value());
  auto past = reader.u8();
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().text(), "truncated response from server");

  const Bytes one = {1};
  Reader short_reader(one);
  EXPECT_EQ(short_reader.u16().error().text(), "truncated response from server");
  // The failed u16 consumed nothing: the single byte is still there, so done() reports it as
  // trailing.
  EXPECT_EQ(short_reader.done().error().text(), "trailing bytes in response");
  EXPECT_EQ(short_reader.key().error().text(), "truncated response from server");

  // The length byte promises 5 bytes but 2 follow.
  const Bytes promised = hex("05aabb");
  Reader promise_reader(promised);
  EXPECT_EQ(promise_reader.short_bytes().error().text(), "truncated response from server");
}

TEST(TransportBindValues, RefusesAHashOfAnotherLength) {
  EXPECT_TRUE(TransportBindValues::tcp(Bytes(32, 1), Key32{}).has_value());
  // The hash arrives as Bytes of any length, so its size is checked at run time; the key's size is
  // fixed by its type.
  EXPECT_EQ(TransportBindValues::tcp(Bytes(31, 1), Key32{}).error().text(), "handshake hash not 32 bytes");
}

}  // namespace

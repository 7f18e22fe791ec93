/*
 * Starts a development server that breaks its own protocol on purpose and checks that each fault
 * shows up in the exact form it should. The first test turns fault names into settings; the others
 * restart the server with one fault and then look at what arrives. A raw channel is used where the
 * framing itself is under test, an ordinary client transport where decoded answers are enough. The
 * restart has to come before a connection is opened, because the port and the channels belong to
 * the server running at that moment.
 */
#include <functional>

#include "crypto.hpp"
#include "harness.hpp"
#include "message.hpp"
#include "protocol.hpp"

namespace {

namespace op = devserver::op;
namespace status = devserver::status;
using devserver::Misbehaviour;
using devserver::Options;
using Kind = Misbehaviour::Kind;
using harness::ask;
using harness::RawChannel;

TEST(MisbehaviourParse, NamesAndArguments) {
  struct Case {
    const char* text;
    Kind kind;
    // Both arguments default to zero, so a name without an argument must also parse to zero for
    // each.
    uint8_t status = 0;
    int delay = 0;
  };
  const std::vector<Case> good = {
      {"drop-before-handshake", Kind::DropBeforeHandshake},
      {"two-responses", Kind::TwoResponsesInOneMessage},
      {"frame-length-zero", Kind::FrameLengthZero},
      {"frame-length-too-large", Kind::FrameLengthTooLarge},
      {"frame-length-largest", Kind::FrameLengthLargest},
      {"frame-length-one", Kind::FrameLengthOne},
      {"fetch-count-too-high", Kind::FetchCountTooHigh},
      {"fetch-trailing-byte", Kind::FetchTrailingByte},
      {"deliver-short-id", Kind::DeliverShortId},
      {"deliver-wrong-id", Kind::DeliverWrongId},
      {"fetch-id-mismatch", Kind::FetchIdMismatch},
      {"status=6", Kind::FixedStatus, 6},
      {"status=255", Kind::FixedStatus, 255},
      {"delay=0", Kind::Delay, 0, 0},
      {"delay=250", Kind::Delay, 0, 250},
  };
  for (const Case& c : good) {
    auto parsed = Misbehaviour::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->kind, c.kind) << c.text;
    EXPECT_EQ(parsed->status, c.status) << c.text;
    EXPECT_EQ(parsed->delay.count(), c.delay) << c.text;
    // For "status=6" the '=' is at index 6, which leaves "status". Without an '=' find gives npos
    // and substr keeps the whole text.
    EXPECT_NE(Misbehaviour::names().find(std::string(c.text).substr(0, std::string(c.text).find('='))),
              std::string::npos)
        << c.text;
  }
  // Status 0 and 256 lie just outside the accepted range. A name that takes no argument is refused
  // even with an empty one after the '='.
  for (const char* text : {"", "nonsense", "status", "status=0", "status=256", "status=x", "delay", "delay=-1",
                           "delay=1s", "delay=600001", "two-responses=1", "frame-length-zero="}) {
    EXPECT_FALSE(Misbehaviour::parse(text).has_value()) << '"' << text << '"';
  }
}

class Misbehaving : public harness::ServerTest {
 protected:
  // Replaces the running server, so channels opened earlier are of no further use. Tests that loop
  // over faults call this first in each round.
  void misbehave(Kind kind, uint8_t fixed = 0, std::chrono::milliseconds delay = {}) {
    restart(harness::options([&](Options& o) { o.misbehave = Misbehaviour{kind, fixed, delay}; }));
  }
};

// A complete answer without payload: four length bytes saying 2, then the two bytes they count,
// the second being the status.
Bytes frame(uint8_t status) { return {0, 0, 0, 2, 0, status}; }

// Appends from the argument and not from the copy, so the source cannot be reallocated while it is
// being read. A 6-byte frame becomes 12 bytes.
Bytes twice(const Bytes& bytes) {
  Bytes out = bytes;
  append(out, bytes);
  return out;
}

// A resolve of an unknown name answers status 3 with no payload; these break only the framing.
TEST_F(Misbehaving, BrokenFrameLengths) {
  struct Case {
    const char* name;
    Kind kind;
    Bytes head;
    // How many decrypted bytes to read. It is stated separately because the length inside the
    // frame may be false.
    size_t total;
  };
  // The lengths 0 and 1,048,577 (0x00100001) disagree with the two bytes sent after them. Length 1
  // is followed by one byte, so the frame ends before the status, and 1,048,576 is followed by a
  // full body.
  const std::vector<Case> cases = {
      {"length 0", Kind::FrameLengthZero, {0, 0, 0, 0, 0, 3}, 6},
      {"length 1,048,577", Kind::FrameLengthTooLarge, {0, 0x10, 0, 1, 0, 3}, 6},
      {"length 1", Kind::FrameLengthOne, {0, 0, 0, 1, 0}, 5},
      {"length 1,048,576", Kind::FrameLengthLargest, {0, 0x10, 0, 0, 0, 3}, 4 + transport::MAX_FRAME},
  };
  for (const Case& c : cases) {
    misbehave(c.kind);
    auto raw = RawChannel::open(server->port());
    ASSERT_TRUE(raw && raw->send_request(op::RESOLVE, bodies::resolve("nobody"))) << c.name;
    const auto plain = raw->receive_plain(c.total);
    ASSERT_TRUE(plain.has_value()) << c.name;
    // Must hold before the slices below, which step head.size() bytes into the buffer.
    ASSERT_EQ(plain->size(), c.total) << c.name;
    EXPECT_EQ(Bytes(plain->begin(), plain->begin() + c.head.size()), c.head) << c.name;
    // Only the largest frame has bytes left after its head, and they must be zero padding. For the
    // other cases the range is empty and this passes trivially.
    EXPECT_TRUE(std::all_of(plain->begin() + c.head.size(), plain->end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(Misbehaving, LargestFrameCarriesTheRealPayloadFirst) {
  misbehave(Kind::FrameLengthLargest);
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  auto channel = open();
  const auto resolved = ask(*channel, op::RESOLVE, bodies::resolve("alice"));
  EXPECT_EQ(resolved.status, status::OK);
  // Two bytes of the frame go to the zero byte and the status. The size is asserted first because
  // std::equal reads the payload without checking its length.
  ASSERT_EQ(resolved.payload.size(), transport::MAX_FRAME - 2);
  EXPECT_TRUE(std::equal(alice0.public_key().begin(), alice0.public_key().end(), resolved.payload.begin()));
}

TEST_F(Misbehaving, TwoResponsesInOneTransportMessage) {
  misbehave(Kind::TwoResponsesInOneMessage);
  auto raw = RawChannel::open(server->port());
  ASSERT_TRUE(raw && raw->send_request(op::RESOLVE, bodies::resolve("nobody")));
  // One receive_message must return both frames, 12 bytes, which shows that they shared a
  // transport message.
  EXPECT_EQ(raw->receive_message(), twice(frame(status::UNKNOWN_USER)));
  // The next request was answered ahead, so the one after it is the next to get an answer.
  ASSERT_TRUE(raw->send_request(op::RESOLVE, bodies::resolve("nobody")));
  ASSERT_TRUE(raw->send_request(op::REGISTER, bodies::enrol("alice", alice0, server_key(), "")));
  EXPECT_EQ(raw->receive_message(), twice(frame(status::OK)));

  // An ordinary client takes the spare answer for its next one: bob was never registered, yet his
  // lookup reports the OK that belonged to alice.
  auto channel = open();
  EXPECT_EQ(ask(*channel, op::RESOLVE, bodies::resolve("alice")).status, status::OK);
  EXPECT_EQ(ask(*channel, op::RESOLVE, bodies::resolve("bob")).status, status::OK);
}

struct Delivered {
  Bytes envelope;
  // Computed here from the envelope and not taken from the server, so that a falsified answer can
  // be told apart.
  Key32 id;
  transport::Response answer;
  // The undecoded fetch payload, kept raw because its count and length are what the faults alter.
  Bytes batch;
};

class MisbehavingMail : public Misbehaving {
 protected:
  // Registers alice, delivers her one envelope and fetches from the start.
  Delivered one_message() {
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(enrol("alice", alice0), status::OK);
    Delivered out;
    out.envelope = harness::envelope_for(alice0.public_key(), "hello");
    out.id = message::message_id(out.envelope);
    out.answer = deliver(std::nullopt, out.envelope);
    channel = signed_in("alice", alice0);
    out.batch = ask(*channel, op::FETCH, bodies::fetch(0, {})).payload;
    return out;
  }

  // Null until one_message() runs and replaced by each call. It stays signed in so that a check
  // can fetch again.
  std::unique_ptr<TcpTransport> channel;
};

TEST_F(MisbehavingMail, BrokenFetchBatches) {
  struct Case {
    const char* name;
    Kind kind;
    std::function<void(const Delivered&, Transport&)> check;
  };
  // The size of an honest batch with one entry: a two-byte count, the entry's head and the
  // envelope.
  const auto entry_size = [](const Delivered& d) { return 2 + devserver::ENTRY_HEAD + d.envelope.size(); };
  const std::vector<Case> cases = {
      {"count too high", Kind::FetchCountTooHigh,
       [&](const Delivered& d, Transport&) {
         EXPECT_EQ(d.batch.size(), entry_size(d));
         EXPECT_EQ(Bytes(d.batch.begin(), d.batch.begin() + 2), (Bytes{0, 2}));
       }},
      {"trailing byte", Kind::FetchTrailingByte,
       [&](const Delivered& d, Transport&) {
         EXPECT_EQ(d.batch.size(), entry_size(d) + 1);
         EXPECT_EQ(Bytes(d.batch.begin(), d.batch.begin() + 2), (Bytes{0, 1}));
       }},
      {"id mismatch", Kind::FetchIdMismatch,
       [&](const Delivered& d, Transport& channel) {
         // Guards the fixed offsets used below: the id at 2 to 33 and the time at 34 to 41. A
         // failure leaves only this lambda.
         ASSERT_EQ(d.batch.size(), entry_size(d));
         const Key32 sent = to_array<32>(ByteView(d.batch).subspan(2, 32));
         EXPECT_NE(sent, d.id);
         // The envelope still hashes to the true id, so only the id in the entry's head was
         // altered.
         EXPECT_EQ(message::message_id(ByteView(d.batch).subspan(2 + devserver::ENTRY_HEAD)), d.id);
         // A client's cursor at the altered id is past the entry, so a run ends.
         const uint64_t time = read_be64(ByteView(d.batch).subspan(34, 8));
         EXPECT_EQ(ask(channel, op::FETCH, bodies::fetch(time, sent)).payload, (Bytes{0, 0}));
       }},
  };
  for (const Case& c : cases) {
    // The checks do not print the case name themselves, so the trace adds it to their failures.
    SCOPED_TRACE(c.name);
    misbehave(c.kind);
    const Delivered delivered = one_message();
    EXPECT_EQ(delivered.answer.status, status::OK);
    c.check(delivered, *channel);
  }
}

TEST_F(MisbehavingMail, DeliverAnswersThatAreNotTheId) {
  struct Case {
    const char* name;
    Kind kind;
    size_t size;
  };
  for (const Case& c :
       std::vector<Case>{{"31 bytes", Kind::DeliverShortId, 31}, {"wrong id", Kind::DeliverWrongId, 32}}) {
    misbehave(c.kind);
    const Delivered delivered = one_message();
    EXPECT_EQ(delivered.answer.status, status::OK) << c.name;
    ASSERT_EQ(delivered.answer.payload.size(), c.size) << c.name;
    // Says something only for the 32-byte answer, as 31 bytes can never equal a full id.
    EXPECT_NE(delivered.answer.payload, Bytes(delivered.id.begin(), delivered.id.end())) << c.name;
    // The mail itself is filed as usual.
    EXPECT_EQ(harness::batch({delivered.batch, 0}).size(), 1u) << c.name;
  }
}

TEST_F(Misbehaving, FixedStatusForEveryRequest) {
  misbehave(Kind::FixedStatus, 6);
  auto channel = open();
  // The same registration body goes with every code, so the status cannot depend on whether the
  // body fits. The 9 needs its type spelled out because a braced list in a range loop must hold a
  // single type.
  for (uint8_t code : {op::AUTHENTICATE, op::RESOLVE, op::DELIVER, op::FETCH, op::DELETE, op::REGISTER, uint8_t{9}}) {
    const auto response = ask(*channel, code, bodies::enrol("alice", alice0, server_key(), ""));
    EXPECT_EQ(response.status, 6) << int{code};
    EXPECT_TRUE(response.payload.empty()) << int{code};
  }
}

TEST_F(Misbehaving, DelayedAnswersStillArriveAndStopInterruptsTheWait) {
  misbehave(Kind::Delay, 0, std::chrono::milliseconds(20));
  auto channel = open();
  EXPECT_EQ(ask(*channel, op::RESOLVE, bodies::resolve("nobody")).status, status::UNKNOWN_USER);

  // Ten minutes, so the test could not finish in reasonable time if stop() waited for the delay to
  // run out.
  misbehave(Kind::Delay, 0, std::chrono::milliseconds(600'000));
  // A raw channel can send without waiting for the answer, which leaves this thread free to stop
  // the server.
  auto raw = RawChannel::open(server->port());
  ASSERT_TRUE(raw && raw->send_request(op::RESOLVE, bodies::resolve("nobody")));
  server->stop();
  EXPECT_TRUE(raw->closed_by_server());
}

TEST_F(Misbehaving, DropBeforeHandshakeIsRefusedThreeTimes) {
  misbehave(Kind::DropBeforeHandshake);
  // Connects directly because the error is what gets examined. The attempts are counted within
  // this one call.
  auto channel = TcpTransport::connect("127.0.0.1", server->port(), std::nullopt, 5);
  ASSERT_FALSE(channel.has_value());
  const auto* refused = channel.error().as<errors::HandshakeRefused>();
  ASSERT_NE(refused, nullptr) << channel.error();
  EXPECT_EQ(refused->attempts, 3u);
}

}  // namespace

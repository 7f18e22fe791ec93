/*
 * Runs a development server inside the test process and talks to it as a client over TCP, both
 * through the harness's checked channels and through raw ones that can send malformed frames.
 * Tests using the fixture start with a running server and may replace it with restart(), for
 * example to give it a data folder or a connection limit. The usual path is to enrol a user, open
 * or sign in a channel, send an operation with ask(), then compare its status and payload. Tests
 * that expect the start to be refused call the server's start function themselves and compare the
 * error text.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "crypto.hpp"
#include "harness.hpp"
#include "message.hpp"
#include "protocol.hpp"

namespace {

namespace fs = std::filesystem;
namespace op = devserver::op;
namespace status = devserver::status;
using devserver::Options;
using harness::ask;
using harness::options;
using harness::RawChannel;

// Adds nothing to its base, which supplies the running server and the client helpers; it gives the
// suite its name.
class Server : public harness::ServerTest {};

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  // Needs a running test, since the path is built from that test's name. The random number keeps
  // simultaneous runs apart. The folder is only named here, not created, so a test that puts files
  // in it first must create it.
  TempDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::path(::testing::TempDir()) /
            ("devserver-" + std::string(test->name()) + "-" + std::to_string(std::random_device{}()));
    fs::remove_all(path_);
  }
  ~TempDir() {
    // The overload taking an error code reports failure without throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Options in(const TempDir& dir) {
  return options([&](Options& o) {
    // Port 0 lets the system pick a free port, so tests must ask server->port() for the real one.
    o.port = 0;
    o.data_dir = dir.path();
  });
}

TEST_F(Server, BannerNamesTheAddressKeyAndFingerprint) {
  const std::string banner = server->banner();
  EXPECT_EQ(banner.find('\n'), std::string::npos);
  // The trailing space ends the number; without it port 4000 would also be found in a banner
  // announcing 40001.
  EXPECT_NE(banner.find("127.0.0.1:" + std::to_string(server->port()) + " "), std::string::npos) << banner;
  EXPECT_NE(banner.find(crypto::b32(server_key())), std::string::npos) << banner;
  EXPECT_NE(banner.find(crypto::fingerprint(server_key())), std::string::npos) << banner;
  // The key a client learns in the handshake is the one announced.
  auto channel = open();
  EXPECT_EQ(channel->bind().server_static, server_key());
}

TEST_F(Server, DataFolderKeepsKeyUsersTokensAndMailAcrossRestarts) {
  const TempDir dir;
  restart(in(dir));
  const Key32 first_key = server_key();
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  {
    auto channel = open();
    const Key32 token = crypto::sha256({as_bytes("token")});
    ASSERT_EQ(ask(*channel, op::AUTHENTICATE,
                  bodies::authenticate("alice", alice0, channel->bind().handshake_hash, true, {token}))
                  .payload,
              (Bytes{0, 1}));
  }
  const Bytes envelope = harness::envelope_for(alice0.public_key(), "kept");
  ASSERT_EQ(deliver(std::nullopt, envelope).status, status::OK);
  // Stopping first means the folder is inspected after the server has finished with it.
  server->stop();

  const fs::path key_file = dir.path() / "server.key";
  struct stat info {};
  ASSERT_EQ(stat(key_file.c_str(), &info), 0);
  // The mask keeps only the permission bits: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  // A leftover temporary name would mean that a file was written but never moved to its final
  // place.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }

  restart(in(dir));
  EXPECT_EQ(server_key(), first_key);
  auto channel = signed_in("alice", alice0);
  // No token is sent this time, yet the reply equals the one from before the restart, so the token
  // was read back from disk.
  EXPECT_EQ(
      ask(*channel, op::AUTHENTICATE, bodies::authenticate("alice", alice0, channel->bind().handshake_hash, false, {}))
          .payload,
      (Bytes{0, 1}));
  const auto entries = harness::batch(ask(*channel, op::FETCH, bodies::fetch(0, {})));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].envelope, envelope);
  // The name is still tied to alice0, so enrolling it with another key is refused.
  EXPECT_EQ(enrol("alice", bob), status::NOT_PERMITTED);
}

TEST_F(Server, KeyFileOfTheWrongLengthStopsTheStart) {
  const TempDir dir;
  fs::create_directories(dir.path());
  // One byte short of a valid key. The file exists, so the server must report it rather than put a
  // new key in its place.
  std::ofstream(dir.path() / "server.key", std::ios::binary) << std::string(31, 'k');
  auto refused = devserver::Server::start(in(dir));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "key file " + (dir.path() / "server.key").string() + " is not 32 bytes long");
}

TEST_F(Server, FramesOutsideTheLimitCloseTheConnection) {
  struct Case {
    const char* name;
    Bytes plain;
  };
  // The first four bytes are the frame length, highest byte first: 0, 0x10, 0, 1 is 0x100001, one
  // more than the 2^20 allowed.
  const std::vector<Case> cases = {
      {"length 1,048,577", {0, 0x10, 0, 1, op::DELIVER, 0}},
      {"length 0", {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto raw = RawChannel::open(server->port());
    ASSERT_TRUE(raw && raw->send_plain(c.plain)) << c.name;
    EXPECT_TRUE(raw->closed_by_server()) << c.name;
  }
  // A new connection is still answered, so only the offending ones were closed.
  auto channel = open();
  EXPECT_EQ(ask(*channel, op::RESOLVE, bodies::resolve("nobody")).status, status::UNKNOWN_USER);
}

TEST_F(Server, LargestFramesPassBothWays) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  auto channel = open();
  // A body of 2^20 - 1 bytes is the largest request: 17 transport messages.
  const Bytes largest_body =
      bodies::deliver(std::nullopt, harness::envelope_of_size(alice0.public_key(), transport::MAX_FRAME - 2));
  ASSERT_EQ(largest_body.size(), transport::MAX_FRAME - 1);
  // The operation byte brings the frame to exactly 2^20, so it is read in full and refused with a
  // status, where one byte more would close the connection.
  EXPECT_EQ(ask(*channel, op::DELIVER, largest_body).status, status::TOO_LARGE);
  const auto sizes = server->received_message_sizes();
  ASSERT_GE(sizes.size(), 17u);
  std::vector<size_t> expected(16, transport::MAX_TRANSPORT_MESSAGE);
  // The stream is the frame plus its 4-byte length. Sixteen full chunks leave this remainder, and
  // the last message adds its own tag.
  expected.push_back(transport::MAX_FRAME + 4 - 16 * transport::MAX_CHUNK + transport::TAG_BYTES);
  // Earlier traffic was recorded too, so only the last 17 sizes are compared; the check above
  // keeps the iterator inside the vector.
  EXPECT_EQ(std::vector<size_t>(sizes.end() - 17, sizes.end()), expected);

  // The largest envelope it takes comes back in a response frame of exactly 2^20.
  const Bytes envelope = harness::envelope_of_size(alice0.public_key(), devserver::LARGEST_ENVELOPE);
  ASSERT_EQ(ask(*channel, op::DELIVER, bodies::deliver(std::nullopt, envelope)).status, status::OK);
  auto reader = signed_in("alice", alice0);
  const auto response = ask(*reader, op::FETCH, bodies::fetch(0, {}));
  // The 2 added bytes are the status that precedes the payload in the frame.
  EXPECT_EQ(response.payload.size() + 2, transport::MAX_FRAME);
  const auto entries = harness::batch(response);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].envelope, envelope);

  // Two that do not fit one frame together come one batch each.
  ASSERT_EQ(ask(*reader, op::DELETE, bodies::remove({entries[0].id})).payload, (Bytes{0, 1}));
  for (uint8_t filler : {1, 2}) {
    Bytes half = harness::envelope_of_size(alice0.public_key(), 600'000);
    // A different last byte makes the two envelopes, and so their ids, distinct. Together they
    // hold 1,200,000 bytes, over the 1,048,576 of one frame.
    half.back() = filler;
    ASSERT_EQ(ask(*channel, op::DELIVER, bodies::deliver(std::nullopt, half)).status, status::OK);
  }
  uint64_t time = 0;
  Key32 id{};
  std::vector<size_t> counts;
  for (int batches = 0; batches < 3; ++batches) {
    const auto some = harness::batch(ask(*reader, op::FETCH, bodies::fetch(time, id)));
    counts.push_back(some.size());
    // Time and id of the last entry form the cursor for the next fetch, which must not return that
    // entry again. The third, empty batch shows that the end was reached.
    if (!some.empty()) {
      time = some.back().time;
      id = some.back().id;
    }
  }
  EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 0}));
}

// Bodies derived from valid ones (cut, with a byte changed, lengthened) and plain noise, for
// every operation and a few unknown ones, on an authenticated connection.
TEST_F(Server, RandomBodiesNeverBreakIt) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  // The fixed seed gives the same sequence of numbers on each run, which helps to repeat a
  // failure.
  std::mt19937 random(1961);
  const auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
  const Bytes envelope = harness::envelope_for(alice0.public_key(), "x");
  const RotationCert cert = RotationCert::build(alice0, alice1, "alice", 1700000000);
  for (uint8_t code :
       {op::AUTHENTICATE, op::RESOLVE, op::DELIVER, op::FETCH, op::DELETE, op::REGISTER, uint8_t{6}, uint8_t{255}}) {
    auto channel = signed_in("alice", alice0);
    // The hash belongs to this channel's handshake, so the valid bodies are rebuilt for each new
    // connection.
    const Key32& hash = channel->bind().handshake_hash;
    const std::vector<Bytes> valid = {
        bodies::authenticate("alice", alice0, hash, true, {Key32{}}),
        bodies::resolve("alice"),
        bodies::deliver(Key32{}, envelope),
        bodies::fetch(0, {}),
        bodies::remove({message::message_id(envelope)}),
        bodies::enrol("carol", bob, server_key(), "x"),
        bodies::rotate("alice", alice1, server_key(), cert),
    };
    for (int round = 0; round < 12; ++round) {
      Bytes body = valid[below(valid.size())];
      // Each kind of change gets three of the twelve rounds. A cut is always shorter than the
      // original, and the XOR value is 1 to 255, never 0, so the chosen byte really changes.
      switch (round % 4) {
        case 0: body.resize(below(body.size())); break;
        case 1: body[below(body.size())] ^= static_cast<uint8_t>(1 + below(255)); break;
        case 2: body.resize(body.size() + 1 + below(40), static_cast<uint8_t>(random())); break;
        default:
          body.resize(below(300));
          std::generate(body.begin(), body.end(), [&] { return random(); });
          break;
      }
      const auto response = ask(*channel, code, body);
      EXPECT_NE(response.status, status::INTERNAL) << int{code} << " round " << round;
      // Signs in again after a refused attempt, so that later rounds do not depend on what the
      // refusal did to the connection.
      if (code == op::AUTHENTICATE && response.status != status::OK) {
        ask(*channel, op::AUTHENTICATE, bodies::authenticate("alice", alice0, hash, false, {}));
      }
    }
  }
  auto channel = open();
  EXPECT_EQ(ask(*channel, op::RESOLVE, bodies::resolve("alice")).status, status::OK);
}

TEST_F(Server, StopEndsIdleAndHalfOpenConnections) {
  auto raw = RawChannel::open(server->port());
  ASSERT_TRUE(raw.has_value());
  // Connects over TCP but sends no handshake, while the raw channel above has completed one and
  // sits idle.
  auto half_open = tcp::dial("127.0.0.1", server->port(), 5);
  ASSERT_TRUE(half_open);
  server->stop();
  EXPECT_TRUE(raw->closed_by_server());
  const auto nothing = net::read_message(*half_open, net::deadline_in(5));
  ASSERT_FALSE(nothing.has_value());
  // The read must fail because the peer went away, not because the 5 seconds ran out.
  EXPECT_TRUE(net::is_dropped(nothing.error())) << nothing.error();
  // Stopping a server that has already stopped must be harmless.
  server->stop();
}

TEST_F(Server, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  restart(harness::options([](Options& o) { o.max_connections = 2; }));
  // Both channels stay in scope so that they still fill the two places when the third client
  // tries.
  auto first = RawChannel::open(server->port());
  auto second = RawChannel::open(server->port());
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(RawChannel::open(server->port()).has_value());
  ASSERT_TRUE(first->send_request(op::RESOLVE, bodies::resolve("nobody")));
  // A whole frame: length 2 in four bytes, then the status in two. The refused third client has
  // not disturbed the first.
  EXPECT_EQ(first->receive_message(), (Bytes{0, 0, 0, 2, 0, status::UNKNOWN_USER}));
}

// Uses no fixture, because no server should come up here.
TEST(ServerStart, RefusesOptionsItCannotServe) {
  using devserver::Misbehaviour;
  struct Case {
    const char* name;
    devserver::Options options;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no host", options([](Options& o) { o.host = ""; }), "no address to listen on"},
      {"batch 0", options([](Options& o) { o.fetch_batch = 0; }), "the fetch batch must hold 1 to 65535 entries"},
      {"batch 65536", options([](Options& o) { o.fetch_batch = 65536; }),
       "the fetch batch must hold 1 to 65535 entries"},
      {"fixed status 0", options([](Options& o) { o.misbehave.kind = Misbehaviour::Kind::FixedStatus; }),
       "a fixed status must not be 0"},
      {"an address of no interface here", options([](Options& o) { o.host = "192.0.2.1"; }),
       "cannot listen on 192.0.2.1:0: "},
  };
  // Copies each case, since the list is const and the port has to be set.
  for (Case c : cases) {
    c.options.port = 0;
    auto started = devserver::Server::start(c.options);
    ASSERT_FALSE(started.has_value()) << c.name;
    // Compares only the beginning, as the listen error goes on with a reason after the colon.
    EXPECT_EQ(started.error().text().substr(0, c.text.size()), c.text) << c.name;
  }
}

}  // namespace

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "protocol.hpp"

// Clients that break the rules, each kept open while a well-behaved client is served, and each
// ended by the server on its own.
namespace {

namespace op = devserver::op;
namespace status = devserver::status;
using devserver::Options;
using Clock = std::chrono::steady_clock;

// Far beyond the one-second time-out below: only a connection the server never ends reaches it.
constexpr auto kGenerous = std::chrono::seconds(20);
constexpr auto kTrickle = std::chrono::milliseconds(100);

net::Socket dial(uint16_t port) {
  auto socket = tcp::dial("127.0.0.1", port, 5);
  EXPECT_TRUE(socket.has_value()) << (socket ? "" : socket.error().text());
  return socket ? std::move(*socket) : net::Socket();
}

bool put(const net::Socket& socket, ByteView bytes) {
  return ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads and drops whatever arrives until the server ends the stream (an orderly end or a
// reset); false when it is still open after `bound`.
bool ends_within(const net::Socket& socket, std::chrono::seconds bound = kGenerous) {
  const auto until = Clock::now() + bound;
  uint8_t sink[65536];
  while (Clock::now() < until) {
    pollfd waiting{socket.fd(), POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) {
      continue;
    }
    const ssize_t got = ::recv(socket.fd(), sink, sizeof sink, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return true;
    }
  }
  return false;
}

// The initiator's side of a channel, by hand, keeping the socket to misuse it.
struct Channel {
  net::Socket socket;
  noise::TransportState cipher;
  Key32 hash{};

  static std::optional<Channel> open(uint16_t port) {
    net::Socket socket = dial(port);
    if (!socket.is_open()) {
      return std::nullopt;
    }
    auto state = noise::HandshakeState::initiator(as_bytes(transport::PROLOGUE));
    auto first = state.write_message({});
    if (!first || !net::write_message(socket, *first, net::deadline_in(5))) {
      return std::nullopt;
    }
    auto second = net::read_message(socket, net::deadline_in(5));
    if (!second || !state.read_message(*second)) {
      return std::nullopt;
    }
    auto cipher = state.split();
    if (!cipher) {
      return std::nullopt;
    }
    return Channel{std::move(socket), std::move(*cipher), state.handshake_hash()};
  }

  bool send_plain(ByteView plaintext) {
    auto message = cipher.send.encrypt_with_ad({}, plaintext);
    return message && net::write_message(socket, *message, net::deadline_in(5));
  }
  bool send_request(uint8_t code, ByteView body) {
    auto frame = transport::request_frame(code, body);
    if (!frame) {
      return false;
    }
    for (ByteView chunk : transport::chunks(*frame)) {
      if (!send_plain(chunk)) {
        return false;
      }
    }
    return true;
  }
};

// One misbehaving client: its sockets, and a thread that keeps sending a byte at a time until
// the server gives up on it.
struct Hostile {
  std::vector<net::Socket> sockets;
  std::atomic<bool> over{false};
  std::thread trickler;

  Hostile() = default;
  Hostile(const Hostile&) = delete;
  Hostile& operator=(const Hostile&) = delete;
  ~Hostile() {
    over = true;
    if (trickler.joinable()) {
      trickler.join();
    }
  }

  void trickle(const net::Socket& socket) {
    trickler = std::thread([this, fd = socket.fd()] {
      const uint8_t byte = 0x5a;
      while (!over && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1) {
        std::this_thread::sleep_for(kTrickle);
      }
    });
  }
};

class HostileClients : public harness::ServerTest {
 protected:
  void SetUp() override { restart(options(16)); }

  static Options options(size_t limit) {
    return harness::options([&](Options& o) {
      o.io_timeout_seconds = 1;
      o.max_connections = limit;
    });
  }

  // Registers a new name, looks it up, signs in and fetches, each over the real client transport.
  void well_behaved_client_is_served(const std::string& what) {
    const std::string name = "user" + std::to_string(++served_);
    const Identity me = bodies::identity(static_cast<uint8_t>(10 + served_), 0);
    ASSERT_EQ(enrol(name, me), status::OK) << what;
    {
      auto channel = open();
      ASSERT_NE(channel, nullptr) << what;
      EXPECT_EQ(harness::ask(*channel, op::RESOLVE, bodies::resolve(name)).status, status::OK) << what;
    }
    auto reader = signed_in(name, me);
    ASSERT_NE(reader, nullptr) << what;
    EXPECT_TRUE(harness::batch(harness::ask(*reader, op::FETCH, bodies::fetch(0, {}))).empty()) << what;
  }

  int served_ = 0;
};

Bytes random_bytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(count);
  std::generate(out.begin(), out.end(), [&] { return static_cast<uint8_t>(random()); });
  return out;
}

TEST_F(HostileClients, EachIsEndedWhileAnotherIsServed) {
  // The handshake's first message is the initiator's ephemeral key: 32 bytes.
  const Bytes cut_handshake = {0, 32, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* name;
    std::function<void(Hostile&, uint16_t)> begin;
  };
  const std::vector<Case> cases = {
      {"random bytes",
       [](Hostile& h, uint16_t port) {
         h.sockets.push_back(dial(port));
         EXPECT_TRUE(put(h.sockets.back(), random_bytes(512, 1961)));
       }},
      {"a handshake cut short, then silence",
       [&](Hostile& h, uint16_t port) {
         h.sockets.push_back(dial(port));
         EXPECT_TRUE(put(h.sockets.back(), cut_handshake));
       }},
      {"a handshake cut short, then the end of its stream",
       [&](Hostile& h, uint16_t port) {
         h.sockets.push_back(dial(port));
         EXPECT_TRUE(put(h.sockets.back(), cut_handshake));
         ::shutdown(h.sockets.back().fd(), SHUT_WR);
       }},
      {"a handshake message claiming 65535 bytes",
       [](Hostile& h, uint16_t port) {
         h.sockets.push_back(dial(port));
         EXPECT_TRUE(put(h.sockets.back(), Bytes{0xff, 0xff, 1, 2, 3}));
       }},
      {"a handshake message trickled a byte at a time",
       [](Hostile& h, uint16_t port) {
         h.sockets.push_back(dial(port));
         EXPECT_TRUE(put(h.sockets.back(), Bytes{0xff, 0xff}));
         h.trickle(h.sockets.back());
       }},
      {"no byte at all", [](Hostile& h, uint16_t port) { h.sockets.push_back(dial(port)); }},
      {"a finished handshake, then silence",
       [](Hostile& h, uint16_t port) {
         auto channel = Channel::open(port);
         ASSERT_TRUE(channel.has_value());
         h.sockets.push_back(std::move(channel->socket));
       }},
      {"a request frame claiming the largest length, never completed",
       [](Hostile& h, uint16_t port) {
         auto channel = Channel::open(port);
         ASSERT_TRUE(channel && channel->send_plain(Bytes{0, 0x10, 0, 0, op::DELIVER, 1, 2, 3}));
         h.sockets.push_back(std::move(channel->socket));
       }},
      {"a request frame claiming four gigabytes",
       [](Hostile& h, uint16_t port) {
         auto channel = Channel::open(port);
         ASSERT_TRUE(channel && channel->send_plain(Bytes{0xff, 0xff, 0xff, 0xff, op::DELIVER, 1, 2, 3}));
         h.sockets.push_back(std::move(channel->socket));
       }},
      {"a transport message trickled a byte at a time after the handshake",
       [](Hostile& h, uint16_t port) {
         auto channel = Channel::open(port);
         ASSERT_TRUE(channel && put(channel->socket, Bytes{0xff, 0xff}));
         h.sockets.push_back(std::move(channel->socket));
         h.trickle(h.sockets.back());
       }},
  };
  // All at once, each on connections of its own, while a client that behaves is served.
  std::vector<std::unique_ptr<Hostile>> hostile;
  for (const Case& c : cases) {
    hostile.push_back(std::make_unique<Hostile>());
    c.begin(*hostile.back(), server->port());
    ASSERT_FALSE(hostile.back()->sockets.empty()) << c.name;
  }
  well_behaved_client_is_served("while they are open");
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const net::Socket& socket : hostile[i]->sockets) {
      EXPECT_TRUE(ends_within(socket)) << cases[i].name;
    }
  }
  well_behaved_client_is_served("after them all");
}

// Pipelined requests whose answers are never read: the server's writes stall on full buffers,
// others are served meanwhile, and the connection still ends.
TEST_F(HostileClients, OneThatNeverReadsItsAnswersIsEnded) {
  const Identity owner = bodies::identity(3, 0);
  ASSERT_EQ(enrol("owner", owner), status::OK);
  const Bytes largest = harness::envelope_of_size(owner.public_key(), devserver::LARGEST_ENVELOPE);
  ASSERT_EQ(deliver(std::nullopt, largest).status, status::OK);

  auto channel = Channel::open(server->port());
  ASSERT_TRUE(channel.has_value());
  ASSERT_TRUE(channel->send_request(op::AUTHENTICATE, bodies::authenticate("owner", owner, channel->hash, false, {})));
  // Each answer is a whole megabyte; far more than loopback buffers hold.
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(channel->send_request(op::FETCH, bodies::fetch(0, {})));
  }
  well_behaved_client_is_served("while the answers pile up");
  EXPECT_TRUE(ends_within(channel->socket));
  well_behaved_client_is_served("afterwards");
}

TEST_F(HostileClients, ConnectionsBeyondTheLimitAreEndedAndSlotsComeBack) {
  restart(options(3));
  for (int round = 0; round < 2; ++round) {
    const std::string name = "round " + std::to_string(round);
    Hostile held;
    // Two stalls leave one slot, enough for a client that keeps one connection at a time.
    for (int i = 0; i < 2; ++i) {
      held.sockets.push_back(dial(server->port()));
    }
    well_behaved_client_is_served(name);
    // A third fills the limit, and the ones beyond it are closed without being served.
    held.sockets.push_back(dial(server->port()));
    Hostile beyond;
    for (int i = 0; i < 3; ++i) {
      beyond.sockets.push_back(dial(server->port()));
    }
    for (const net::Socket& socket : beyond.sockets) {
      EXPECT_TRUE(ends_within(socket)) << name;
    }
    for (const net::Socket& socket : held.sockets) {
      EXPECT_TRUE(ends_within(socket)) << name;
    }
    // The slots the ended stalls held serve others again.
    well_behaved_client_is_served(name + ", after the stalls");
  }
}

}  // namespace

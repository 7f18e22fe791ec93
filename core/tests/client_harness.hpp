#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"
#include "crypto.hpp"
#include "loopback_server.hpp"
#include "message.hpp"
#include "server.hpp"
#include "store_test_files.hpp"
#include "temp_dir.hpp"

// What the client tests share: vesk-devserver instances on loopback, and people who each
// own a master seed, a store in a fresh folder and an address on one of those servers.
namespace client_test {

using devserver::Misbehaviour;
using MisbehaviourKind = Misbehaviour::Kind;
using store_test::error_of;
using store_test::ok;

inline constexpr uint64_t kTimeout = 10;

inline void ok(const Status& status) { EXPECT_TRUE(status) << status.error(); }

// A server that cannot start leaves nothing to test; the fixture reports it as a failure.
inline std::unique_ptr<devserver::Server> start_server(devserver::Options options = {}) {
  options.port = 0;
  auto server = test_support::start_loopback(std::move(options));
  if (!server) {
    throw std::runtime_error("vesk-devserver did not start: " + server.error().text());
  }
  return std::move(*server);
}

inline devserver::Options misbehaving(Misbehaviour misbehave, size_t fetch_batch = 50) {
  devserver::Options options;
  options.misbehave = misbehave;
  options.fetch_batch = fetch_batch;
  return options;
}

inline Address address_on(const devserver::Server& server, std::string_view user) {
  auto address = Address::parse(test_support::address_on(server, user));
  if (!address) {
    throw std::runtime_error(address.error().text());
  }
  return *address;
}

// How many requests a server has read so far (every request here fits one transport message).
inline size_t requests_read(const devserver::Server& server) { return server.received_message_sizes().size(); }

// Tokens are secrets: compared without ever being printed.
inline bool same_secret(const std::optional<Key32>& a, const Key32& b) {
  return a && crypto::hex(*a) == crypto::hex(b);
}

class User {
 public:
  User(std::string_view name, const devserver::Server& home) : User(name, home, crypto::random_secret()) {}
  // Someone holding `seed` on a new device: a fresh store and nothing else.
  User(std::string_view name, const devserver::Server& home, const Secret32& seed)
      : seed_(seed), store_(open_store()), address_(address_on(home, name)) {}

  Store& store() { return *store_; }
  const Secret32& seed() const { return seed_; }
  const Address& address() const { return address_; }
  std::string short_address() const { return address_.short_form(); }

  // Rebuilt from the seed and the store's rotation index, as the operations layer does.
  Account account() {
    auto built = Account::create(seed_, ok(store_->rotations()));
    if (!built) {
      throw std::runtime_error(built.error().text());
    }
    return std::move(*built);
  }
  Key32 key() { return account().me().public_key(); }
  Address self_certifying() {
    Address out = address_;
    out.identity = key();
    return out;
  }

  void pin(const devserver::Server& server) {
    ok(store_->pin_server("127.0.0.1", server.port(), server.static_public()));
  }
  // Pins the home server and registers the name there.
  Status join(const devserver::Server& home, const std::optional<std::string>& invite = std::nullopt) {
    pin(home);
    return client::register_name(*store_, address_, account(), invite, kTimeout);
  }
  // For servers that refuse everything: the account and pin a registration would have left.
  void adopt(const devserver::Server& home) {
    pin(home);
    ok(store_->set_account(address_));
  }

  Result<SendReport> send(const Address& to, std::string_view body) {
    Outgoing outgoing;
    outgoing.body = store_test::text_bytes(body);
    outgoing.to = to;
    return client::send(*store_, account(), outgoing, kTimeout);
  }
  Result<Fetched> fetch(FetchOptions options = {}) {
    options.timeout = kTimeout;
    return client::fetch_with(*store_, account(), options);
  }
  Result<std::optional<uint16_t>> push_tokens() { return client::push_tokens(*store_, account(), {}, kTimeout); }
  std::vector<Stored> mail(std::string_view folder) { return ok(store_->mail(folder)); }
  Description describe(const Stored& stored) { return ok(client::describe(*store_, account(), stored)); }

  // The ids of the envelopes the home server still holds for this user, hashed from the
  // envelopes themselves so that a server altering ids cannot mislead the count. Entries are
  // read as far as they go, so this also works against servers that miscount their batches.
  // Authenticating hands the server the store's token set again, which changes nothing.
  std::vector<Key32> held_on_server() {
    std::vector<Key32> held;
    auto session = client::connect(*store_, address_, true, kTimeout);
    if (!session) {
      ADD_FAILURE() << session.error();
      return held;
    }
    if (auto authenticated = client::authenticate(*session->transport, address_.user, account(), *store_);
        !authenticated) {
      ADD_FAILURE() << authenticated.error();
      return held;
    }
    Cursor after;
    while (true) {
      auto response = session->transport->request(client::FETCH, client::fetch_body(after));
      if (!response || response->status != 0) {
        ADD_FAILURE() << "peeking at the server failed";
        break;
      }
      Reader reader(response->payload);
      const uint16_t count = reader.u16().value_or(0);
      size_t read = 0;
      for (; read < count; ++read) {
        auto entry = client::read_fetch_entry(reader);
        if (!entry) {
          break;
        }
        held.push_back(message::message_id(entry->envelope));
        after = Cursor{static_cast<int64_t>(entry->time), entry->id};
      }
      if (read == 0) {
        break;
      }
    }
    session->close();
    std::sort(held.begin(), held.end());
    return held;
  }

 private:
  std::shared_ptr<Store> open_store() {
    auto store = store_test::open_store(dir_.file("tessary.db"));
    if (!store) {
      throw std::runtime_error("cannot open the store");
    }
    return store;
  }

  test_support::TempDir dir_;
  Secret32 seed_;
  std::shared_ptr<Store> store_;
  Address address_;
};

// One server with two people registered on it.
struct Pair {
  explicit Pair(devserver::Options options = {})
      : server(start_server(std::move(options))), a("alice", *server), b("bob", *server) {
    ok(a.join(*server));
    ok(b.join(*server));
  }

  std::unique_ptr<devserver::Server> server;
  User a;
  User b;
};

// Sends `count` short messages to the recipient's self-certifying address (no lookups) and
// answers their ids in sending order.
inline std::vector<Key32> send_many(User& from, User& to, int count) {
  std::vector<Key32> ids;
  for (int i = 0; i < count; ++i) {
    ids.push_back(ok(from.send(to.self_certifying(), "message " + std::to_string(i))).id);
  }
  return ids;
}

inline std::vector<Key32> sorted(std::vector<Key32> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

inline std::vector<Key32> ids_of(const std::vector<Stored>& rows) {
  std::vector<Key32> ids;
  for (const Stored& row : rows) {
    ids.push_back(row.id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace client_test

/*
 * Runs a development server inside the test process and sets up clients that talk to it.
 * `start_server` yields the server, and `on` turns its port into an address for a user. A `Peer`
 * takes that running server, pins its key, registers its own name and can then send.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_support.hpp"
#include "server.hpp"

// A vesk-devserver in this process, on a free loopback port unless told which.
namespace app_test {

inline devserver::Options on_any_port() {
  devserver::Options options;
  options.port = 0;
  return options;
}

// The host is overwritten whatever the options say. A failed start is recorded and gives null, so
// callers must check.
inline std::unique_ptr<devserver::Server> start_server(devserver::Options options = on_any_port()) {
  options.host = "127.0.0.1";
  auto server = devserver::Server::start(std::move(options));
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

inline std::string on(const devserver::Server& server, const std::string& user) {
  return user + "@127.0.0.1:" + std::to_string(server.port());
}

// Someone with a store of their own, registered through the operations layer.
struct Peer {
  TempDir dir;
  std::shared_ptr<Store> store = store_test::open_store(dir.file("tessary.db"));
  Secret32 seed = crypto::random_secret();
  std::string address;

  Peer(const devserver::Server& server, const std::string& user) : address(on(server, user)) {
    // Registration needs the server's key pinned already.
    EXPECT_TRUE(store->pin_server("127.0.0.1", server.port(), server.static_public()));
    auto registered = ops::register_name(*store, *Address::parse(address), seed, std::nullopt, 10);
    EXPECT_TRUE(registered.has_value()) << registered.error();
  }

  std::string send(const std::string& to, const std::string& subject) const {
    auto sent = ops::send(*store, seed, to, subject, "body", std::nullopt, {}, 10);
    return sent ? *sent : "error: " + sent.error();
  }
};

}  // namespace app_test

#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "account.hpp"
#include "address.hpp"
#include "crypto.hpp"
#include "local_files.hpp"
#include "operations.hpp"
#include "server.hpp"
#include "store.hpp"

namespace gui_test {

// Another person on the same vesk-devserver, with a data folder of their own: registered and
// pinned without the window, to write to the user or to be written to.
struct Someone {
  std::shared_ptr<Store> store;
  Secret32 seed = crypto::random_secret();
  Address address;

  void sign_up(const devserver::Server& server, const std::filesystem::path& dir, const std::string& user) {
    std::filesystem::create_directories(dir);
    auto saved = ops::save_key((dir / "tessary.key").string(), seed);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    auto opened = Store::open(dir / "tessary.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    store = std::move(*opened);
    ASSERT_TRUE(store->pin_server("127.0.0.1", server.port(), server.static_public()));
    address = *Address::parse(user + "@127.0.0.1:" + std::to_string(server.port()));
    auto registered = ops::register_name(*store, address, seed, std::nullopt, 10);
    ASSERT_TRUE(registered.has_value()) << registered.error();
  }
  Key32 key() const { return Identity::from_seed(account::identity_seed(seed, 0)).public_key(); }
  std::string uri(const Key32& key) const { return address.uri(key); }
  std::string uri() const { return uri(key()); }
};

}  // namespace gui_test

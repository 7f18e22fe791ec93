/*
 * Gives tests a registered user on a running devserver. sign_up() fills the store, the typed text
 * and the address, and sending and fetching then work through that store with the seed, so they
 * need a sign-up first. On a default-made object the store is still null until then.
 */
#include "someone.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "account.hpp"
#include "client.hpp"
#include "local_files.hpp"
#include "loopback_server.hpp"
#include "store_test_files.hpp"

namespace test_support {

Someone::Someone(const devserver::Server& server, const std::string& user) : own_dir_(std::make_unique<TempDir>()) {
  sign_up(server, own_dir_->path(), user);
}

// A failed ASSERT leaves only this function, and the constructor carries on regardless. A first
// sign-up that cannot open the database therefore leaves the store null, with the test marked as
// failed.
void Someone::sign_up(const devserver::Server& server, const std::filesystem::path& dir, const std::string& user) {
  std::filesystem::create_directories(dir);
  auto saved = ops::save_key((dir / "tessary.key").string(), seed);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  auto opened = Store::open(dir / "tessary.db");
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  store = std::move(*opened);
  ASSERT_TRUE(store->pin_server("127.0.0.1", server.port(), server.static_public()));
  typed = address_on(server, user);
  address = *Address::parse(typed);
  auto registered = ops::register_name(*store, address, seed, std::nullopt, 10);
  ASSERT_TRUE(registered.has_value()) << registered.error();
}

// Derived anew from the seed on each call, with the same index 0 that forge() uses, so it works
// before sign_up() too.
Key32 Someone::key() const { return Identity::from_seed(account::identity_seed(seed, 0)).public_key(); }

std::string Someone::send(const std::string& to, const std::string& subject, const std::string& body,
                          const std::vector<ops::HeaderRow>& headers) const {
  auto sent = ops::send(*store, seed, to, subject, body, std::nullopt, headers, 10);
  return sent ? *sent : "error: " + sent.error();
}

void Someone::write(const std::string& to, const std::string& subject, const std::string& body,
                    const std::vector<ops::HeaderRow>& headers) const {
  auto sent = ops::send(*store, seed, to, subject, body, std::nullopt, headers, 10);
  ASSERT_TRUE(sent.has_value()) << sent.error();
}

// Builds the message by hand and passes it to client::send, below the ops layer that send() and
// write() use. The Reply-To header pairs the claimed address with this sender's own key. Both
// addresses are dereferenced unchecked, so they must parse.
void Someone::forge(const std::string& to, const std::string& claimed, const std::string& subject,
                    const std::string& body) const {
  auto account = Account::create(seed, 0);
  ASSERT_TRUE(account.has_value());
  Outgoing outgoing;
  outgoing.body = store_test::text_bytes(body);
  outgoing.to = *Address::parse(to);
  outgoing.subject = subject;
  outgoing.no_reply_to = true;
  outgoing.headers = {{"Reply-To", Address::parse(claimed)->uri(account->me().public_key())}};
  ASSERT_TRUE(client::send(*store, *account, outgoing, 10));
}

void Someone::fetch() const {
  auto fetched = ops::fetch(*store, seed, std::make_shared<std::atomic<bool>>(false), 10);
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
}

}  // namespace test_support

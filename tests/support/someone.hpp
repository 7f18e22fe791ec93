#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "address.hpp"
#include "crypto.hpp"
#include "operations.hpp"
#include "server.hpp"
#include "store.hpp"
#include "temp_dir.hpp"

namespace test_support {

// Another person on the same vesk-devserver, with a data folder of their own: registered and
// pinned through the operations layer, the way tessary-cli does it, to write to the user or to
// be written to.
class Someone {
  // First, so that it goes last: the store closes before its folder is removed.
  std::unique_ptr<TempDir> own_dir_;

 public:
  std::shared_ptr<Store> store;
  Secret32 seed = crypto::random_secret();
  Address address;
  std::string typed;  // "user@127.0.0.1:PORT", as a person types it

  Someone() = default;
  // Signed up in a folder of their own, removed with them.
  Someone(const devserver::Server& server, const std::string& user);

  // Saves the seed file and the store into `dir`, pins `server` and registers `user` there.
  void sign_up(const devserver::Server& server, const std::filesystem::path& dir, const std::string& user);

  Key32 key() const;
  std::string uri(const Key32& key) const { return address.uri(key); }
  std::string uri() const { return uri(key()); }

  // The status line of the send, or "error: " and why.
  std::string send(const std::string& to, const std::string& subject, const std::string& body = "body",
                   const std::vector<ops::HeaderRow>& headers = {}) const;
  // The same, failing the running test when the send fails.
  void write(const std::string& to, const std::string& subject, const std::string& body,
             const std::vector<ops::HeaderRow>& headers = {}) const;
  // A message whose only reply address names `claimed`, which this key does not prove.
  void forge(const std::string& to, const std::string& claimed, const std::string& subject,
             const std::string& body) const;
  void fetch() const;
};

}  // namespace test_support

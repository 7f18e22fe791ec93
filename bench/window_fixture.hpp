#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "address.hpp"
#include "bytes.hpp"
#include "store.hpp"

// Data folders as the window finds them after registering: the seed file, and a store holding
// the account and the pinned server, with or without stored mail.
namespace window_bench {

// Writes the seed file into `dir` (which exists) and opens its store with `address` as the
// account and `server_key` pinned for the address's server.
tl::expected<std::shared_ptr<Store>, std::string> prepare_folder(const std::filesystem::path& dir, const Secret32& seed,
                                                                 const Address& address, const Key32& server_key);

struct Fixture {
  std::filesystem::path dir;
  size_t inbox = 0;
  size_t requests = 0;
  size_t sent = 0;
};

// A folder holding `total` messages sealed to its own identity: about nine in ten in the Inbox,
// the rest in Requests and Sent, from twenty senders over the past year. Sealing takes a while
// at large counts, so the folder is kept under the temporary directory and reused once a
// marker, written last, says it is whole. The read list is removed, so every row is unread.
tl::expected<Fixture, std::string> cached_fixture(size_t total);

}  // namespace window_bench

#include "workspace.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <system_error>

#include "data_dir.hpp"

namespace cli {

ops::Outcome<Workspace> Workspace::open(const std::optional<std::string>& dir_override) {
  std::filesystem::path dir = dir_override ? std::filesystem::path(*dir_override) : ops::data_dir_from_environment();
  if (auto error = ops::create_data_dir(dir)) {
    return tl::unexpected(std::move(*error));
  }
  ops::remove_leftovers(dir.string());
  return Workspace(std::move(dir));
}

std::string Workspace::file(std::string_view name) const { return (dir_ / name).string(); }

ops::Outcome<std::reference_wrapper<Store>> Workspace::store() {
  if (!store_) {
    const std::string path = file("tessary.db");
    ops::make_private(path);
    auto opened = Store::open(path);
    if (!opened) {
      return tl::unexpected("cannot open " + path + ": " + ops::explain(opened.error()));
    }
    store_ = std::move(*opened);
  }
  return std::ref(*store_);
}

ops::Outcome<Secret32> Workspace::seed() const {
  const std::string path = file("tessary.key");
  // A link in the seed's place is reported by load_key, not taken for a missing seed.
  std::error_code ignored;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
    return tl::unexpected(std::string(NO_IDENTITY));
  }
  return ops::load_key(path);
}

ops::Outcome<Ready> Workspace::ready() {
  auto loaded = seed();
  if (!loaded) {
    return tl::unexpected(loaded.error());
  }
  auto opened = store();
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  return Ready{*opened, *loaded};
}

ops::Outcome<ops::Lists> Workspace::lists(Ready& ready, const ops::ReadSet& read) {
  // Rounds, each written to the index as it ends, so that a first indexing shows its progress
  // and an interrupted one keeps what it did. Every round builds the lists whole, so they grow.
  size_t round = 2000;
  constexpr size_t kLargestRound = 100000;
  auto said = std::chrono::steady_clock::now();
  while (true) {
    auto lists = index_->reload_waiting(ready.store, ready.seed, read, round);
    round = std::min(round * 2, kLargestRound);
    if (!lists) {
      return tl::unexpected(lists.error());
    }
    if (!*lists) {
      // Nothing changed since the last round of this process: it cannot be, as every
      // incomplete round asks for the next; build them whole.
      return index_->lists(ready.store, ready.seed, read);
    }
    if ((*lists)->complete) {
      return std::move(**lists);
    }
    // At most a line a second.
    if (const auto now = std::chrono::steady_clock::now(); now - said >= std::chrono::seconds(1)) {
      std::cerr << ops::indexing_text((*lists)->indexed, (*lists)->stored) << std::endl;
      said = now;
    }
  }
}

ops::ReadSet Workspace::read_set() const { return ops::load_read_list(file("read.txt")); }

void Workspace::mark_read(const std::string& id) const {
  if (!read_set().contains(id)) {
    ops::append_read(file("read.txt"), id);
  }
}

}  // namespace cli

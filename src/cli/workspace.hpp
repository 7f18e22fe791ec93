#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "operations.hpp"

// The data directory as the window keeps it: the store, the seed, the drafts and the read list.
namespace cli {

inline constexpr std::string_view NO_IDENTITY = "no identity yet: run `tessary-cli init` or `tessary-cli restore`";

// What most commands need: the store and the seed of the identity.
struct Ready {
  Store& store;
  Secret32 seed;
};

class Workspace {
 public:
  // Settles the directory (the override, else the window's rule) and creates it when missing.
  [[nodiscard]] static ops::Outcome<Workspace> open(const std::optional<std::string>& dir_override);

  const std::filesystem::path& dir() const { return dir_; }
  std::string file(std::string_view name) const;

  // Opened on first use, so commands that only touch the seed file leave the database alone.
  [[nodiscard]] ops::Outcome<std::reference_wrapper<Store>> store();
  [[nodiscard]] ops::Outcome<Secret32> seed() const;
  // The seed first, so that without an identity nothing is created or changed.
  [[nodiscard]] ops::Outcome<Ready> ready();

  ops::ReadSet read_set() const;
  // Appends `id` to the read list unless it is there already, as opening it in the window does.
  void mark_read(const std::string& id) const;

 private:
  explicit Workspace(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
};

}  // namespace cli

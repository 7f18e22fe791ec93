#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mail_index.hpp"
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

  // The mail lists through the index on disk, which opens only what it lacks; while it is
  // being made, its progress goes to standard error.
  [[nodiscard]] ops::Outcome<ops::Lists> lists(Ready& ready, const ops::ReadSet& read);
  // The index, for dropping a deleted message from it at once.
  ops::MailIndex& index() { return *index_; }

  ops::ReadSet read_set() const;
  // Appends `id` to the read list unless it is there already, as opening it in the window does.
  void mark_read(const std::string& id) const;

 private:
  explicit Workspace(std::filesystem::path dir)
      : dir_(std::move(dir)), index_(std::make_shared<ops::MailIndex>(dir_ / ops::INDEX_FILE_NAME)) {}

  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<ops::MailIndex> index_;
};

}  // namespace cli

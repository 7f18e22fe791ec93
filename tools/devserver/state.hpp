#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "account.hpp"
#include "bytes.hpp"
#include "error.hpp"
#include "sqlite_db.hpp"

// What the server remembers: which names hold which keys (with the certificates that moved
// them), each user's accept tokens, and the mail waiting for each user. Every call takes the
// one lock, so each answer is consistent on its own.
namespace devserver {

struct Mail {
  Key32 id{};
  uint64_t time = 0;
  uint8_t tier = 0;  // 0 main inbox, 1 requests
  Bytes envelope;
};

struct Binding {
  Key32 key{};
  std::vector<Bytes> certificates;  // oldest first
};

// The user whose chain holds a key, with the tokens that admit mail to its main tier.
struct Recipient {
  Bytes name;
  std::vector<Key32> tokens;
};

enum class Enrolment { Bound, NameTaken, KeyTaken };
enum class Rotation { Rotated, UnknownName, WrongStart, KeyTaken, ChainFull };

class State {
 public:
  // No file: a fresh state in memory.
  [[nodiscard]] static Result<std::unique_ptr<State>> open(const std::optional<std::filesystem::path>& file);

  [[nodiscard]] Result<std::optional<Binding>> resolve(ByteView name);
  // Binding a name again to the key it already holds succeeds.
  [[nodiscard]] Result<Enrolment> enrol(ByteView name, const Key32& key);
  // The certificate must already be verified for the name.
  [[nodiscard]] Result<Rotation> rotate(ByteView name, const RotationCert& cert);
  [[nodiscard]] Result<std::optional<Recipient>> recipient(const Key32& key);

  // Both answer the size of the token set the user now holds.
  [[nodiscard]] Result<size_t> replace_tokens(ByteView name, const std::vector<Key32>& tokens);
  [[nodiscard]] Result<size_t> token_count(ByteView name);

  // Keeps the first copy when the same envelope arrives twice.
  [[nodiscard]] Status store(ByteView name, const Mail& mail);
  // At most `limit` entries after (time, id) in that order, stopping before the entry whose
  // envelope would take the entries' total (heads included) past `budget` bytes.
  [[nodiscard]] Result<std::vector<Mail>> after(ByteView name, uint64_t time, const Key32& id, size_t limit,
                                                size_t budget);
  // Answers how many of the ids it found and dropped.
  [[nodiscard]] Result<size_t> drop(ByteView name, const std::vector<Key32>& ids);

 private:
  explicit State(sqlite::Db db) : db_(std::move(db)) {}
  template <class Body>
  auto transaction(Body body) -> decltype(body());
  [[nodiscard]] Result<std::optional<std::pair<Key32, int64_t>>> current(ByteView name);
  [[nodiscard]] Result<bool> key_bound(const Key32& key);

  std::mutex mutex_;
  sqlite::Db db_;
};

}  // namespace devserver

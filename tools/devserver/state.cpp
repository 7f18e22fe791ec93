/*
 * Keeps the server's names, keys, tokens and waiting mail in one SQLite database, on disk or in
 * memory. Each name owns a chain of keys: enrolment adds the first link, rotation adds the next
 * with its certificate, and the link with the highest position is the current key. Methods that
 * serve requests hold mutex_ while they use the connection, and those that make several dependent
 * changes or checks run them in one transaction. Mail is read in pages by time and id, and stays
 * until it is dropped by id.
 */
#include "state.hpp"

#include <limits>

#include "protocol.hpp"

namespace devserver {
namespace {

using sqlite::Row;

constexpr int64_t kVersion = 1;

// The primary key on chain binds a key to one name at most, and the unique pair stops two links
// from sharing a position. The certificate is null for the first link, which replaced no key. The
// mail_order index matches the order in which pages of mail are read.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE chain (
  key BLOB PRIMARY KEY,
  name BLOB NOT NULL,
  position INTEGER NOT NULL,
  certificate BLOB,
  UNIQUE (name, position)
);
CREATE TABLE tokens (
  name BLOB NOT NULL,
  token BLOB NOT NULL,
  PRIMARY KEY (name, token)
);
CREATE TABLE mail (
  name BLOB NOT NULL,
  id BLOB NOT NULL,
  time INTEGER NOT NULL,
  tier INTEGER NOT NULL,
  envelope BLOB NOT NULL,
  PRIMARY KEY (name, id)
);
CREATE INDEX mail_order ON mail (name, time, id);
PRAGMA user_version = 1;
)sql";

// A new database reports version 0 and gets the tables; a file with another unknown version is
// refused untouched. Tables and version number are written in one transaction, so an interrupted
// setup leaves version 0 and the next start can try again.
Status prepare_schema(sqlite::Db& db) {
  auto version = db.first("PRAGMA user_version", [](const Row& r) { return r.integer(0); });
  if (!version) {
    return fail(version.error());
  }
  const int64_t found = version->value_or(0);
  if (found == kVersion) {
    return {};
  }
  if (found != 0) {
    return fail_other("state file has version " + std::to_string(found) + ", this server knows " +
                      std::to_string(kVersion));
  }
  return db.exec("BEGIN;" + std::string(kSchema) + "COMMIT;");
}

}  // namespace

Result<std::unique_ptr<State>> State::open(const std::optional<std::filesystem::path>& file) {
  // NOMUTEX turns off SQLite's own locking of the connection, so mutex_ must be held around each
  // use of db_ once the State is shared.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  auto db = sqlite::Db::open(file ? file->string() : ":memory:", flags);
  if (!db) {
    return fail(db.error());
  }
  if (file) {
    if (auto tuned = db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL"); !tuned) {
      return fail(tuned.error());
    }
    // Waits up to two seconds for a lock held by another process before giving up.
    if (auto busy = db->set_busy_timeout(2000); !busy) {
      return fail(busy.error());
    }
  }
  if (auto schema = prepare_schema(*db); !schema) {
    return fail(schema.error());
  }
  return std::unique_ptr<State>(new State(std::move(*db)));
}

// Runs body between BEGIN and COMMIT, with mutex_ already held by the caller. An error from body
// rolls everything back; a refusal such as NameTaken is an ordinary value, so it commits, with
// nothing written. IMMEDIATE takes the write lock at the start, so no other process can change
// what body has read before it writes.
template <class Body>
auto State::transaction(Body body) -> decltype(body()) {
  if (auto begun = db_.exec("BEGIN IMMEDIATE"); !begun) {
    return fail(begun.error());
  }
  auto result = body();
  if (!result) {
    (void)db_.exec("ROLLBACK");
    return result;
  }
  // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail; the
  // rollback clears it.
  if (auto committed = db_.exec("COMMIT"); !committed) {
    (void)db_.exec("ROLLBACK");
    return fail(committed.error());
  }
  return result;
}

// The newest link of a name, or nothing for an unknown name. Takes no lock itself, so the caller
// must hold mutex_.
Result<std::optional<std::pair<Key32, int64_t>>> State::current(ByteView name) {
  return db_.first(
      "SELECT key, position FROM chain WHERE name = ?1 ORDER BY position DESC LIMIT 1",
      [](const Row& r) {
        return std::pair{r.key(0).value_or(Key32{}), r.integer(1)};
      },
      name);
}

// Finds retired keys as well as current ones, since rotation leaves old links in place. The caller
// must hold mutex_.
Result<bool> State::key_bound(const Key32& key) {
  auto found = db_.first(
      "SELECT 1 FROM chain WHERE key = ?1", [](const Row&) { return true; }, ByteView(key));
  if (!found) {
    return fail(found.error());
  }
  return found->has_value();
}

// Gives the current key and the certificates that lead to it, oldest first. A name enrolled with
// A, then rotated to B and to C, answers C with the certificates for A to B and B to C; a name
// that never rotated has none.
Result<std::optional<Binding>> State::resolve(ByteView name) {
  std::lock_guard lock(mutex_);
  struct Link {
    Key32 key;
    std::optional<Bytes> certificate;
  };
  auto links = db_.rows(
      "SELECT key, certificate FROM chain WHERE name = ?1 ORDER BY position",
      [](const Row& r) {
        return std::optional<Link>(
            Link{r.key(0).value_or(Key32{}), r.is_null(1) ? std::nullopt : std::optional(r.bytes(1))});
      },
      name);
  if (!links) {
    return fail(links.error());
  }
  if (links->empty()) {
    return std::optional<Binding>{};
  }
  Binding binding{links->back().key, {}};
  for (Link& link : *links) {
    if (link.certificate) {
      binding.certificates.push_back(std::move(*link.certificate));
    }
  }
  return std::optional<Binding>(std::move(binding));
}

// Repeating an enrolment with the name's current key succeeds and writes nothing. After a rotation
// from A to B, enrolling the same name with A gives NameTaken, and enrolling another name with A
// gives KeyTaken.
Result<Enrolment> State::enrol(ByteView name, const Key32& key) {
  std::lock_guard lock(mutex_);
  return transaction([&]() -> Result<Enrolment> {
    auto held = current(name);
    if (!held) {
      return fail(held.error());
    }
    if (*held) {
      return (*held)->first == key ? Enrolment::Bound : Enrolment::NameTaken;
    }
    auto bound = key_bound(key);
    if (!bound) {
      return fail(bound.error());
    }
    if (*bound) {
      return Enrolment::KeyTaken;
    }
    if (auto added = db_.run("INSERT INTO chain (key, name, position) VALUES (?1, ?2, 0)", ByteView(key), name);
        !added) {
      return fail(added.error());
    }
    return Enrolment::Bound;
  });
}

// Checks how the certificate fits the stored chain, not the certificate itself. Sending the same
// one twice gives WrongStart the second time, as the current key has moved on, and rotating back
// to an earlier key gives KeyTaken.
Result<Rotation> State::rotate(ByteView name, const RotationCert& cert) {
  std::lock_guard lock(mutex_);
  return transaction([&]() -> Result<Rotation> {
    auto held = current(name);
    if (!held) {
      return fail(held.error());
    }
    if (!*held) {
      return Rotation::UnknownName;
    }
    const auto [key, position] = **held;
    if (key != cert.old) {
      return Rotation::WrongStart;
    }
    auto bound = key_bound(cert.new_);
    if (!bound) {
      return fail(bound.error());
    }
    if (*bound) {
      return Rotation::KeyTaken;
    }
    // Clients refuse longer chains, so a name that reached the limit stays where it is.
    if (position >= int64_t{account::CHAIN_LIMIT}) {
      return Rotation::ChainFull;
    }
    const auto encoded = cert.encode();
    if (auto added = db_.run("INSERT INTO chain (key, name, position, certificate) VALUES (?1, ?2, ?3, ?4)",
                             ByteView(cert.new_), name, position + 1, ByteView(encoded));
        !added) {
      return fail(added.error());
    }
    return Rotation::Rotated;
  });
}

// Any key in the chain leads to its name, so mail addressed to a key from before a rotation still
// finds its owner.
Result<std::optional<Recipient>> State::recipient(const Key32& key) {
  std::lock_guard lock(mutex_);
  auto name = db_.first(
      "SELECT name FROM chain WHERE key = ?1", [](const Row& r) { return r.bytes(0); }, ByteView(key));
  if (!name) {
    return fail(name.error());
  }
  if (!*name) {
    return std::optional<Recipient>{};
  }
  auto tokens = db_.rows(
      "SELECT token FROM tokens WHERE name = ?1", [](const Row& r) { return r.key(0); }, ByteView(**name));
  if (!tokens) {
    return fail(tokens.error());
  }
  return std::optional<Recipient>(Recipient{std::move(**name), std::move(*tokens)});
}

// Returns how many distinct tokens are now held: a list of T1, T1, T2 gives 2, and an empty list
// clears them and gives 0. If an insert fails, the rollback brings the old set back.
Result<size_t> State::replace_tokens(ByteView name, const std::vector<Key32>& tokens) {
  std::lock_guard lock(mutex_);
  return transaction([&]() -> Result<size_t> {
    if (auto cleared = db_.run("DELETE FROM tokens WHERE name = ?1", name); !cleared) {
      return fail(cleared.error());
    }
    for (const Key32& token : tokens) {
      if (auto added = db_.run("INSERT OR IGNORE INTO tokens (name, token) VALUES (?1, ?2)", name, ByteView(token));
          !added) {
        return fail(added.error());
      }
    }
    auto count = db_.first(
        "SELECT count(*) FROM tokens WHERE name = ?1", [](const Row& r) { return r.integer(0); }, name);
    if (!count) {
      return fail(count.error());
    }
    return static_cast<size_t>(count->value_or(0));
  });
}

Result<size_t> State::token_count(ByteView name) {
  std::lock_guard lock(mutex_);
  auto count = db_.first(
      "SELECT count(*) FROM tokens WHERE name = ?1", [](const Row& r) { return r.integer(0); }, name);
  if (!count) {
    return fail(count.error());
  }
  return static_cast<size_t>(count->value_or(0));
}

// Mail whose id the name already holds is ignored and still reported as success, so the first copy
// stays and a repeated delivery does no harm.
Status State::store(ByteView name, const Mail& mail) {
  std::lock_guard lock(mutex_);
  // SQLite integers are signed, so a larger time is capped rather than turned negative, which
  // would sort it first.
  const auto time = static_cast<int64_t>(std::min<uint64_t>(mail.time, std::numeric_limits<int64_t>::max()));
  return db_.run("INSERT OR IGNORE INTO mail (name, id, time, tier, envelope) VALUES (?1, ?2, ?3, ?4, ?5)", name,
                 ByteView(mail.id), time, int64_t{mail.tier}, ByteView(mail.envelope));
}

// Returns mail that follows the given time and id. The id settles ties: after time 100 and id B
// come the entries at 100 with an id above B, then those at 101. Passing the last entry of one
// page asks for the next without repeats.
Result<std::vector<Mail>> State::after(ByteView name, uint64_t time, const Key32& id, size_t limit, size_t budget) {
  std::vector<Mail> out;
  // Nothing is ever stored later than the largest time SQLite holds.
  if (time > uint64_t{std::numeric_limits<int64_t>::max()} || limit == 0) {
    return out;
  }
  std::lock_guard lock(mutex_);
  auto statement = db_.prepare(
      "SELECT id, time, tier, length(envelope), envelope FROM mail "
      "WHERE name = ?1 AND (time > ?2 OR (time = ?2 AND id > ?3)) ORDER BY time, id LIMIT ?4");
  if (!statement) {
    return fail(statement.error());
  }
  if (auto bound = statement->bind_all(name, static_cast<int64_t>(time), ByteView(id), static_cast<int64_t>(limit));
      !bound) {
    return fail(bound.error());
  }
  size_t used = 0;
  while (true) {
    auto more = statement->step();
    if (!more) {
      return fail(more.error());
    }
    if (!*more) {
      return out;
    }
    const Row row = statement->row();
    const auto length = static_cast<size_t>(std::max<int64_t>(row.integer(3), 0));
    // Each entry costs 45 bytes plus its envelope. With a budget of 2000 and two envelopes of
    // 1000, the first uses 1045 and the second would reach 2090, so one is returned. Stopping here
    // instead of trying smaller mail keeps the caller's position from passing over an entry.
    if (used + ENTRY_HEAD + length > budget) {
      return out;
    }
    used += ENTRY_HEAD + length;
    out.push_back(Mail{row.key(0).value_or(Key32{}), static_cast<uint64_t>(std::max<int64_t>(row.integer(1), 0)),
                       static_cast<uint8_t>(row.integer(2)), row.bytes(4)});
  }
}

// Counts the rows really removed: an unknown id adds 0 and an id listed twice counts once. An
// error part way undoes the whole list.
Result<size_t> State::drop(ByteView name, const std::vector<Key32>& ids) {
  std::lock_guard lock(mutex_);
  return transaction([&]() -> Result<size_t> {
    size_t dropped = 0;
    for (const Key32& id : ids) {
      if (auto removed = db_.run("DELETE FROM mail WHERE name = ?1 AND id = ?2", name, ByteView(id)); !removed) {
        return fail(removed.error());
      }
      dropped += static_cast<size_t>(db_.changes());
    }
    return dropped;
  });
}

}  // namespace devserver

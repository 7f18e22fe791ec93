/*
 * Keeps an account, its server pins, contacts, keys, tokens and mail in one SQLite database.
 * `open` and `init` prepare the schema before a Store exists; from then on its methods reach the
 * connection through `locked`, which holds one mutex for the length of a callback. Callbacks bind
 * parameters and copy rows into plain values, so parsing and key matching can go on after the lock
 * is released. Single settings live in the `state` row with id 1, and the updates to it change
 * nothing if that row is absent. Writes that must succeed or fail together share an explicit
 * transaction.
 */
#include "store.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "sqlite_db.hpp"
#include "store_schema.hpp"

namespace {

using sqlite::Row;

// The mail queries share one column order, which `stored_from` reads by position: id, envelope,
// time, recipient, kept. Inbox rows have no recipient and sent rows no kept flag, so NULL and 0
// fill those places. Sorting by id after time gives messages of the same second a fixed order.
constexpr std::string_view kMailAll =
    "SELECT id, envelope, received_at, NULL, kept FROM inbox ORDER BY received_at, id";
constexpr std::string_view kMailTier =
    "SELECT id, envelope, received_at, NULL, kept FROM inbox WHERE tier = ?1 ORDER BY received_at, id";
constexpr std::string_view kMailSent = "SELECT id, envelope, sent_at, recipient, 0 FROM sent ORDER BY sent_at, id";
// An id already on record keeps its first `at`, so marking a message as seen twice is harmless and
// reports success.
constexpr std::string_view kInsertSeen = "INSERT OR IGNORE INTO seen (id, at) VALUES (?1, ?2)";

// This number and `kRequestsTier` are compared with the `tier` column, so changing either would
// move mail already saved to another folder. The store methods write the caller's tier as given,
// so callers must use the same two numbers.
constexpr int64_t kInboxTier = 0;
// How long a delete waits for another connection's reader before leaving the log as it is.
constexpr int kLogWaitMs = 200;
constexpr int64_t kRequestsTier = 1;

int64_t flag(bool value) { return value ? 1 : 0; }

// SQLite integers are signed 64-bit, so the unsigned clock value is converted once here for
// binding.
int64_t now_value() { return static_cast<int64_t>(store::now()); }

// Both inbox tiers live in one table; the folder text never reaches the SQL.
bool is_sent(std::string_view folder) { return folder == "sent"; }

// Builds the `host` key of the servers table. The default port is left out: port 4000, when it is
// not the default, turns "a.example" into "a.example:4000", while the default port gives plain
// "a.example". Pinning, lookup and unpinning must all build the key here or they would miss each
// other's rows. A changed default would make the bare names already stored stand for the new port.
std::string pin_host(std::string_view host, uint16_t port) {
  std::string out(host);
  if (port != address::DEFAULT_PORT) {
    out += ":" + std::to_string(port);
  }
  return out;
}

// The raw columns of a stored account, each possibly NULL, copied out under the lock so that
// `account_from` can judge them afterwards.
struct AccountRow {
  std::optional<std::string> username;
  std::optional<std::string> host;
  std::optional<int64_t> port;
  std::optional<std::string> scheme;
};

// Keeps NULL apart from empty text, which `Row::text` alone would read as the same value.
std::optional<std::string> optional_text(const Row& row, int column) {
  return row.is_null(column) ? std::nullopt : std::optional<std::string>(row.text(column));
}

tl::unexpected<Error> unparseable(const std::string& detail) {
  return fail_other("stored account is not parseable: " + detail);
}

// A NULL username or host means that no account is set, which is a success holding nothing.
// Otherwise the address is put back into text and parsed again, so stored values must pass the
// same parser as any other address. A failure there is an error, not a missing account.
Result<std::optional<Address>> account_from(const AccountRow& row) {
  if (!row.username || !row.host) {
    return std::optional<Address>{};
  }
  // A NULL scheme reads as tcp, and so does any text other than "rns".
  const bool rns = row.scheme.value_or("tcp") == "rns";
  const std::string text = (rns ? "vesk+rns://" : "") + *row.username + "@" + *row.host;
  auto parsed = Address::parse(text);
  if (!parsed) {
    return unparseable(parsed.error().text());
  }
  // Only the tcp form takes its port from the column; for rns the column is ignored. The range
  // check comes before the narrowing cast, because 70000 would otherwise wrap to 4464 and look
  // like a real port.
  if (!rns) {
    const int64_t port = row.port.value_or(address::DEFAULT_PORT);
    if (port < 0 || port > std::numeric_limits<uint16_t>::max()) {
      return unparseable("port " + std::to_string(port) + " is out of range");
    }
    parsed->port = static_cast<uint16_t>(port);
  }
  return std::optional<Address>(std::move(*parsed));
}

// A row whose id is not 32 bytes becomes nothing: `Db::rows` then leaves it out of a list, and
// `Db::first` reports a row that holds no value.
std::optional<Stored> stored_from(const Row& row) {
  auto id = row.key(0);
  if (!id) {
    return std::nullopt;
  }
  return Stored{*id, row.bytes(1), row.integer(2), optional_text(row, 3), row.flag(4)};
}

std::optional<Key32> key_at_0(const Row& row) { return row.key(0); }

// For queries that ask only whether a row exists: the answer is whether `Db::first` found one, not
// the value mapped from it.
bool any_row(const Row&) { return true; }

}  // namespace

namespace store {

// Whole seconds since 1970. A clock set before then gives 0, since casting -1 to unsigned would
// give the largest 64-bit value. The system clock can be set back, so later calls may return
// smaller numbers.
uint64_t now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace store

// Runs `use` on the connection with the mutex held and returns its result by value. The callback
// must copy what it needs, since text views die with the statement, and must not call another
// Store method that would take the mutex again on the same thread.
template <class Use>
auto Store::locked(Use&& use) {
  std::lock_guard lock(mutex_);
  return use(*db_);
}

Store::Store(std::unique_ptr<sqlite::Db> db) : db_(std::move(db)) {}

// Defined here, where `sqlite::Db` is a complete type, which the `unique_ptr` needs in order to
// delete it.
Store::~Store() = default;

Result<std::shared_ptr<Store>> Store::open(const std::string& path) {
  // NOMUTEX turns off SQLite's own locking of the connection, so threads are kept apart by
  // `locked` alone. The URI flag lets `path` be a "file:" URI as well as a plain path.
  auto db = sqlite::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) {
    return fail(db.error());
  }
  return init(std::move(*db));
}

Result<std::shared_ptr<Store>> Store::init(sqlite::Db db) {
  // No lock is needed yet, as no other thread can know of this connection. If the schema fails,
  // `db` closes on return and no Store is made.
  if (auto status = store::prepare_schema(db); !status) {
    return fail(status.error());
  }
  return std::shared_ptr<Store>(new Store(std::make_unique<sqlite::Db>(std::move(db))));
}

Status Store::set_account(const Address& address) {
  return locked([&](sqlite::Db& db) {
    return db.run("UPDATE state SET username = ?1, host = ?2, port = ?3, scheme = ?4 WHERE id = 1", address.user,
                  address.host, int64_t{address.port}, address::scheme_text(address.scheme));
  });
}

Result<std::optional<Address>> Store::account() {
  auto row = locked([](sqlite::Db& db) {
    return db.first("SELECT username, host, port, scheme FROM state WHERE id = 1", [](const Row& r) {
      return AccountRow{optional_text(r, 0), optional_text(r, 1),
                        r.is_null(2) ? std::nullopt : std::optional<int64_t>(r.integer(2)), optional_text(r, 3)};
    });
  });
  if (!row) {
    return fail(row.error());
  }
  if (!row->has_value()) {
    return std::optional<Address>{};
  }
  return account_from(**row);
}

// A stored index outside the 32-bit range reads as the largest one, which no account chain
// reaches, rather than wrapping round to an index that looks valid.
Result<uint32_t> Store::rotations() {
  auto n = locked([](sqlite::Db& db) {
    return db.first("SELECT rotations FROM state WHERE id = 1", [](const Row& r) { return r.integer(0); });
  });
  if (!n) {
    return fail(n.error());
  }
  const int64_t value = n->value_or(0);
  // For example, -1 and 4294967296 both read as 4294967295. No row at all reads as 0.
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

Status Store::set_rotations(uint32_t n) {
  return locked([&](sqlite::Db& db) { return db.run("UPDATE state SET rotations = ?1 WHERE id = 1", int64_t{n}); });
}

// The initial empty id, or any id of another length, reads as 32 zero bytes.
Result<Cursor> Store::cursor() {
  auto found = locked([](sqlite::Db& db) {
    return db.first("SELECT after_time, after_id FROM state WHERE id = 1", [](const Row& r) {
      return Cursor{r.integer(0), r.key(1).value_or(Key32{})};
    });
  });
  if (!found) {
    return fail(found.error());
  }
  return found->value_or(Cursor{});
}

// Time and id are written by one statement, so a reader never gets the time of one position with
// the id of another.
Status Store::set_cursor(int64_t time, const Key32& id) {
  return locked([&](sqlite::Db& db) {
    return db.run("UPDATE state SET after_time = ?1, after_id = ?2 WHERE id = 1", time, ByteView(id));
  });
}

// While this is false, `token_set` returns no tokens; `accept` sets it back to true.
Status Store::set_sync_ok(bool ok) {
  return locked([&](sqlite::Db& db) { return db.run("UPDATE state SET sync_ok = ?1 WHERE id = 1", flag(ok)); });
}

// Replaces any earlier pin for the same host and port without comparing keys. A caller that needs
// to notice a changed key has to read `server_pin` first.
Status Store::pin_server(std::string_view host, uint16_t port, const Key32& key) {
  const std::string pin = pin_host(host, port);
  return locked([&](sqlite::Db& db) {
    return db.run(
        "INSERT INTO servers (host, static, pinned_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (host) DO UPDATE SET static = ?2, pinned_at = ?3",
        pin, ByteView(key), now_value());
  });
}

Result<std::optional<Key32>> Store::server_pin(std::string_view host, uint16_t port) {
  const std::string pin = pin_host(host, port);
  auto found =
      locked([&](sqlite::Db& db) { return db.first("SELECT static FROM servers WHERE host = ?1", key_at_0, pin); });
  // The outer optional says whether a row was found, the inner one whether its key had 32 bytes.
  // Both empty cases become one empty result, while a database failure stays an error.
  return found.map([](const std::optional<std::optional<Key32>>& row) { return row.value_or(std::nullopt); });
}

Status Store::unpin_server(std::string_view host, uint16_t port) {
  const std::string pin = pin_host(host, port);
  return locked([&](sqlite::Db& db) { return db.run("DELETE FROM servers WHERE host = ?1", pin); });
}

Result<std::vector<ServerPin>> Store::pins() {
  return locked([](sqlite::Db& db) {
    return db.rows("SELECT host, static FROM servers ORDER BY host", [](const Row& r) -> std::optional<ServerPin> {
      auto key = r.key(1);
      if (!key) {
        return std::nullopt;
      }
      return ServerPin{r.text(0), *key};
    });
  });
}

Result<std::optional<Contact>> Store::contact(std::string_view address) {
  struct Found {
    std::optional<Key32> identity;
    bool verified;
  };
  auto found = locked([&](sqlite::Db& db) {
    return db.first(
        "SELECT identity, verified FROM contacts WHERE address = ?1",
        [](const Row& r) {
          return Found{r.key(0), r.flag(1)};
        },
        address);
  });
  if (!found) {
    return fail(found.error());
  }
  if (!found->has_value()) {
    return std::optional<Contact>{};
  }
  const Found& row = **found;
  // A damaged key is an error, so that the caller does not take a contact already on record for an
  // unknown address.
  if (!row.identity) {
    return fail_other("stored contact identity is not 32 bytes");
  }
  return std::optional<Contact>(Contact{*row.identity, row.verified});
}

// Saves the contact and, when its key is new, drops the tokens that no longer belong to it, in one
// transaction. A caller replacing a key should call `save_history` for the old one first, because
// the clean-up spares only tokens signed by the new key or by one in the history.
Status Store::save_contact(std::string_view address, const Key32& identity, bool verified) {
  return locked([&](sqlite::Db& db) -> Status {
    // IMMEDIATE takes the write lock at once, so no other connection can change the contact
    // between the read below and the write. If this fails, no transaction is open and there is
    // nothing to roll back.
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) {
      return begun;
    }
    auto before = db.first("SELECT identity FROM contacts WHERE address = ?1", key_at_0, address);
    Status saved = before ? Status{} : Status(fail(before.error()));
    if (saved) {
      saved = db.run(
          "INSERT INTO contacts (address, identity, verified, seen_at) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT (address) DO UPDATE SET identity = ?2, verified = ?3, seen_at = ?4",
          address, ByteView(identity), flag(verified), now_value());
    }
    // True for a first contact, for a damaged stored key and for a different key. Testing `saved`
    // first matters: after a failed read `before` holds an error and must not be dereferenced.
    const bool changed = saved && !(before->has_value() && **before == std::optional<Key32>(identity));
    if (changed) {
      // Say the key goes from A to B and the history holds A. A token signed by A or B stays, one
      // signed by C goes, and so does one with no signer recorded.
      saved = db.run(
          "DELETE FROM tokens WHERE address = ?1 AND (identity IS NULL OR (identity != ?2 AND identity NOT IN "
          "(SELECT identity FROM history WHERE address = ?1)))",
          address, ByteView(identity));
    }
    if (saved) {
      saved = db.exec("COMMIT");
    }
    // A failed COMMIT can leave the transaction open, and the next BEGIN on this shared connection
    // would then fail. The result of the rollback is dropped so that the caller gets the first
    // error.
    if (!saved) {
      (void)db.exec("ROLLBACK");
    }
    return saved;
  });
}

Result<std::vector<ContactRow>> Store::contact_rows() {
  return locked([](sqlite::Db& db) {
    return db.rows(
        "SELECT c.address, c.identity, c.verified, a.active FROM contacts c LEFT JOIN accepted a "
        "ON a.address = c.address ORDER BY c.address",
        [](const Row& r) -> std::optional<ContactRow> {
          auto identity = r.key(1);
          if (!identity) {
            return std::nullopt;
          }
          std::optional<int64_t> active;
          // The LEFT JOIN gives NULL for a contact that was never accepted. Reading it as an
          // integer would give 0, the value `block` writes, so the two are told apart here.
          if (!r.is_null(3)) {
            active = r.integer(3);
          }
          return ContactRow{r.text(0), *identity, r.flag(2), active};
        });
  });
}

Result<std::vector<RetiredKey>> Store::history(std::string_view address) {
  return locked([&](sqlite::Db& db) {
    return db.rows(
        "SELECT identity, until FROM history WHERE address = ?1 ORDER BY until",
        [](const Row& r) -> std::optional<RetiredKey> {
          auto identity = r.key(0);
          if (!identity) {
            return std::nullopt;
          }
          return RetiredKey{*identity, r.integer(1)};
        },
        address);
  });
}

// If the table already holds a conflicting row, the insert is skipped and reported as success, so
// the earlier `until` stands.
Status Store::save_history(std::string_view address, const Key32& identity, int64_t until) {
  return locked([&](sqlite::Db& db) {
    return db.run("INSERT OR IGNORE INTO history (address, identity, until) VALUES (?1, ?2, ?3)", address,
                  ByteView(identity), until);
  });
}

Result<senders::KnownKeys> Store::known_keys() {
  // A contact whose stored key is damaged keeps its name on record: dropping the row would
  // let the next stranger claiming that name be believed.
  auto current = locked([&](sqlite::Db& db) {
    return db.rows("SELECT address, identity FROM contacts", [](const Row& r) -> std::optional<senders::KeyOnRecord> {
      return senders::on_record(r.text(0), r.key(1));
    });
  });
  if (!current) {
    return fail(current.error());
  }
  auto retired = locked([&](sqlite::Db& db) {
    return db.rows("SELECT address, identity, until FROM history",
                   [](const Row& r) -> std::optional<senders::RetiredOnRecord> {
                     auto identity = r.key(1);
                     if (!identity) {
                       return std::nullopt;
                     }
                     return senders::RetiredOnRecord{r.text(0), *identity, r.integer(2)};
                   });
  });
  if (!retired) {
    return fail(retired.error());
  }
  // `account` takes the lock itself, so it is called between locked sections and not within one.
  auto own = account();
  if (!own) {
    return fail(own.error());
  }
  senders::KnownKeys known{std::move(*current), std::move(*retired), std::nullopt, {}};
  if (*own) {
    // The account's own short address goes on record with no key beside it.
    known.own = senders::on_record((*own)->short_form(), std::nullopt);
  }
  return known;
}

// Loads the keys afresh on each call, so a contact saved just before is taken into account, at a
// cost that grows with the contacts and history.
Result<senders::Sender> Store::sender_of(ByteView key, std::optional<std::string_view> claimed, int64_t received_at) {
  auto known = known_keys();
  if (!known) {
    return fail(known.error());
  }
  return senders::identify(*known, key, claimed, received_at);
}

Result<std::optional<std::string>> Store::address_of(ByteView key, std::optional<std::string_view> claimed,
                                                     int64_t received_at) {
  auto sender = sender_of(key, claimed, received_at);
  if (!sender) {
    return fail(sender.error());
  }
  return std::move(sender->address);
}

// The identity stays as first accepted: the token the correspondent holds is derived from it.
Status Store::accept(std::string_view address, const Key32& identity) {
  auto accepted = locked([&](sqlite::Db& db) {
    return db.run(
        "INSERT INTO accepted (address, identity, active, added_at) VALUES (?1, ?2, 1, ?3) "
        "ON CONFLICT (address) DO UPDATE SET active = 1",
        address, ByteView(identity), now_value());
  });
  if (!accepted) {
    return accepted;
  }
  // Without this, an earlier `set_sync_ok(false)` would keep `token_set` empty even after a new
  // acceptance. It is a separate write: if it fails, the acceptance stays and the error is
  // returned.
  return set_sync_ok(true);
}

// Keeps the row and clears only `active`, so a later `accept` revives it with its identity and
// `added_at`. The result tells whether the address has a row, and is true even if it was blocked
// already, since SQLite counts matched rows. The count is read under the same lock, before another
// write can replace it.
Result<bool> Store::block(std::string_view address) {
  return locked([&](sqlite::Db& db) -> Result<bool> {
    if (auto status = db.run("UPDATE accepted SET active = 0 WHERE address = ?1", address); !status) {
      return fail(status.error());
    }
    return db.changes() > 0;
  });
}

Result<TokenSet> Store::token_set(const Account& account) {
  auto sync_ok = locked([](sqlite::Db& db) {
    return db.first("SELECT sync_ok FROM state WHERE id = 1", [](const Row& r) { return r.integer(0); });
  });
  if (!sync_ok) {
    return fail(sync_ok.error());
  }
  // Only a stored 0 stops here; a missing state row goes on to build the tokens.
  if (sync_ok->has_value() && **sync_ok == 0) {
    return TokenSet{false, {}};
  }
  auto identities = accepted_identities();
  if (!identities) {
    return fail(identities.error());
  }
  TokenSet out{true, {}};
  out.tokens.reserve(identities->size());
  for (const Key32& identity : *identities) {
    out.tokens.push_back(account.token_for(identity));
  }
  return out;
}

// Keeps one token per address, the last one saved. The signer is stored with it because
// `save_contact` uses it to decide which tokens outlive a change of key. `store_received` repeats
// this SQL within its transaction, so the two must change together.
Status Store::save_token(const FiledToken& filed) {
  return locked([&](sqlite::Db& db) {
    return db.run(
        "INSERT INTO tokens (address, token, seen_at, identity) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (address) DO UPDATE SET token = ?2, seen_at = ?3, identity = ?4",
        filed.address, ByteView(filed.token), now_value(), ByteView(filed.signer));
  });
}

Result<std::optional<Key32>> Store::token_of(std::string_view address) {
  auto found = locked(
      [&](sqlite::Db& db) { return db.first("SELECT token FROM tokens WHERE address = ?1", key_at_0, address); });
  return found.map([](const std::optional<std::optional<Key32>>& row) { return row.value_or(std::nullopt); });
}

// A blocked address gives nothing, just like one that was never accepted.
Result<std::optional<Key32>> Store::accepted_identity(std::string_view address) {
  auto found = locked([&](sqlite::Db& db) {
    return db.first("SELECT identity FROM accepted WHERE address = ?1 AND active = 1", key_at_0, address);
  });
  return found.map([](const std::optional<std::optional<Key32>>& row) { return row.value_or(std::nullopt); });
}

Result<std::vector<Key32>> Store::accepted_identities() {
  return locked([](sqlite::Db& db) {
    return db.rows("SELECT identity FROM accepted WHERE active = 1 ORDER BY added_at", key_at_0);
  });
}

// One transaction: a message in the inbox without its seen row would be stored again by the
// next fetch, counted as new, and come back after a local delete.
Status Store::store_inbox(const Key32& id, ByteView envelope, int64_t received_at, uint8_t tier, bool kept) {
  return locked([&](sqlite::Db& db) -> Status {
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) {
      return begun;
    }
    // An id already in the inbox keeps its stored envelope, tier and kept flag; the seen row is
    // still added if it was missing.
    auto stored =
        db.run("INSERT OR IGNORE INTO inbox (id, envelope, received_at, tier, kept) VALUES (?1, ?2, ?3, ?4, ?5)",
               ByteView(id), envelope, received_at, int64_t{tier}, flag(kept));
    if (stored) {
      stored = db.run(kInsertSeen, ByteView(id), received_at);
    }
    if (stored) {
      stored = db.exec("COMMIT");
    }
    if (!stored) {
      (void)db.exec("ROLLBACK");
    }
    return stored;
  });
}

// Stores the whole batch or none of it. After the first failure `stored` is false, the remaining
// rows do nothing and the rollback undoes the earlier ones. An empty batch returns early, without
// taking the write lock.
Status Store::store_received(const std::vector<Received>& batch) {
  if (batch.empty()) {
    return {};
  }
  return locked([&](sqlite::Db& db) -> Status {
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) {
      return begun;
    }
    Status stored;
    for (const Received& row : batch) {
      // The token first, as a fetch has always learned it before storing the message.
      if (stored && row.token) {
        stored = db.run(
            "INSERT INTO tokens (address, token, seen_at, identity) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (address) DO UPDATE SET token = ?2, seen_at = ?3, identity = ?4",
            row.token->address, ByteView(row.token->token), now_value(), ByteView(row.token->signer));
      }
      if (stored) {
        stored =
            db.run("INSERT OR IGNORE INTO inbox (id, envelope, received_at, tier, kept) VALUES (?1, ?2, ?3, ?4, ?5)",
                   ByteView(row.id), row.envelope, row.received_at, int64_t{row.tier}, flag(row.kept));
      }
      if (stored) {
        stored = db.run(kInsertSeen, ByteView(row.id), row.received_at);
      }
    }
    if (stored) {
      stored = db.exec("COMMIT");
    }
    if (!stored) {
      (void)db.exec("ROLLBACK");
    }
    return stored;
  });
}

Status Store::store_sent(const Key32& id, std::string_view recipient, ByteView envelope, int64_t sent_at) {
  return locked([&](sqlite::Db& db) {
    return db.run("INSERT OR IGNORE INTO sent (id, recipient, envelope, sent_at) VALUES (?1, ?2, ?3, ?4)", ByteView(id),
                  recipient, envelope, sent_at);
  });
}

Result<std::vector<Stored>> Store::mail(std::string_view folder) {
  return locked([&](sqlite::Db& db) {
    if (folder == "all") {
      return db.rows(kMailAll, stored_from);
    }
    if (folder == "sent") {
      return db.rows(kMailSent, stored_from);
    }
    // Any name other than "all", "sent" or "requests" reads as the inbox tier.
    return db.rows(kMailTier, stored_from, folder == "requests" ? kRequestsTier : kInboxTier);
  });
}

// Lists the same messages as `mail` in the same order, without loading envelopes. With that column
// gone the later ones move up by one, so the time is column 1 here and column 2 in `stored_from`.
Result<std::vector<MailHead>> Store::mail_heads(std::string_view folder) {
  const auto head = [](const Row& r) -> std::optional<MailHead> {
    auto id = r.key(0);
    if (!id) {
      return std::nullopt;
    }
    return MailHead{*id, r.integer(1), optional_text(r, 2), r.flag(3)};
  };
  return locked([&](sqlite::Db& db) {
    if (folder == "all") {
      return db.rows("SELECT id, received_at, NULL, kept FROM inbox ORDER BY received_at, id", head);
    }
    if (folder == "sent") {
      return db.rows("SELECT id, sent_at, recipient, 0 FROM sent ORDER BY sent_at, id", head);
    }
    return db.rows("SELECT id, received_at, NULL, kept FROM inbox WHERE tier = ?1 ORDER BY received_at, id", head,
                   folder == "requests" ? kRequestsTier : kInboxTier);
  });
}

// Two numbers are needed to notice any write: `data_version` moves when another connection commits
// but not for this connection's own writes, which `total_changes` counts. Compare marks only
// within one open Store, as both numbers belong to the connection.
Result<std::pair<int64_t, int64_t>> Store::change_mark() {
  return locked([&](sqlite::Db& db) -> Result<std::pair<int64_t, int64_t>> {
    auto version = db.first("PRAGMA data_version", [](const Row& r) { return r.integer(0); });
    if (!version) {
      return fail(version.error());
    }
    return std::pair{version->value_or(0), db.total_changes()};
  });
}

Result<MailMark> Store::mail_mark() {
  return locked([&](sqlite::Db& db) -> Result<MailMark> {
    auto mark = db.first("SELECT file, changes FROM mail_changes WHERE id = 1", [](const Row& r) {
      return MailMark{r.text(0), r.integer(1)};
    });
    if (!mark) {
      return fail(mark.error());
    }
    // A missing counter row is an error, since a made-up zero could pass for a real mark and hide
    // changes.
    if (!*mark) {
      return fail(errors::Storage{"the count of mail changes is missing"});
    }
    return std::move(**mark);
  });
}

Result<std::optional<Stored>> Store::message(std::string_view folder, const Key32& id) {
  auto found = locked([&](sqlite::Db& db) {
    const auto row = [](const Row& r) { return stored_from(r); };
    if (folder == "all") {
      return db.first("SELECT id, envelope, received_at, NULL, kept FROM inbox WHERE id = ?1", row, ByteView(id));
    }
    if (folder == "sent") {
      return db.first("SELECT id, envelope, sent_at, recipient, 0 FROM sent WHERE id = ?1", row, ByteView(id));
    }
    // The tier is part of the match, so a message held in requests is not found when asked for
    // through the inbox.
    return db.first("SELECT id, envelope, received_at, NULL, kept FROM inbox WHERE id = ?1 AND tier = ?2", row,
                    ByteView(id), folder == "requests" ? kRequestsTier : kInboxTier);
  });
  return found.map([](std::optional<std::optional<Stored>> row) { return row ? std::move(*row) : std::nullopt; });
}

// Answers from the seen table, not the inbox, so it stays true after `delete_local` has removed
// the message.
Result<bool> Store::seen(const Key32& id) {
  auto found =
      locked([&](sqlite::Db& db) { return db.first("SELECT 1 FROM seen WHERE id = ?1", any_row, ByteView(id)); });
  return found.map([](const std::optional<bool>& row) { return row.has_value(); });
}

// Unlike `message`, this ignores the tier: any folder but "sent" asks whether the id is in the
// inbox table at all.
Result<bool> Store::stored(std::string_view folder, const Key32& id) {
  const std::string_view sql =
      is_sent(folder) ? "SELECT 1 FROM sent WHERE id = ?1" : "SELECT 1 FROM inbox WHERE id = ?1";
  auto found = locked([&](sqlite::Db& db) { return db.first(sql, any_row, ByteView(id)); });
  return found.map([](const std::optional<bool>& row) { return row.has_value(); });
}

// Removes the message, then records its id as seen so that a later fetch does not bring it back.
// If the delete fails, nothing is marked; if no row matched, the id is marked all the same. The
// result is that of the marking, whatever becomes of the log clean-up.
Status Store::delete_local(std::string_view folder, const Key32& id) {
  const std::string_view sql = is_sent(folder) ? "DELETE FROM sent WHERE id = ?1" : "DELETE FROM inbox WHERE id = ?1";
  auto deleted = locked([&](sqlite::Db& db) { return db.run(sql, ByteView(id)); });
  if (!deleted) {
    return deleted;
  }
  auto marked = locked([&](sqlite::Db& db) { return db.run(kInsertSeen, ByteView(id), now_value()); });
  // secure_delete zeroes the database's pages, but the write-ahead log still holds the page as
  // it was when the envelope was stored. Emptying the log removes that copy; a reader of
  // another connection can keep it busy, and then a later checkpoint does it.
  locked([](sqlite::Db& db) {
    (void)db.truncate_log(kLogWaitMs);
    return 0;
  });
  return marked;
}

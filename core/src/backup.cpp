/*
 * Exports the local records of a store as one encrypted text and merges such a text back into a
 * store. An export gathers rows into a Bundle, writes it as JSON, seals that under a key derived
 * from the master seed and wraps the result in a readable container. An import undoes these layers
 * in reverse and touches the store only once the whole bundle has been read. The merge then goes
 * through servers, contacts, received and sent mail, with one ImportSummary passed along to count
 * the outcome. Store errors end either direction at once.
 */
#include "backup.hpp"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include "address.hpp"
#include "backup_json.hpp"
#include "crypto.hpp"

namespace backup {
namespace {

// Part of the key derivation: with any other text here, export_key gives a different key and
// existing backups no longer open.
constexpr std::string_view kExportInfo = "brolk/1 export";
constexpr uint8_t kInboxTier = 0, kRequestsTier = 1;

tl::unexpected<Error> not_an_export() { return fail_other("not a brolk export file"); }

// A failed tag check cannot tell a wrong key from altered bytes, so one message has to cover both.
tl::unexpected<Error> couldnt_decrypt() {
  return fail_other("couldn't decrypt — exported by a different identity, or the file is corrupted");
}

// sodium_memzero is used because a plain fill of memory that is not read again may be optimized
// away.
void wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }

// Decrypts straight into memory that is wiped when it is dropped.
std::optional<SecretBytes> open_sealed(const Secret32& key, ByteView nonce, ByteView sealed) {
  // The cipher reads exactly 12 nonce bytes whatever the view holds, so the length is checked
  // first. The second test keeps the subtraction below from wrapping round: 10 sealed bytes minus
  // a 16-byte tag would ask for a huge buffer.
  if (nonce.size() != NONCE_BYTES || sealed.size() < crypto::AEAD_TAG_BYTES) {
    return std::nullopt;
  }
  SecretBytes out(sealed.size() - crypto::AEAD_TAG_BYTES);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(), nullptr, 0,
                                                nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

// Decoding alone is not enough: the text must give exactly 32 bytes, since to_array<32> fills a
// fixed-size key. id_from_hex keeps the same rule, which there means 64 digits.
std::optional<Key32> key_from_b32(std::string_view text) {
  const auto bytes = crypto::unb32(text);
  if (!bytes || bytes->size() != 32) {
    return std::nullopt;
  }
  return to_array<32>(*bytes);
}

std::optional<Key32> id_from_hex(std::string_view text) {
  const auto bytes = unhex(text);
  if (!bytes || bytes->size() != 32) {
    return std::nullopt;
  }
  return to_array<32>(*bytes);
}

std::optional<Bytes> envelope_from_b64(std::string_view text) {
  auto bytes = crypto::unb64(text);
  // An envelope of no bytes counts as malformed, so the merge does not store an empty message.
  if (!bytes || bytes->empty()) {
    return std::nullopt;
  }
  return bytes;
}

// A server key text is "host:port" when what follows the last colon is a 16-bit decimal
// number (a leading "+" allowed); otherwise the whole text is the host on the default port.
std::pair<std::string_view, uint16_t> split_server_key(std::string_view key) {
  // "h:7000" gives ("h", 7000) and "h:+80" gives ("h", 80). "h:70000" and "h:x" keep the whole
  // text as host on port 1961. The returned view points into `key`, which must outlive it.
  const size_t colon = key.rfind(':');
  if (colon == std::string_view::npos) {
    return {key, address::DEFAULT_PORT};
  }
  std::string_view digits = key.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return {key, address::DEFAULT_PORT};
    }
    port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port > std::numeric_limits<uint16_t>::max()) {
      return {key, address::DEFAULT_PORT};
    }
  }
  // Reached with no digits for "h:" and "h:+", where the loop had nothing to refuse; without this
  // test they would come out as port 0.
  if (digits.empty()) {
    return {key, address::DEFAULT_PORT};
  }
  return {key.substr(0, colon), static_cast<uint16_t>(port)};
}

// One failed history lookup fails the whole export, so a backup is not written with some contacts
// silently left out.
Result<std::vector<std::pair<std::string, ContactExport>>> gather_contacts(Store& store) {
  auto rows = store.contact_rows();
  if (!rows) {
    return fail(rows.error());
  }
  std::vector<std::pair<std::string, ContactExport>> out;
  for (const ContactRow& row : *rows) {
    auto history = store.history(row.address);
    if (!history) {
      return fail(history.error());
    }
    ContactExport contact{crypto::b32(row.identity), row.verified, {}};
    for (const RetiredKey& retired : *history) {
      contact.history.push_back({crypto::b32(retired.identity), retired.until});
    }
    out.emplace_back(row.address, std::move(contact));
  }
  return out;
}

// Appends to `out` and does not clear it: gather calls this twice on the same list, so the main
// inbox rows come first and the requests after them, told apart by `tier`.
Status gather_inbox(Store& store, std::string_view folder, uint8_t tier, std::vector<InboxRow>& out) {
  auto mail = store.mail(folder);
  if (!mail) {
    return fail(mail.error());
  }
  for (const Stored& stored : *mail) {
    out.push_back(inbox_row(stored, tier));
  }
  return {};
}

Result<Bundle> gather(Store& store) {
  Bundle bundle;
  auto pins = store.pins();
  if (!pins) {
    return fail(pins.error());
  }
  for (const ServerPin& pin : *pins) {
    bundle.servers.emplace_back(pin.host, crypto::b32(pin.key));
  }
  auto contacts = gather_contacts(store);
  if (!contacts) {
    return fail(contacts.error());
  }
  bundle.contacts = std::move(*contacts);
  if (auto inbox = gather_inbox(store, "inbox", kInboxTier, bundle.inbox); !inbox) {
    return fail(inbox.error());
  }
  if (auto requests = gather_inbox(store, "requests", kRequestsTier, bundle.inbox); !requests) {
    return fail(requests.error());
  }
  auto sent = store.mail("sent");
  if (!sent) {
    return fail(sent.error());
  }
  for (const Stored& stored : *sent) {
    bundle.sent.push_back({hex(stored.id), stored.recipient.value_or(""), stored.at, crypto::b64(stored.envelope)});
  }
  return bundle;
}

// Both maps merge in key order, whatever order the text gave them in.
template <class Value>
std::vector<const std::pair<std::string, Value>*> in_key_order(const std::vector<std::pair<std::string, Value>>& all) {
  // Holds pointers into `all` to avoid copying the entries, so the vector must stay alive and
  // unchanged while the result is in use.
  std::vector<const std::pair<std::string, Value>*> out;
  for (const auto& entry : all) {
    out.push_back(&entry);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return out;
}

Status merge_servers(Store& store, const Bundle& bundle, ImportSummary& summary) {
  for (const auto* entry : in_key_order(bundle.servers)) {
    const auto key = key_from_b32(entry->second);
    if (!key) {
      ++summary.malformed;
      continue;
    }
    // Two texts can name one server: "h" and "h:1961" both become ("h", 1961). The shorter sorts
    // first and is pinned; the second then finds that pin and is skipped, or counted as a conflict
    // if its key differs.
    const auto [host, port] = split_server_key(entry->first);
    auto pinned = store.server_pin(host, port);
    if (!pinned) {
      return fail(pinned.error());
    }
    if (*pinned) {
      if (**pinned != *key) {
        ++summary.servers_conflicted;
      }
      continue;
    }
    if (auto pin = store.pin_server(host, port, *key); !pin) {
      return pin;
    }
    ++summary.servers;
  }
  return {};
}

// A new address is saved with its verified flag. For a known address the stored contact stays as
// it is, flag included, and only a differing key is counted; an equal key changes no counter.
Status merge_contact(Store& store, const std::string& address, const ContactExport& contact, ImportSummary& summary) {
  if (const auto key = key_from_b32(contact.key); !key) {
    ++summary.malformed;
  } else {
    auto stored = store.contact(address);
    if (!stored) {
      return fail(stored.error());
    }
    if (!*stored) {
      if (auto saved = store.save_contact(address, *key, contact.verified); !saved) {
        return saved;
      }
      ++summary.contacts;
    } else if ((*stored)->identity != *key) {
      ++summary.contacts_conflicted;
    }
  }
  // Retired keys are history whoever holds the address now, so they are kept even when
  // the contact itself conflicts or did not decode.
  for (const HistoryEntry& entry : contact.history) {
    // Each bad entry counts by itself, so a contact with an undecodable key and two undecodable
    // retired keys adds 3 to `malformed`. Entries that are saved have no counter of their own.
    const auto key = key_from_b32(entry.key);
    if (!key) {
      ++summary.malformed;
      continue;
    }
    if (auto saved = store.save_history(address, *key, entry.until); !saved) {
      return saved;
    }
  }
  return {};
}

// Rows are matched by id alone. A message already present is skipped without counting and without
// comparing its envelope, tier or kept flag.
Status merge_inbox(Store& store, const Bundle& bundle, ImportSummary& summary) {
  for (const InboxRow& row : bundle.inbox) {
    const auto id = id_from_hex(row.id);
    const auto envelope = envelope_from_b64(row.envelope);
    if (!id || !envelope) {
      ++summary.malformed;
      continue;
    }
    auto present = store.stored("inbox", *id);
    if (!present) {
      return fail(present.error());
    }
    if (*present) {
      continue;
    }
    // Any tier other than 1 falls back to the main inbox, so a row with tier 7 is stored as 0 and
    // not refused.
    const uint8_t tier = row.tier == kRequestsTier ? kRequestsTier : kInboxTier;
    if (auto saved = store.store_inbox(*id, *envelope, row.received_at, tier, row.kept_on_server); !saved) {
      return saved;
    }
    ++summary.messages;
  }
  return {};
}

Status merge_sent(Store& store, const Bundle& bundle, ImportSummary& summary) {
  for (const SentRow& row : bundle.sent) {
    const auto id = id_from_hex(row.id);
    const auto envelope = envelope_from_b64(row.envelope);
    if (!id || !envelope) {
      ++summary.malformed;
      continue;
    }
    auto present = store.stored("sent", *id);
    if (!present) {
      return fail(present.error());
    }
    if (*present) {
      continue;
    }
    if (auto saved = store.store_sent(*id, row.recipient, *envelope, row.sent_at); !saved) {
      return saved;
    }
    ++summary.messages;
  }
  return {};
}

Result<ImportSummary> merge(Store& store, const Bundle& bundle) {
  ImportSummary summary;
  if (auto servers = merge_servers(store, bundle, summary); !servers) {
    return fail(servers.error());
  }
  for (const auto* entry : in_key_order(bundle.contacts)) {
    if (auto contact = merge_contact(store, entry->first, entry->second, summary); !contact) {
      return fail(contact.error());
    }
  }
  if (auto inbox = merge_inbox(store, bundle, summary); !inbox) {
    return fail(inbox.error());
  }
  if (auto sent = merge_sent(store, bundle, summary); !sent) {
    return fail(sent.error());
  }
  return summary;
}

// Everything an export does but draw the nonce, so that tests can fix it.
template <class Seal>
Result<std::string> export_with(Store& store, const Secret32& master_seed, int64_t exported_at, Seal seal_with) {
  // Order matters from here on: the plaintext must stay intact until it is sealed, and is wiped
  // before the container is built, which needs only the sealed form.
  const auto bundle = gather(store);
  if (!bundle) {
    return fail(bundle.error());
  }
  auto plaintext = json::write_bundle(*bundle);
  if (!plaintext) {
    return fail(plaintext.error());
  }
  const Sealed sealed = seal_with(export_key(master_seed), as_bytes(*plaintext));
  wipe(*plaintext);
  return json::write_container(
      {EXPORT_VERSION, exported_at, crypto::b64(sealed.nonce), crypto::b64(sealed.ciphertext)});
}

}  // namespace

std::string ImportSummary::text() const {
  return std::to_string(messages) + " messages, " + std::to_string(contacts) + " contacts (" +
         std::to_string(contacts_conflicted) + " conflicted), " + std::to_string(servers) + " server keys (" +
         std::to_string(servers_conflicted) + " conflicted), " + std::to_string(malformed) + " malformed";
}

Secret32 export_key(const Secret32& master_seed) {
  return crypto::hkdf32(master_seed.view(), {}, as_bytes(kExportInfo));
}

// One seed gives the same export key every time, so each export needs its own nonce:
// ChaCha20-Poly1305 loses its protection when a nonce repeats under one key.
Sealed seal(const Secret32& key, ByteView plaintext) {
  Nonce nonce{};
  crypto::random_fill(nonce.data(), nonce.size());
  return detail::seal_with_nonce(key, nonce, plaintext);
}

InboxRow inbox_row(const Stored& stored, uint8_t tier) {
  return {hex(stored.id), stored.at, crypto::b64(stored.envelope), tier, stored.kept};
}

std::string hex(ByteView bytes) { return crypto::hex(bytes); }

std::optional<Bytes> unhex(std::string_view text) { return crypto::unhex(text); }

Result<std::string> export_text(Store& store, const Secret32& master_seed) {
  // Widened before multiplying, so the product is computed in 64 bits: 1700000000 seconds become
  // 1700000000000 milliseconds.
  const auto exported_at = static_cast<int64_t>(store::now()) * 1000;
  return export_with(store, master_seed, exported_at,
                     [](const Secret32& key, ByteView plaintext) { return seal(key, plaintext); });
}

Result<ImportSummary> import_text(Store& store, const Secret32& master_seed, std::string_view text) {
  const auto container = json::read_container(text);
  // An unsupported version gets the same answer as text that is no container at all, and is turned
  // away before any decoding or decryption.
  if (!container || container->version != EXPORT_VERSION) {
    return not_an_export();
  }
  const auto nonce = crypto::unb64(container->nonce);
  const auto ciphertext = crypto::unb64(container->ciphertext);
  if (!nonce || !ciphertext) {
    return not_an_export();
  }
  const auto plaintext = open_sealed(export_key(master_seed), *nonce, *ciphertext);
  if (!plaintext) {
    return couldnt_decrypt();
  }
  // The tag has matched by now, so a failure here means the decrypted content is not a readable
  // bundle; the store is still unchanged at this point.
  const auto bundle = json::read_bundle({reinterpret_cast<const char*>(plaintext->data()), plaintext->size()});
  if (!bundle) {
    return not_an_export();
  }
  return merge(store, *bundle);
}

namespace detail {

Sealed seal_with_nonce(const Secret32& key, const Nonce& nonce, ByteView plaintext) {
  // The empty view is the associated data. open_sealed passes none either, and both sides must
  // agree or the tag check fails.
  return {nonce, crypto::aead_encrypt(key, nonce, {}, plaintext)};
}

Result<std::string> export_text_with(Store& store, const Secret32& master_seed, int64_t exported_at,
                                     const Nonce& nonce) {
  return export_with(store, master_seed, exported_at, [&nonce](const Secret32& key, ByteView plaintext) {
    return seal_with_nonce(key, nonce, plaintext);
  });
}

}  // namespace detail
}  // namespace backup

/*
 * Converts the backup structures to JSON text and back, for both the encrypted bundle and the
 * container around it. Writers build ordered objects, so members appear in the order they are
 * added, and share one dump step that turns serializer exceptions into errors. Readers parse
 * strictly, then take each member through small typed accessors that give nothing for a missing or
 * wrongly typed value. Such a gap travels up and makes the whole read fail, so a caller gets a
 * complete structure or none. Members with unknown names are ignored.
 */
#include "backup_json.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

namespace backup::json {
namespace {

using nlohmann::ordered_json;

// nlohmann prefixes its messages with an id in brackets; users see only the sentence.
std::string reason_of(const ordered_json::exception& e) {
  // For example, "[json.exception.type_error.316] invalid UTF-8 byte" is cut to "invalid UTF-8
  // byte". A message without "] " is used whole.
  const std::string_view what = e.what();
  const size_t end = what.find("] ");
  return std::string(end == std::string_view::npos ? what : what.substr(end + 2));
}

// Strict UTF-8: a text that cannot be written faithfully is an error, never a silent
// replacement that would restore something else.
Result<std::string> dump(const ordered_json& value, int indent) {
  try {
    // The library's default error handler throws on invalid UTF-8, which is what makes the catch
    // below the place where such text is refused.
    return value.dump(indent);
  } catch (const ordered_json::exception& e) {
    return fail_other("export serialization failed: " + reason_of(e));
  }
}

ordered_json contact_json(const ContactExport& contact) {
  ordered_json out = ordered_json::object();
  out["key"] = contact.key;
  out["verified"] = contact.verified;
  // The member is left out when there is no history, and read_contact takes its absence as an
  // empty list, so the two must stay in step.
  if (!contact.history.empty()) {
    ordered_json history = ordered_json::array();
    for (const HistoryEntry& entry : contact.history) {
      ordered_json item = ordered_json::object();
      item["key"] = entry.key;
      item["until"] = entry.until;
      history.push_back(std::move(item));
    }
    out["history"] = std::move(history);
  }
  return out;
}

ordered_json inbox_json(const InboxRow& row) {
  ordered_json out = ordered_json::object();
  out["id"] = row.id;
  out["receivedAt"] = row.received_at;
  out["envelope"] = row.envelope;
  out["tier"] = row.tier;
  out["keptOnServer"] = row.kept_on_server;
  return out;
}

ordered_json sent_json(const SentRow& row) {
  ordered_json out = ordered_json::object();
  out["id"] = row.id;
  out["recipient"] = row.recipient;
  out["sentAt"] = row.sent_at;
  out["envelope"] = row.envelope;
  return out;
}

// Parses one JSON text, refusing it when any object names a member twice. The parser
// itself keeps the last of two equal names, so the names are watched as they go by.
std::optional<ordered_json> parse_strict(std::string_view text) {
  // A stack with one set of names for each object still open. Names are compared only within their
  // own object: {"a":{"a":1}} is fine, {"a":1,"a":2} is not.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int /*depth*/, ordered_json::parse_event_t event, ordered_json& parsed) {
    switch (event) {
      case ordered_json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case ordered_json::parse_event_t::object_end:
        if (!open_objects.empty()) {
          open_objects.pop_back();
        }
        break;
      case ordered_json::parse_event_t::key:
        if (const auto* name = parsed.get_ptr<const std::string*>(); name != nullptr && !open_objects.empty()) {
          // insert() reports false in `second` when the name is already in the set. Once a repeat
          // is found the flag stays set for the rest of the text.
          repeated = repeated || !open_objects.back().insert(*name).second;
        }
        break;
      default: break;
    }
    // Returning false would make the parser drop the value; the callback only watches, so
    // everything is kept.
    return true;
  };
  try {
    // With exceptions off, a syntax error gives a discarded value instead of a throw. A repeated
    // name does not stop the parse, so it is tested separately afterwards.
    ordered_json value = ordered_json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) {
      return std::nullopt;
    }
    return value;
  } catch (const ordered_json::exception&) {
    return std::nullopt;
  }
}

// Returns null for a missing member, which the accessors below accept, so lookups can be nested
// without a test in between. The pointer leads into `object` and is valid only as long as that is.
const ordered_json* member(const ordered_json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_of(const ordered_json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get_ref<const std::string&>();
}

std::optional<bool> flag_of(const ordered_json* value) {
  if (value == nullptr || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->get<bool>();
}

// nlohmann keeps an integer written without a minus sign as unsigned and one with it as
// signed; anything with a fraction or an exponent, or beyond 64 bits, becomes a float,
// which is never an integer here.
std::optional<int64_t> int64_of(const ordered_json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  // Must come before the signed test, because is_number_integer() is also true for unsigned
  // values. 9223372036854775808, one past the signed maximum, is refused here and would turn
  // negative if it were simply cast.
  if (value->is_number_unsigned()) {
    const auto n = value->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<int64_t>(n);
  }
  if (value->is_number_integer()) {
    return value->get<int64_t>();
  }
  // Floats end up here, so 1.0 and 1e3 are refused even though their values are whole.
  return std::nullopt;
}

std::optional<uint8_t> uint8_of(const ordered_json* value) {
  const auto n = int64_of(value);
  // The range is tested before narrowing. A plain cast would turn a version of 258 into 2 and let
  // it pass for a supported one.
  if (!n || *n < 0 || *n > std::numeric_limits<uint8_t>::max()) {
    return std::nullopt;
  }
  return static_cast<uint8_t>(*n);
}

std::optional<HistoryEntry> read_history_entry(const ordered_json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  auto key = text_of(member(value, "key"));
  const auto until = int64_of(member(value, "until"));
  if (!key || !until) {
    return std::nullopt;
  }
  return HistoryEntry{std::move(*key), *until};
}

std::optional<ContactExport> read_contact(const ordered_json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  auto key = text_of(member(value, "key"));
  const auto verified = flag_of(member(value, "verified"));
  if (!key || !verified) {
    return std::nullopt;
  }
  ContactExport contact{std::move(*key), *verified, {}};
  // Only a missing history is allowed. One that is present but not an array, null included, spoils
  // the contact, as does a single bad entry in it.
  if (const ordered_json* history = member(value, "history"); history != nullptr) {
    if (!history->is_array()) {
      return std::nullopt;
    }
    for (const ordered_json& item : *history) {
      auto entry = read_history_entry(item);
      if (!entry) {
        return std::nullopt;
      }
      contact.history.push_back(std::move(*entry));
    }
  }
  return contact;
}

std::optional<InboxRow> read_inbox_row(const ordered_json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  auto id = text_of(member(value, "id"));
  const auto received_at = int64_of(member(value, "receivedAt"));
  auto envelope = text_of(member(value, "envelope"));
  const auto tier = uint8_of(member(value, "tier"));
  const auto kept = flag_of(member(value, "keptOnServer"));
  // All five members are required, with no defaults. Only the JSON types and the 0 to 255 range of
  // the tier are settled here; whether the id and envelope decode is found out in the merge.
  if (!id || !received_at || !envelope || !tier || !kept) {
    return std::nullopt;
  }
  return InboxRow{std::move(*id), *received_at, std::move(*envelope), *tier, *kept};
}

std::optional<SentRow> read_sent_row(const ordered_json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  auto id = text_of(member(value, "id"));
  auto recipient = text_of(member(value, "recipient"));
  const auto sent_at = int64_of(member(value, "sentAt"));
  auto envelope = text_of(member(value, "envelope"));
  if (!id || !recipient || !sent_at || !envelope) {
    return std::nullopt;
  }
  return SentRow{std::move(*id), std::move(*recipient), *sent_at, std::move(*envelope)};
}

// Reads every element of an array with `read`; one element that does not read spoils all.
template <class Row, class Read>
bool read_rows(const ordered_json* array, Read read, std::vector<Row>& out) {
  if (array == nullptr || !array->is_array()) {
    return false;
  }
  for (const ordered_json& item : *array) {
    auto row = read(item);
    if (!row) {
      return false;
    }
    out.push_back(std::move(*row));
  }
  return true;
}

bool read_servers(const ordered_json* servers, Bundle& out) {
  if (servers == nullptr || !servers->is_object()) {
    return false;
  }
  // Entries are added in the order of the text. The names cannot repeat, because parse_strict has
  // already refused an object that names a member twice.
  for (const auto& [host, key] : servers->items()) {
    auto text = text_of(&key);
    if (!text) {
      return false;
    }
    out.servers.emplace_back(host, std::move(*text));
  }
  return true;
}

bool read_contacts(const ordered_json* contacts, Bundle& out) {
  if (contacts == nullptr || !contacts->is_object()) {
    return false;
  }
  for (const auto& [address, value] : contacts->items()) {
    auto contact = read_contact(value);
    if (!contact) {
      return false;
    }
    out.contacts.emplace_back(address, std::move(*contact));
  }
  return true;
}

}  // namespace

Result<std::string> write_bundle(const Bundle& bundle) {
  ordered_json servers = ordered_json::object();
  for (const auto& [host, key] : bundle.servers) {
    // Assigning by name means a host that appears twice in the bundle is written once, with its
    // last key, so the output does not trip the repeated-name check on reading. The contacts below
    // work the same way.
    servers[host] = key;
  }
  ordered_json contacts = ordered_json::object();
  for (const auto& [address, contact] : bundle.contacts) {
    contacts[address] = contact_json(contact);
  }
  ordered_json inbox = ordered_json::array();
  for (const InboxRow& row : bundle.inbox) {
    inbox.push_back(inbox_json(row));
  }
  ordered_json sent = ordered_json::array();
  for (const SentRow& row : bundle.sent) {
    sent.push_back(sent_json(row));
  }
  ordered_json out = ordered_json::object();
  out["servers"] = std::move(servers);
  out["contacts"] = std::move(contacts);
  out["inbox"] = std::move(inbox);
  out["sent"] = std::move(sent);
  // An indent of -1 writes everything on one line, which keeps the text to be encrypted short. The
  // container uses 2 and so spreads over several lines.
  return dump(out, -1);
}

Result<std::string> write_container(const Container& container) {
  ordered_json out = ordered_json::object();
  // This name marks the text as an export, and read_container refuses a text without it. The
  // number is written from a uint8_t and comes out as digits, not as a character.
  out["brolkExport"] = container.version;
  out["exportedAt"] = container.exported_at;
  out["nonce"] = container.nonce;
  out["ciphertext"] = container.ciphertext;
  return dump(out, 2);
}

std::optional<Container> read_container(std::string_view text) {
  const auto root = parse_strict(text);
  if (!root || !root->is_object()) {
    return std::nullopt;
  }
  // Any version from 0 to 255 reads successfully; import_text decides whether it is one it
  // supports.
  const auto version = uint8_of(member(*root, "brolkExport"));
  const auto exported_at = int64_of(member(*root, "exportedAt"));
  auto nonce = text_of(member(*root, "nonce"));
  auto ciphertext = text_of(member(*root, "ciphertext"));
  if (!version || !exported_at || !nonce || !ciphertext) {
    return std::nullopt;
  }
  return Container{*version, *exported_at, std::move(*nonce), std::move(*ciphertext)};
}

std::optional<Bundle> read_bundle(std::string_view text) {
  const auto root = parse_strict(text);
  if (!root || !root->is_object()) {
    return std::nullopt;
  }
  Bundle bundle;
  // The four members are all required, even when empty: a bundle without contacts needs
  // "contacts":{} and one without sent mail needs "sent":[]. The tests run left to right and stop
  // at the first that fails.
  if (!read_servers(member(*root, "servers"), bundle) || !read_contacts(member(*root, "contacts"), bundle) ||
      !read_rows(member(*root, "inbox"), read_inbox_row, bundle.inbox) ||
      !read_rows(member(*root, "sent"), read_sent_row, bundle.sent)) {
    return std::nullopt;
  }
  return bundle;
}

}  // namespace backup::json

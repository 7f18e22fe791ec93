#include <sodium.h>

#include "client.hpp"
#include "crypto.hpp"
#include "message.hpp"
#include "name_skeleton.hpp"
#include "tcp.hpp"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

bool same(const Key32& a, const Key32& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

// The contact a recipient's address belongs to: the record under its exact name, else one
// whose name reads the same (a host in capitals, a look-alike letter, an invisible character).
// A look-alike is never a new person: its key must be the contact's, or a rotation of it.
struct OnRecord {
  std::string name;
  Contact contact;
};

Result<std::optional<OnRecord>> on_record(Store& store, const std::string& address) {
  auto contact = store.contact(address);
  if (!contact) {
    return fail(contact.error());
  }
  if (*contact) {
    return std::optional<OnRecord>(OnRecord{address, **contact});
  }
  auto known = store.known_keys();
  if (!known) {
    return fail(known.error());
  }
  const std::string skeleton = names::skeleton(address);
  for (const senders::KeyOnRecord& entry : known->current) {
    if (entry.skeleton != skeleton) {
      continue;
    }
    auto like = store.contact(entry.address);
    if (!like) {
      return fail(like.error());
    }
    if (*like) {
      return std::optional<OnRecord>(OnRecord{entry.address, **like});
    }
  }
  return std::optional<OnRecord>();
}

// Every key the chain passed is kept as retired: mail the contact signed with any of them
// before now is still theirs.
Status record_rotation(Store& store, const OnRecord& record, const std::vector<Key32>& passed, const Key32& offered) {
  const int64_t until = static_cast<int64_t>(store::now()) * 1000;
  for (const Key32& retired : passed) {
    if (same(retired, offered)) {
      continue;
    }
    if (auto saved = store.save_history(record.name, retired, until); !saved) {
      return saved;
    }
  }
  return store.save_contact(record.name, offered, record.contact.verified);
}

// The key the recipient's server offers, weighed against the record: learned on first use,
// taken over a rotation chain from the key on record, refused otherwise.
Result<std::pair<Key32, Trust>> take_offered(Store& store, const Address& to, const std::optional<OnRecord>& record,
                                             const Resolved& resolved, bool pinned) {
  const std::string address = to.short_form();
  const Key32 offered = resolved.key;
  if (!record) {
    if (auto saved = store.save_contact(address, offered, false); !saved) {
      return fail(saved.error());
    }
    return std::pair{offered, pinned ? Trust::Learned : Trust::LearnedUnpinned};
  }
  const Key32 known = record->contact.identity;
  if (same(known, offered)) {
    return std::pair{offered, Trust::Known};
  }
  auto passed = client::chain_keys(to.user, known, offered, resolved.certificates);
  if (!passed) {
    return fail(errors::KeyChanged{address, known, offered});
  }
  if (auto saved = record_rotation(store, *record, *passed, offered); !saved) {
    return fail(saved.error());
  }
  return std::pair{offered, Trust::Rotated};
}

// A self-certifying address whose key differs from the contact on record is only a claim
// (a reply-to can name anyone): the new key is taken only when the recipient's server binds
// the name to it now and a rotation chain leads there from the key on record.
Result<std::pair<Key32, Trust>> changed_key(Store& store, const Address& to, const OnRecord& record, tcp::Call& call) {
  const Key32 offered = *to.identity;
  auto history = store.history(record.name);
  if (!history) {
    return fail(history.error());
  }
  // Replying to mail from before a rotation we already followed: the current key is on record.
  for (const RetiredKey& retired : *history) {
    if (same(retired.identity, offered)) {
      return std::pair{record.contact.identity, Trust::Known};
    }
  }
  auto session = client::connect(store, to, false, call);
  if (!session) {
    return fail(session.error());
  }
  auto resolved = client::resolve(*session->transport, to.user);
  session->close();
  if (!resolved) {
    return fail(resolved.error());
  }
  if (!same(resolved->key, offered)) {
    return fail(errors::KeyChanged{to.short_form(), record.contact.identity, offered});
  }
  return take_offered(store, to, record, *resolved, true);
}

// Where the recipient's key comes from: the address itself, the contact record, or the
// recipient's server (trusted on first use).
Result<std::pair<Key32, Trust>> recipient_key(Store& store, const Address& to, tcp::Call& call) {
  const std::string address = to.short_form();
  auto record = on_record(store, address);
  if (!record) {
    return fail(record.error());
  }
  const bool look_alike = *record && (*record)->name != address;
  if (to.identity) {
    if (*record && !same((*record)->contact.identity, *to.identity)) {
      return changed_key(store, to, **record, call);
    }
    // The contact's own key under a name written another way: no second record for them.
    if (look_alike) {
      return std::pair{*to.identity, Trust::Known};
    }
    if (auto saved = store.save_contact(address, *to.identity, true); !saved) {
      return fail(saved.error());
    }
    return std::pair{*to.identity, Trust::Known};
  }
  if (*record && !look_alike) {
    return std::pair{(*record)->contact.identity, Trust::Known};
  }
  auto session = client::connect(store, to, false, call);
  if (!session) {
    return fail(session.error());
  }
  auto trusted = client::trust_key(store, *session->transport, to);
  session->close();
  return trusted;
}

bool breaks_line(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A line break would end a header early and start another (or the text) inside the sealed
// frontmatter, whoever built the message: a drafts file, a caller, a typed field.
Status one_line_each(const Outgoing& outgoing) {
  if (outgoing.subject && breaks_line(*outgoing.subject)) {
    return fail_other("the subject must stay on one line");
  }
  if (outgoing.in_reply_to && breaks_line(*outgoing.in_reply_to)) {
    return fail_other("the in-reply-to value must stay on one line");
  }
  for (const auto& [key, value] : outgoing.headers) {
    if (breaks_line(key) || breaks_line(value)) {
      return fail_other("a header must stay on one line");
    }
  }
  return {};
}

// `name` is the contact's name on record, which the acceptance and the token are filed under.
Result<Headers> headers_for(Store& store, const Account& account, const Outgoing& outgoing, const std::string& name) {
  Headers headers;
  if (outgoing.subject) {
    headers.emplace_back("Subject", *outgoing.subject);
  }
  if (outgoing.in_reply_to) {
    headers.emplace_back("In-Reply-To", *outgoing.in_reply_to);
  }
  headers.insert(headers.end(), outgoing.headers.begin(), outgoing.headers.end());
  auto own = store.account();
  if (!own) {
    return fail(own.error());
  }
  if (*own && !outgoing.no_reply_to) {
    headers.emplace_back("Reply-To", (*own)->uri(account.me().public_key()));
  }
  // The token is derived from the identity frozen at acceptance, not the contact's current key.
  auto accepted = store.accepted_identity(name);
  if (!accepted) {
    return fail(accepted.error());
  }
  if (*accepted) {
    headers.emplace_back("Accept", crypto::b32(account.token_for(**accepted)));
  }
  return headers;
}

}  // namespace

namespace client {

Result<SendReport> send(Store& store, const Account& account, const Outgoing& outgoing, uint64_t timeout) {
  if (auto lines = one_line_each(outgoing); !lines) {
    return fail(lines.error());
  }
  // Looking the recipient's key up and delivering are one call: one time-out, one lookup of
  // the server's name.
  tcp::Call call(timeout);
  const Identity& me = account.me();
  const std::string address = outgoing.to.short_form();
  auto key = recipient_key(store, outgoing.to, call);
  if (!key) {
    return fail(key.error());
  }
  // An address written another way than the contact's record (a host in capitals) is that
  // contact: her acceptance and her token are filed under the recorded name.
  auto record = on_record(store, address);
  if (!record) {
    return fail(record.error());
  }
  const std::string name = *record ? (*record)->name : address;
  auto headers = headers_for(store, account, outgoing, name);
  if (!headers) {
    return fail(headers.error());
  }
  const Bytes text = message::build_frontmatter(*headers, as_text(outgoing.body));
  const uint64_t now = store::now();
  const bool pad = !outgoing.no_padding;
  auto envelope = message::seal(me, key->first, text, now, pad);
  if (!envelope) {
    return fail(envelope.error());
  }
  SendReport report;
  report.id = message::message_id(*envelope);
  report.size = envelope->size();
  report.trust = key->second;
  // The Sent folder keeps a copy we can open ourselves, not the recipient's envelope.
  auto sent_copy = message::seal(me, me.public_key(), text, now, pad);
  if (!sent_copy) {
    return fail(sent_copy.error());
  }
  auto token = store.token_of(name);
  if (!token) {
    return fail(token.error());
  }
  std::optional<Key32> mac;
  if (*token) {
    mac = delivery_mac(**token, report.id);
    report.token_attached = true;
  }
  auto session = connect(store, outgoing.to, false, call);
  if (!session) {
    return fail(session.error());
  }
  auto response = session->transport->request(DELIVER, deliver_body(mac, *envelope));
  if (!response) {
    return fail(response.error());
  }
  if (auto ok = error::expect_ok(response->status, "sending to " + address); !ok) {
    return fail(ok.error());
  }
  session->close();
  const Bytes& answer = response->payload;
  if (!answer.empty() && !(answer.size() == 32 && same(to_array<32>(answer), report.id))) {
    report.note = "server returned an id we did not derive; it is not authoritative";
  }
  if (auto stored = store.store_sent(report.id, address, *sent_copy, static_cast<int64_t>(now)); !stored) {
    return fail(stored.error());
  }
  return report;
}

Result<std::pair<Key32, Trust>> trust_key(Store& store, Transport& transport, const Address& address) {
  auto resolved = resolve(transport, address.user);
  if (!resolved) {
    return fail(resolved.error());
  }
  auto record = on_record(store, address.short_form());
  if (!record) {
    return fail(record.error());
  }
  return take_offered(store, address, *record, *resolved, transport.pinned());
}

std::optional<std::vector<Key32>> chain_keys(std::string_view user, const Key32& known, const Key32& offered,
                                             const std::vector<RotationCert>& certificates) {
  if (same(known, offered)) {
    return std::vector<Key32>{};
  }
  if (certificates.empty() || certificates.size() > account::CHAIN_LIMIT) {
    return std::nullopt;
  }
  auto link = std::find_if(certificates.begin(), certificates.end(),
                           [&](const RotationCert& cert) { return same(cert.old, known); });
  if (link == certificates.end()) {
    return std::nullopt;
  }
  std::vector<Key32> passed;
  const RotationCert* previous = nullptr;
  for (; link != certificates.end(); ++link) {
    if (!link->verify(user) || (previous != nullptr && !same(link->old, previous->new_))) {
      return std::nullopt;
    }
    passed.push_back(link->old);
    previous = &*link;
  }
  if (!same(previous->new_, offered)) {
    return std::nullopt;
  }
  return passed;
}

bool walk_chain(std::string_view user, const Key32& known, const Key32& offered,
                const std::vector<RotationCert>& certificates) {
  return chain_keys(user, known, offered, certificates).has_value();
}

}  // namespace client

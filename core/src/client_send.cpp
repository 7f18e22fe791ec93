#include <sodium.h>

#include "client.hpp"
#include "crypto.hpp"
#include "message.hpp"
#include "tcp.hpp"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

bool same(const Key32& a, const Key32& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

// A self-certifying address whose key differs from the contact on record is only a claim
// (a reply-to can name anyone): the new key is taken only when the recipient's server binds
// the name to it now and a rotation chain leads there from the key on record.
Result<std::pair<Key32, Trust>> changed_key(Store& store, const Address& to, const Contact& known, tcp::Call& call) {
  const std::string address = to.short_form();
  const Key32 offered = *to.identity;
  auto history = store.history(address);
  if (!history) {
    return fail(history.error());
  }
  // Replying to mail from before a rotation we already followed: the current key is on record.
  for (const RetiredKey& retired : *history) {
    if (same(retired.identity, offered)) {
      return std::pair{known.identity, Trust::Known};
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
  if (!same(resolved->key, offered) ||
      !client::walk_chain(to.user, known.identity, offered, resolved->certificates)) {
    return fail(errors::KeyChanged{address, known.identity, offered});
  }
  const int64_t until = static_cast<int64_t>(store::now()) * 1000;
  if (auto saved = store.save_history(address, known.identity, until); !saved) {
    return fail(saved.error());
  }
  if (auto saved = store.save_contact(address, offered, known.verified); !saved) {
    return fail(saved.error());
  }
  return std::pair{offered, Trust::Rotated};
}

// Where the recipient's key comes from: the address itself, the contact record, or the
// recipient's server (trusted on first use).
Result<std::pair<Key32, Trust>> recipient_key(Store& store, const Address& to, tcp::Call& call) {
  const std::string address = to.short_form();
  auto contact = store.contact(address);
  if (!contact) {
    return fail(contact.error());
  }
  if (to.identity) {
    if (*contact && !same((*contact)->identity, *to.identity)) {
      return changed_key(store, to, **contact, call);
    }
    if (auto saved = store.save_contact(address, *to.identity, true); !saved) {
      return fail(saved.error());
    }
    return std::pair{*to.identity, Trust::Known};
  }
  if (*contact) {
    return std::pair{(*contact)->identity, Trust::Known};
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

Result<Headers> headers_for(Store& store, const Account& account, const Outgoing& outgoing) {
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
  auto accepted = store.accepted_identity(outgoing.to.short_form());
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
  auto headers = headers_for(store, account, outgoing);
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
  auto token = store.token_of(address);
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
  const std::string short_address = address.short_form();
  const Key32 offered = resolved->key;
  auto contact = store.contact(short_address);
  if (!contact) {
    return fail(contact.error());
  }
  if (!*contact) {
    if (auto saved = store.save_contact(short_address, offered, false); !saved) {
      return fail(saved.error());
    }
    return std::pair{offered, transport.pinned() ? Trust::Learned : Trust::LearnedUnpinned};
  }
  const Key32 known = (*contact)->identity;
  if (same(known, offered)) {
    return std::pair{offered, Trust::Known};
  }
  if (!walk_chain(address.user, known, offered, resolved->certificates)) {
    return fail(errors::KeyChanged{short_address, known, offered});
  }
  const int64_t until = static_cast<int64_t>(store::now()) * 1000;
  if (auto saved = store.save_history(short_address, known, until); !saved) {
    return fail(saved.error());
  }
  if (auto saved = store.save_contact(short_address, offered, (*contact)->verified); !saved) {
    return fail(saved.error());
  }
  return std::pair{offered, Trust::Rotated};
}

bool walk_chain(std::string_view user, const Key32& known, const Key32& offered,
                const std::vector<RotationCert>& certificates) {
  if (same(known, offered)) {
    return true;
  }
  if (certificates.empty() || certificates.size() > account::CHAIN_LIMIT) {
    return false;
  }
  auto link = std::find_if(certificates.begin(), certificates.end(),
                           [&](const RotationCert& cert) { return same(cert.old, known); });
  if (link == certificates.end()) {
    return false;
  }
  const RotationCert* previous = nullptr;
  for (; link != certificates.end(); ++link) {
    if (!link->verify(user) || (previous != nullptr && !same(link->old, previous->new_))) {
      return false;
    }
    previous = &*link;
  }
  return same(previous->new_, offered);
}

}  // namespace client

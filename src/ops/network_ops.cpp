/*
 * Carries out the mail operations that talk to a server, and turns their results into plain
 * values, status text or error text. Apart from learning a server's key, an operation builds the
 * account of the seed first, hands it to the client layer, and drops it on return. Checks that
 * need no network, such as parsing an address or an id, come before that. Where an operation
 * changes both the store and the server, accepting, blocking and deleting change the store first,
 * so an error from the server leaves the local change in place.
 */
#include <algorithm>

#include "address.hpp"
#include "client.hpp"
#include "crypto.hpp"
#include "mail_index.hpp"
#include "name_skeleton.hpp"
#include "operations.hpp"

namespace ops {
namespace {

// Turns a core error into the text an Outcome carries. The result converts to an Outcome of
// whatever value type the caller returns. Errors of build_account and hex32 are passed on without
// it, being that text already.
tl::unexpected<std::string> failed(Error error) { return tl::unexpected(explain(std::move(error))); }

// Each text brings its own "; " so that send can append it as it is; a known contact adds nothing.
std::string_view trust_text(Trust trust) {
  switch (trust) {
    case Trust::Learned: return "; new contact learned (trust on first use)";
    case Trust::LearnedUnpinned: return "; new contact learned from an unpinned server (unverified)";
    case Trust::Rotated: return "; contact rotated to a new key (chain verified)";
    case Trust::Known: return "";
  }
  // Reached only by a value none of the cases lists.
  return "";
}

// Hands the server the token set after an acceptance changed; the local change stays either way.
Outcome<void> push(Store& store, const Secret32& seed, uint64_t timeout) {
  // The account is built after the caller has changed the store, and the tokens are pushed from
  // that same store.
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  auto pushed = client::push_tokens(store, *account, std::nullopt, timeout);
  if (!pushed) {
    return failed(pushed.error());
  }
  return {};
}

}  // namespace

Outcome<void> register_name(Store& store, const Address& address, const Secret32& seed,
                            const std::optional<std::string>& invite, uint64_t timeout) {
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  if (auto registered = client::register_name(store, address, *account, invite, timeout); !registered) {
    return failed(registered.error());
  }
  return {};
}

// Answers none when a key is already pinned for this host and port, without connecting. Otherwise
// it connects and answers the key the server presented, so a value tells the caller that this
// server had no pin before the call.
Outcome<std::optional<Key32>> learn_key(Store& store, const Address& address, uint64_t timeout) {
  auto pin = store.server_pin(address.host, address.port);
  if (!pin) {
    return failed(pin.error());
  }
  if (*pin) {
    return std::optional<Key32>{};
  }
  auto session = client::connect(store, address, false, timeout);
  if (!session) {
    return failed(session.error());
  }
  // The key is a field of the session object, so it can still be read after the connection is
  // closed.
  session->close();
  return std::optional<Key32>(session->server_key);
}

Outcome<std::string> send(Store& store, const Secret32& seed, std::string_view to, const std::string& subject,
                          const std::string& body, const std::optional<std::string>& in_reply_to,
                          const std::vector<HeaderRow>& rows, uint64_t timeout) {
  // A malformed address fails here, before keys are derived or the network is used.
  auto address = Address::parse(to);
  if (!address) {
    return failed(address.error());
  }
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  Outgoing outgoing;
  outgoing.body.assign(body.begin(), body.end());
  outgoing.to = *address;
  outgoing.headers = rows;
  // An empty subject leaves the field unset instead of sending an empty one.
  if (!subject.empty()) {
    outgoing.subject = subject;
  }
  outgoing.in_reply_to = in_reply_to;
  auto report = client::send(store, *account, outgoing, timeout);
  if (!report) {
    return failed(report.error());
  }
  // The parts are appended in a fixed order: size, token, trust, note. With 1200 bytes, a token
  // and a first contact it reads "sent to … (1200 bytes), accept token attached; new contact
  // learned (trust on first use)".
  std::string text =
      "sent to " + address::shown(address->short_form()) + " (" + std::to_string(report->size) + " bytes)";
  if (report->token_attached) {
    text += ", accept token attached";
  }
  text += trust_text(report->trust);
  if (report->note) {
    text += "; " + *report->note;
  }
  return text;
}

// Fetches with one account and reports counts and ids. A cancelled fetch is a success, not an
// error: the text says so and the ids stored until then are still listed.
Outcome<FetchReport> fetch_report(Store& store, const Secret32& seed, std::shared_ptr<std::atomic<bool>> cancel,
                                  uint64_t timeout, MailIndex* index) {
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  FetchOptions options;
  options.timeout = timeout;
  options.cancel = std::move(cancel);
  if (index != nullptr) {
    // Store and seed are captured by reference, so the callback is valid only during this call.
    // The index is captured as a pointer and has to outlive the fetch as well.
    options.on_stored = [index, &store, &seed](const std::vector<client::StoredEnvelope>& stored) {
      index->add_received(store, seed, stored);
    };
  }
  auto fetched = client::fetch_with(store, *account, options);
  if (!fetched) {
    return failed(fetched.error());
  }
  FetchReport report;
  // With 12 fetched, 10 stored and 2 rejected this gives "12 fetched, 10 stored, 2 rejected"; the
  // last part is left out when nothing was rejected.
  report.text = std::to_string(fetched->fetched) + " fetched, " + std::to_string(fetched->stored) + " stored";
  if (!fetched->rejected.empty()) {
    report.text += ", " + std::to_string(fetched->rejected.size()) + " rejected";
  }
  if (fetched->cancelled) {
    report.text += " (cancelled)";
  }
  report.stored.reserve(fetched->stored_ids.size());
  for (const Key32& id : fetched->stored_ids) {
    report.stored.push_back(crypto::hex(id));
  }
  return report;
}

// The same fetch for callers that want only the status line; the ids are dropped.
Outcome<std::string> fetch(Store& store, const Secret32& seed, std::shared_ptr<std::atomic<bool>> cancel,
                           uint64_t timeout, MailIndex* index) {
  auto report = fetch_report(store, seed, std::move(cancel), timeout, index);
  if (!report) {
    return tl::unexpected(std::move(report.error()));
  }
  return std::move(report->text);
}

Outcome<void> delete_message(Store& store, const Secret32& seed, std::string_view id, bool everywhere, Folder folder,
                             uint64_t timeout, MailIndex* index) {
  // The id has to be the hex of 32 bytes; anything else is refused before the store is touched.
  auto decoded = hex32(id);
  if (!decoded) {
    return tl::unexpected(decoded.error());
  }
  if (auto deleted = store.delete_local(store_name(folder), *decoded); !deleted) {
    return failed(deleted.error());
  }
  // The index follows only once the store has deleted the message, so a failed deletion leaves its
  // row listed. The flag tells it whether the message was a sent one.
  if (index != nullptr) {
    index->forget(store, seed, folder == Folder::Sent, *decoded);
  }
  if (!everywhere) {
    return {};
  }
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  // By now the local copy is gone, so an error here speaks of the server's copy alone.
  if (auto remote = client::delete_remote(store, *account, {*decoded}, std::nullopt, timeout); !remote) {
    return failed(remote.error());
  }
  return {};
}

Outcome<void> accept_contact(Store& store, const Secret32& seed, const std::string& address, const Key32& key,
                             uint64_t timeout) {
  // The acceptance is recorded before the contact. An error in the steps below returns without
  // undoing it, and without reaching the push.
  if (auto accepted = store.accept(address, key); !accepted) {
    return failed(accepted.error());
  }
  // Learned from their signed mail, so unverified; a record already there (even a damaged
  // one) is the user's, and stays as it is, and so is a contact whose name reads the same.
  auto known = store.known_keys();
  if (!known) {
    return failed(known.error());
  }
  // Compared by skeleton and not by exact address, so a name that merely reads like one on record
  // counts as taken and gets no second contact. The acceptance itself stands in either case.
  const std::string skeleton = names::skeleton(address);
  const bool taken = std::any_of(known->current.begin(), known->current.end(),
                                 [&](const senders::KeyOnRecord& entry) { return entry.skeleton == skeleton; });
  if (!taken) {
    if (auto saved = store.save_contact(address, key, false); !saved) {
      return failed(saved.error());
    }
  }
  // Pushed whether or not a contact was saved, since it is the acceptance that changes the token
  // set.
  return push(store, seed, timeout);
}

std::string accepted_text(const std::string& address) {
  return "accepted " + address::shown(address) +
         ": their mail is shown in your Inbox, and reaches your Inbox on the server once they have received mail "
         "from you";
}

std::string blocked_text(const std::string& address, bool withdrawn) {
  const std::string shown = address::shown(address);
  return withdrawn ? "blocked " + shown : shown + " was not blocked";
}

// Answers whether an acceptance was withdrawn, which is what blocked_text takes as its flag.
Outcome<bool> block_contact(Store& store, const Secret32& seed, const std::string& address, uint64_t timeout) {
  auto blocked = store.block(address);
  if (!blocked) {
    return failed(blocked.error());
  }
  // Runs even when nothing was withdrawn, so calling again after a failed push hands the server
  // the token set once more.
  if (auto pushed = push(store, seed, timeout); !pushed) {
    return tl::unexpected(pushed.error());
  }
  return *blocked;
}

// Answers the number of rotations and the new key in base32. The account is built first because
// the change has to be made with the key that is current until then.
Outcome<std::pair<uint32_t, std::string>> rotate(Store& store, const Secret32& seed, uint64_t timeout) {
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  auto rotation = client::rotate(store, *account, std::nullopt, timeout);
  if (!rotation) {
    return failed(rotation.error());
  }
  // Read after the rotation, so the number is the store's count as it stands afterwards. An error
  // here comes when the client has already reported the rotation done.
  auto index = store.rotations();
  if (!index) {
    return failed(index.error());
  }
  return std::pair{*index, crypto::b32(rotation->new_key)};
}

}  // namespace ops

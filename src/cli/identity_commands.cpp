/*
 * Carries out the commands that create, restore and move the identity and those that manage pinned
 * server keys. Commands that act as the identity take store and seed together from `ready`;
 * learn-key, pin, unpin and pins ask for the store alone, and init and restore only for the path
 * of the key file, since they are what puts a seed there. Each handler stops at the first failure.
 * Errors from the store and from `client` go through `ops::explain` to become text, while those of
 * the other `ops` calls already are text.
 */
#include <sodium.h>

#include "client.hpp"
#include "command_support.hpp"
#include "commands.hpp"
#include "crypto.hpp"
#include "input.hpp"
#include "output.hpp"

namespace cli {
namespace {

// Local to this file through the unnamed namespace, so it does not clash with a helper of the same
// name elsewhere.
tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

}  // namespace

Done run_init(Workspace& workspace, const Invocation&, std::ostream& out) {
  const Secret32 seed = crypto::random_secret();
  // Saving comes before printing, so the user is never told to write down a seed that did not
  // reach the file. If saving fails, nothing is printed.
  auto saved = ops::save_key(workspace.file("tessary.key"), seed);
  if (!saved) {
    return failed(saved.error());
  }
  out << "Identity created" << kept_note(*saved) << ". Write the seed down; it is the only secret.\n";
  // The only place the seed is ever shown.
  std::string text = crypto::b32(seed.view());
  out << text << '\n';
  // Wipes the printable copy, which must happen after it was written out. A compiler may drop an
  // ordinary memset on a string about to be destroyed; sodium_memzero is made not to be dropped.
  sodium_memzero(text.data(), text.size());
  return {};
}

Done run_restore(Workspace& workspace, const Invocation&, std::ostream& out) {
  auto typed = read_secret("Seed (64 hex digits or base32): ");
  if (!typed) {
    return failed(typed.error());
  }
  // The view reads the typed characters in place, so no extra std::string holding the secret is
  // made here. Parsing precedes `save_key`, so a mistyped seed leaves tessary.key as it was.
  auto seed = ops::parse_seed(std::string_view(typed->data(), typed->size()));
  if (!seed) {
    return failed(seed.error());
  }
  auto saved = ops::save_key(workspace.file("tessary.key"), *seed);
  if (!saved) {
    return failed(saved.error());
  }
  out << "Seed restored" << kept_note(*saved) << ". Bind a username or recall an address.\n";
  return {};
}

Done run_recall(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto addressed = address_and_identity(workspace, invocation.operands[0]);
  if (!addressed) {
    return failed(addressed.error());
  }
  const Address& address = addressed->address;
  Ready& ready = addressed->ready;
  // The seed comes from the workspace and not from the command line, so it has to be stored there
  // before this command can find its rotation.
  auto index = client::restore(ready.store, ready.seed, address, invocation.timeout);
  if (!index) {
    return failed(ops::explain(index.error()));
  }
  out << "restored at rotation " << *index << '\n';
  return {};
}

Done run_register(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto addressed = address_and_identity(workspace, invocation.operands[0]);
  if (!addressed) {
    return failed(addressed.error());
  }
  const Address& address = addressed->address;
  Ready& ready = addressed->ready;
  // A typed server key is pinned before anything goes over the network, so the very first
  // connection is already checked against it.
  if (const std::string key_text = trimmed(invocation.value("key").value_or("")); !key_text.empty()) {
    // A missing, empty or blank `--key` skips this block. A malformed one ends the command before
    // anything is pinned or sent. If the registration fails later, nothing here takes the pin
    // back.
    auto key = ops::parse_key(key_text);
    if (!key) {
      return failed(key.error());
    }
    if (auto pinned = ready.store.pin_server(address.host, address.port, *key); !pinned) {
      return failed(ops::explain(pinned.error()));
    }
  }
  std::optional<std::string> invite = invocation.value("invite");
  // An empty `--invite` value is treated as no invite, so `register_name` gets either a non-empty
  // text or none. Unlike the key, the invite is not trimmed.
  if (invite && invite->empty()) {
    invite.reset();
  }
  auto registered = ops::register_name(ready.store, address, ready.seed, invite, invocation.timeout);
  if (!registered) {
    return failed(registered.error());
  }
  out << "registered\n";
  return {};
}

Done run_whoami(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto ready = workspace.ready();
  if (!ready) {
    return failed(ready.error());
  }
  auto snapshot = ops::snapshot(ready->store, ready->seed, {});
  if (!snapshot) {
    return failed(snapshot.error());
  }
  auto bound = ready->store.account();
  if (!bound) {
    return failed(ops::explain(bound.error()));
  }
  const ops::Who& who = snapshot->who;
  // An identity without a bound address is no error: the outcome is good but its inner optional is
  // empty, and the shareable address becomes an empty string.
  const std::string uri = *bound ? (*bound)->uri(*ops::parse_key(who.key)) : std::string();
  if (invocation.has("json")) {
    print_json(out, who_json(who, uri));
  } else {
    print_who(out, who, uri);
  }
  return {};
}

Done run_rotate(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto ready = workspace.ready();
  if (!ready) {
    return failed(ready.error());
  }
  auto rotated = ops::rotate(ready->store, ready->seed, invocation.timeout);
  if (!rotated) {
    return failed(rotated.error());
  }
  // Prints at most the first 12 characters of the new key; substr shortens the count by itself if
  // the text is shorter.
  out << "rotated to index " << rotated->first << "; new key " << rotated->second.substr(0, 12) << "\u2026\n";
  return {};
}

Done run_learn_key(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto address = parse_address(invocation.operands[0]);
  if (!address) {
    return failed(address.error());
  }
  auto store = workspace.store();
  if (!store) {
    return failed(store.error());
  }
  auto offered = ops::learn_key(*store, *address, invocation.timeout);
  if (!offered) {
    return failed(offered.error());
  }
  // A good outcome with an empty optional means there is no new key to show. `--pin` then has
  // nothing to do and is not looked at.
  if (!*offered) {
    out << "This server's key is already pinned.\n";
    return {};
  }
  // The first star unwraps the outcome, the second the optional. The reference points into
  // `offered`, which must outlive it.
  const Key32& key = **offered;
  out << "key: " << crypto::b32(key) << "\nfingerprint: " << crypto::fingerprint(key) << '\n';
  // The key is printed before this test, so the user sees it with or without `--pin`, even if
  // pinning then fails.
  if (!invocation.has("pin")) {
    out << "The server presented this key. Pin it only if the fingerprint matches what the operator published.\n";
    return {};
  }
  if (auto pinned = store->get().pin_server(address->host, address->port, key); !pinned) {
    return failed(ops::explain(pinned.error()));
  }
  out << "server key pinned\n";
  return {};
}

Done run_pin(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto address = parse_address(invocation.operands[0]);
  if (!address) {
    return failed(address.error());
  }
  // Both operands are parsed before the store is requested, so a typing error in either one cannot
  // alter an existing pin.
  auto key = ops::parse_key(invocation.operands[1]);
  if (!key) {
    return failed(key.error());
  }
  auto store = workspace.store();
  if (!store) {
    return failed(store.error());
  }
  if (auto pinned = store->get().pin_server(address->host, address->port, *key); !pinned) {
    return failed(ops::explain(pinned.error()));
  }
  out << "server key pinned\n";
  return {};
}

Done run_unpin(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  // The trimmed name serves both the removal and the message: " host " removes and reports "host".
  const std::string server = trimmed(invocation.operands[0]);
  auto store = workspace.store();
  if (!store) {
    return failed(store.error());
  }
  if (auto removed = ops::unpin(*store, server); !removed) {
    return failed(removed.error());
  }
  out << "unpinned " << server << '\n';
  return {};
}

Done run_pins(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto store = workspace.store();
  if (!store) {
    return failed(store.error());
  }
  auto pins = store->get().pins();
  if (!pins) {
    return failed(ops::explain(pins.error()));
  }
  // Filled only for `--json` and printed once after the loop, so that the output is a single
  // array, empty when there are no pins. Text records are printed one by one, and no pins means no
  // output.
  Json list = Json::array();
  for (const ServerPin& pin : *pins) {
    const std::string key = crypto::b32(pin.key);
    const std::string fingerprint = crypto::fingerprint(pin.key);
    if (invocation.has("json")) {
      list.push_back({{"server", pin.host}, {"key", key}, {"fingerprint", fingerprint}});
    } else {
      print_record(out, {pin.host, key, fingerprint});
    }
  }
  if (invocation.has("json")) {
    print_json(out, list);
  }
  return {};
}

}  // namespace cli

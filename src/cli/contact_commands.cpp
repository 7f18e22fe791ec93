/*
 * Runs the contact commands: accepting, blocking, listing and importing. Each command resolves
 * what it needs through the workspace, makes one ops call that does the work, and writes to `out`
 * only after that call succeeded; a failure travels back as text. Accepting alone needs a key
 * first, so run_accept asks key_for, which in turn falls back on key_from_mail when neither the
 * typed address nor the contact record has one.
 */
#include "command_support.hpp"
#include "commands.hpp"
#include "output.hpp"

namespace cli {
namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

// What the mail says of a name: the key of the newest message whose signature proves it
// comes from `address`, and whether any message only claimed it.
struct MailKey {
  // Once set it stays: key_from_mail's loop does not start or go on while a key is held, so a call
  // for a further folder leaves it alone.
  std::optional<Key32> key;
  bool doubted = false;
};

// The newest proven message in `folder` from `address`, the way the window accepts the sender
// of an open message: a reply address alone proves nothing.
void key_from_mail(const Ready& ready, const std::vector<ops::Row>& rows, ops::Folder folder,
                   const std::string& address, MailKey& found) {
  for (auto row = rows.rbegin(); row != rows.rend() && !found.key; ++row) {
    auto opened = ops::open(ready.store, ready.seed, row->id.text(), folder);
    if (!opened) {
      continue;
    }
    bool names_it = false;
    // A reply address is compared in short form and only ever feeds `doubted`. Mail from B with a
    // reply address of A gives no key for A, but marks A as claimed.
    if (opened->reply_to) {
      auto claimed = Address::parse(*opened->reply_to);
      names_it = claimed && claimed->short_form() == address;
    }
    if (opened->doubt || opened->from != address) {
      found.doubted = found.doubted || names_it || opened->from == address;
      continue;
    }
    // A key that does not parse leaves `found.key` empty, so the walk goes on to the next row.
    if (auto key = ops::parse_key(opened->key)) {
      found.key = *key;
    }
  }
}

// The key to accept: the one the typed address carries, the contact record's, or the one the
// correspondent's mail proved.
ops::Outcome<Key32> key_for(Workspace& workspace, Ready& ready, const Address& address) {
  // A key inside the typed address wins outright, without a look at the store or the mail.
  if (address.identity) {
    return *address.identity;
  }
  const std::string short_form = address.short_form();
  auto contact = ready.store.contact(short_form);
  if (!contact) {
    return failed(ops::explain(contact.error()));
  }
  // The outer result tells a failed read, the inner one whether a record exists. An existing
  // record settles the key; its accepted state plays no part here.
  if (*contact) {
    return (*contact)->identity;
  }
  // The read set is left empty because only the ids of these rows are used, not their unread
  // marks.
  auto lists = workspace.lists(ready, {});
  if (!lists) {
    return failed(lists.error());
  }
  MailKey found;
  // Requests go first, so a key proven there is taken and the inbox call does nothing.
  key_from_mail(ready, lists->requests, ops::Folder::Requests, short_form, found);
  key_from_mail(ready, lists->inbox, ops::Folder::Inbox, short_form, found);
  if (found.key) {
    return *found.key;
  }
  if (found.doubted) {
    return failed("no mail proves it comes from " + address::shown(short_form) +
                  ": the mail naming it is signed by someone else; accept its vesk:// address instead");
  }
  return failed("no key is known for " + address::shown(short_form) + "; accept its vesk:// address instead");
}

}  // namespace

Done run_accept(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto addressed = address_and_identity(workspace, invocation.operands[0]);
  if (!addressed) {
    return failed(addressed.error());
  }
  const Address& address = addressed->address;
  Ready& ready = addressed->ready;
  auto key = key_for(workspace, ready, address);
  if (!key) {
    return failed(key.error());
  }
  const std::string short_form = address.short_form();
  if (auto accepted = ops::accept_contact(ready.store, ready.seed, short_form, *key, invocation.timeout); !accepted) {
    return failed(accepted.error());
  }
  out << ops::accepted_text(short_form) << '\n';
  return {};
}

Done run_block(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto addressed = address_and_identity(workspace, invocation.operands[0]);
  if (!addressed) {
    return failed(addressed.error());
  }
  const Address& address = addressed->address;
  Ready& ready = addressed->ready;
  const std::string short_form = address.short_form();
  auto withdrawn = ops::block_contact(ready.store, ready.seed, short_form, invocation.timeout);
  if (!withdrawn) {
    return failed(withdrawn.error());
  }
  out << ops::blocked_text(short_form, *withdrawn) << '\n';
  return {};
}

Done run_contacts(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto ready = workspace.ready();
  if (!ready) {
    return failed(ready.error());
  }
  auto snapshot = ops::snapshot(ready->store, ready->seed, {});
  if (!snapshot) {
    return failed(snapshot.error());
  }
  if (invocation.has("json")) {
    print_json(out, contacts_json(snapshot->contacts));
  } else {
    print_contacts(out, snapshot->contacts);
  }
  return {};
}

Done run_import_contact(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  // Importing needs the store alone, so no identity is asked for, unlike the other commands here.
  auto store = workspace.store();
  if (!store) {
    return failed(store.error());
  }
  auto imported = ops::import_contact(*store, invocation.operands[0]);
  if (!imported) {
    return failed(imported.error());
  }
  out << ops::imported_text(*imported) << '\n';
  return {};
}

}  // namespace cli

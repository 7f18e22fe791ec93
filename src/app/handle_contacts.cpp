#include "crypto.hpp"
#include "handlers.hpp"

namespace app::handlers {
namespace {

// The key on record for `address`; empty when no snapshot is loaded or it names no contact.
std::string contact_key(const Tessary& m, const std::string& address) {
  if (!m.snapshot) {
    return {};
  }
  for (const ops::Contact& contact : m.snapshot->contacts) {
    if (contact.address == address) {
      return contact.key;
    }
  }
  return {};
}

Ops accept_with(const std::string& address, const std::string& key_text) {
  auto key = crypto::unb32(key_text);
  if (!key || key->size() != 32) {
    return {};
  }
  return {op::Accept{address, to_array<32>(*key)}};
}

}  // namespace

namespace {

// A card is shown in the mail page's reader; coming from another page it is shown over the
// Inbox, not over whatever folder that page was left at.
void show_card_page(Tessary& m) {
  if (m.page != Page::Mail) {
    leave_page(m);
    m.page = Page::Mail;
    m.folder = Folder::Inbox;
  }
}

}  // namespace

Ops on(Tessary& m, msg::ContactSelected& message) {
  m.stash_draft();
  show_card_page(m);
  m.own_selected = false;
  m.contact = std::move(message.address);
  return {};
}

Ops on(Tessary& m, msg::OwnSelected&) {
  m.stash_draft();
  show_card_page(m);
  m.own_selected = true;
  m.contact.reset();
  return {};
}

Ops on(Tessary& m, msg::ContactImportChanged& message) {
  m.contact_import = std::move(message.text);
  return {};
}

Ops on(Tessary& m, msg::ContactImportPressed&) {
  std::string text = trimmed(m.contact_import);
  if (text.empty()) {
    return {};
  }
  return {op::ImportContact{std::move(text)}};
}

Ops on(Tessary& m, msg::ContactWrite& message) {
  const std::string key = contact_key(m, message.address);
  m.open_composer(Compose{"vesk://" + message.address + "/" + key, "", "", {}, std::nullopt});
  return {};
}

Ops on(Tessary&, msg::ContactAccept& message) { return accept_with(message.address, message.key); }

Ops on(Tessary&, msg::ContactBlock& message) { return {op::Block{std::move(message.address)}}; }

Ops on(Tessary& m, msg::ContactUnblock& message) {
  return accept_with(message.address, contact_key(m, message.address));
}

}  // namespace app::handlers

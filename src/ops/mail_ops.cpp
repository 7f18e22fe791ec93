#include "client.hpp"
#include "crypto.hpp"
#include "mail_index.hpp"
#include "operations.hpp"
#include "search.hpp"

namespace ops {
namespace {

tl::unexpected<std::string> failed(Error error) { return tl::unexpected(explain(std::move(error))); }

}  // namespace

std::string_view store_name(Folder folder) {
  switch (folder) {
    case Folder::Inbox: return "inbox";
    case Folder::Requests: return "requests";
    case Folder::Sent: return "sent";
    case Folder::Drafts: return "drafts";
  }
  return "inbox";
}

std::string claim_line(const senders::RefusedClaim& claim) {
  return "claims to be " + claim.address +
         (claim.on_record ? ", whose key on record is different" : ", which its signature does not prove");
}

std::string b32_hex(ByteView bytes) { return crypto::hex(bytes); }

Outcome<Account> build_account(Store& store, const Secret32& seed) {
  auto rotations = store.rotations();
  if (!rotations) {
    return failed(rotations.error());
  }
  auto account = Account::create(seed, *rotations);
  if (!account) {
    return failed(account.error());
  }
  return std::move(*account);
}

std::vector<Row> rows(Store& store, const Account& account, Folder folder, const ReadSet& read) {
  auto mail = store.mail(store_name(folder));
  if (!mail) {
    return {};
  }
  std::vector<Row> out;
  out.reserve(mail->size());
  for (const Stored& stored : *mail) {
    // Mail that no identity of ours opens any more is left out, not reported.
    auto description = client::describe(store, account, stored);
    if (!description) {
      continue;
    }
    Row row;
    row.id = b32_hex(stored.id);
    row.from = folder == Folder::Sent ? stored.recipient.value_or("") : description->from;
    row.subject = description->subject;
    row.at = static_cast<int64_t>(description->at);
    row.unread = !read.contains(row.id);
    row.text = searchable_text(description->subject, description->body);
    out.push_back(std::move(row));
  }
  return out;
}

Outcome<Lists> lists(Store& store, const Secret32& seed, const ReadSet& read) {
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  return Lists{rows(store, *account, Folder::Inbox, read), rows(store, *account, Folder::Requests, read),
               rows(store, *account, Folder::Sent, read)};
}

Outcome<Snapshot> snapshot(Store& store, const Secret32& seed, const ReadSet& read, MailIndex* index, size_t opens) {
  Snapshot out;
  if (index != nullptr) {
    auto listed = index->reload_waiting(store, seed, read, opens);
    if (!listed) {
      return tl::unexpected(listed.error());
    }
    out.lists_kept = !listed->has_value();
    if (*listed) {
      out.lists = std::move(**listed);
    }
  } else {
    auto listed = lists(store, seed, read);
    if (!listed) {
      return tl::unexpected(listed.error());
    }
    out.lists = std::move(*listed);
  }
  auto contacts = store.contact_rows();
  if (!contacts) {
    return failed(contacts.error());
  }
  for (const ContactRow& row : *contacts) {
    std::optional<bool> accepted;
    if (row.active) {
      accepted = *row.active == 1;
    }
    out.contacts.push_back(
        {row.address, crypto::b32(row.identity), crypto::fingerprint(row.identity), row.verified, accepted});
  }
  auto pins = store.pins();
  if (!pins) {
    return failed(pins.error());
  }
  out.pins = std::move(*pins);
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  auto bound = store.account();
  if (!bound) {
    return failed(bound.error());
  }
  out.who.address = *bound ? (*bound)->short_form() : std::string();
  out.who.key = crypto::b32(account->me().public_key());
  out.who.fingerprint = crypto::fingerprint(account->me().public_key());
  out.who.rotations = account->rotations();
  return out;
}

Outcome<OpenedMsg> open(Store& store, const Secret32& seed, std::string_view id, Folder folder) {
  auto wanted = hex32(id);
  if (!wanted) {
    return tl::unexpected(wanted.error());
  }
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  auto message = store.message(store_name(folder), *wanted);
  if (!message) {
    return failed(message.error());
  }
  if (!*message) {
    return tl::unexpected(std::string("message not found"));
  }
  const Stored* found = &**message;
  auto description = client::describe(store, *account, *found);
  if (!description) {
    return failed(description.error());
  }
  OpenedMsg opened;
  opened.id = std::string(id);
  opened.from = folder == Folder::Sent ? found->recipient.value_or("") : description->from;
  opened.subject = description->subject;
  opened.body = description->body;
  opened.key = crypto::b32(description->sender);
  for (const auto& [key, value] : description->headers) {
    if (key == "reply-to") {
      opened.reply_to = value;
    } else if (key != "accept" && key != "subject") {
      opened.headers.emplace_back(key, value);
    }
  }
  if (description->claim) {
    opened.doubt = claim_line(*description->claim);
  }
  opened.at = description->at;
  opened.kept = found->kept;
  return opened;
}

}  // namespace ops

/*
 * Turns stored mail into what a user is shown: folder rows, one opened message and the short texts
 * beside them. The received folders are always worked out as a pair, because the accepted
 * identities decide which of the two a row is listed in. A snapshot takes its lists from a
 * MailIndex when given one and builds them in full here otherwise, then adds contacts, pins and
 * the account's own details. Store errors become text on the way out, except where rows are
 * gathered: there a failure mostly gives an empty list.
 */
#include "address.hpp"
#include "client.hpp"
#include "crypto.hpp"
#include "mail_index.hpp"
#include "operations.hpp"
#include "placing.hpp"
#include "search.hpp"
#include "text.hpp"
#include "times.hpp"

namespace ops {
namespace {

// For errors still typed as Error. An Outcome from this file already carries text, so its error is
// passed on with a plain tl::unexpected instead.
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

// KeyOnRecord and LooksLike return from inside the switch; NotProven breaks out to the last line,
// which also serves a reason no case names.
std::string claim_line(const senders::RefusedClaim& claim) {
  using Why = senders::RefusedClaim::Why;
  const std::string claimed = "claims to be " + address::shown(claim.address);
  switch (claim.why) {
    case Why::KeyOnRecord: return claimed + ", whose key on record is different";
    case Why::LooksLike:
      return claimed + ", which looks like " + (claim.like_own ? "your own address " : "your contact ") +
             address::shown(claim.like);
    case Why::NotProven: break;
  }
  return claimed + ", which its signature does not prove";
}

// `until` counts in thousandths of the unit utc_date takes, hence the division.
std::string stale_line(const senders::StaleKey& stale) {
  return "signed with a key " + address::shown(stale.address) + " retired on " + utc_date(stale.until / 1000);
}

ShownRow shown_row(const Row& row) {
  return {row.subject.empty() ? "(no subject)" : text::shown(row.subject), address::shown(row.from), utc_time(row.at)};
}

std::string indexing_text(size_t indexed, size_t stored) {
  const auto grouped = [](size_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an insertion never shifts a position still to come: 1234567 becomes
    // 1234,567 at 7, then 1,234,567 at 4, and stops at 1. Stopping at 3 or less keeps 123 free of
    // a leading comma and `at - 3` from wrapping.
    for (size_t at = digits.size(); at > 3; at -= 3) {
      digits.insert(at - 3, ",");
    }
    return digits;
  };
  return "indexing " + grouped(indexed) + " of " + grouped(stored);
}

std::string b32_hex(ByteView bytes) { return crypto::hex(bytes); }

// Derived again from the seed and the stored rotations on each call, so a rotation stored in
// between is taken up by the next one.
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

namespace {

// The rows of one folder as stored, each with what places it.
std::vector<PlacedRow> stored_rows(Store& store, const Account& account, Folder folder, const ReadSet& read) {
  auto mail = store.mail(store_name(folder));
  // A folder that cannot be read answers the same as an empty one.
  if (!mail) {
    return {};
  }
  // Read once for the folder: the contacts do not change between its messages.
  auto known = client::known_keys(store, account);
  if (!known) {
    return {};
  }
  std::vector<PlacedRow> out;
  out.reserve(mail->size());
  for (const Stored& stored : *mail) {
    // Mail that no identity of ours opens any more is left out, not reported.
    auto description = client::describe(*known, account, stored);
    if (!description) {
      continue;
    }
    PlacedRow placed{description->sender, {}, description->stale.has_value()};
    Row& row = placed.row;
    row.id = RowId(stored.id);
    // For sent mail the row names the recipient, empty when none was stored, since the sender
    // would be the account itself.
    row.from = folder == Folder::Sent ? stored.recipient.value_or("") : description->from;
    row.subject = description->subject;
    row.at = static_cast<int64_t>(description->at);
    row.unread = !read.contains(row.id);
    row.text = searchable_text(description->subject, description->body);
    // The store's time, which orders the rows; `at` above is the time the message itself gives.
    row.received_at = stored.at;
    out.push_back(std::move(placed));
  }
  return out;
}

// The Inbox and Requests rows, the mail of accepted senders listed in the Inbox.
Outcome<std::pair<std::vector<Row>, std::vector<Row>>> received_rows(Store& store, const Account& account,
                                                                     const ReadSet& read) {
  auto accepted = store.accepted_identities();
  if (!accepted) {
    return failed(accepted.error());
  }
  // Only the requests tier keeps the sender key and stale flag beside each row, as those rows may
  // move to the Inbox; the inbox tier is reduced to plain rows first.
  return place_received(rows_of(stored_rows(store, account, Folder::Inbox, read)),
                        stored_rows(store, account, Folder::Requests, read), std::move(*accepted));
}

}  // namespace

std::vector<Row> rows(Store& store, const Account& account, Folder folder, const ReadSet& read) {
  if (folder != Folder::Inbox && folder != Folder::Requests) {
    return rows_of(stored_rows(store, account, folder, read));
  }
  auto received = received_rows(store, account, read);
  if (!received) {
    return {};
  }
  // Both lists are built whichever is asked for. The moves make the conditional hand its list over
  // instead of copying it.
  return folder == Folder::Inbox ? std::move(received->first) : std::move(received->second);
}

// MailIndex promises the same rows as this, so a change to how a row is filled or placed here has
// to be made there too.
Outcome<Lists> lists(Store& store, const Secret32& seed, const ReadSet& read) {
  auto account = build_account(store, seed);
  if (!account) {
    return tl::unexpected(account.error());
  }
  auto received = received_rows(store, *account, read);
  if (!received) {
    return tl::unexpected(received.error());
  }
  return Lists{std::move(received->first), std::move(received->second), rows(store, *account, Folder::Sent, read)};
}

Outcome<Snapshot> snapshot(Store& store, const Secret32& seed, const ReadSet& read, MailIndex* index, size_t opens) {
  Snapshot out;
  if (index != nullptr) {
    // The waiting form matters: plain reload also answers nothing while another thread builds, and
    // `lists_kept` would then claim unchanged lists.
    auto listed = index->reload_waiting(store, seed, read, opens);
    if (!listed) {
      return tl::unexpected(listed.error());
    }
    // When set, `out.lists` stays empty and the caller goes on with the lists it already has.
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
    // Three states: unset when the contact row has no `active` value, true when it is 1, false for
    // any other number.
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
  // A received message is listed in the Inbox or in Requests by its sender, not by the tier it
  // is stored in (see placing.hpp): either folder opens it.
  const bool received = folder == Folder::Inbox || folder == Folder::Requests;
  auto message = store.message(received ? "all" : store_name(folder), *wanted);
  if (!message) {
    return failed(message.error());
  }
  // The outer result tells whether the store could be read, the inner one whether it holds that
  // id.
  if (!*message) {
    return tl::unexpected(std::string("message not found"));
  }
  const Stored* found = &**message;
  // Here an envelope that does not open is an error to report, whereas the folder rows leave it
  // out.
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
    // The reply-to gets a field of its own; accept and subject are dropped, and the rest are kept
    // in the order met.
    if (key == "reply-to") {
      opened.reply_to = value;
    } else if (key != "accept" && key != "subject") {
      opened.headers.emplace_back(key, value);
    }
  }
  // Only one doubt is shown, and a retired key comes before a refused claim when both are present.
  if (description->stale) {
    opened.doubt = stale_line(*description->stale);
  } else if (description->claim) {
    opened.doubt = claim_line(*description->claim);
  }
  opened.at = description->at;
  opened.kept = found->kept;
  return opened;
}

}  // namespace ops

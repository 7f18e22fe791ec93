#include "crypto.hpp"
#include "handlers.hpp"
#include "mail_index.hpp"

namespace app {
namespace handlers {
namespace {

Ops refreshed(Tessary& m) {
  auto reload = m.refresh();
  return reload ? Ops{std::move(*reload)} : Ops{};
}

// Only what is new is opened, and nothing is read when nothing changed.
void reload_lists(Tessary& m) {
  // Bounded, since it runs on the window thread; what is left is opened by the reload that
  // follows the fetch.
  auto lists = m.mail_index->reload(*m.store, m.seed_or_zero(), m.read.ids, TICK_OPENS);
  if (lists && *lists) {
    m.lists = {std::move((*lists)->inbox), std::move((*lists)->requests), std::move((*lists)->sent)};
  }
}

// The opened message's reply address as an account short form, or the text saying why not.
// A reply address the signing key does not prove is refused: accepting it would hand the
// sender's key that name, and blocking it would block whoever really holds it.
std::optional<std::string> sender_address(Tessary& m, const ops::OpenedMsg& opened, const char* missing,
                                          const char* refused) {
  if (!opened.reply_to) {
    m.fail(missing);
    return std::nullopt;
  }
  auto parsed = Address::parse(*opened.reply_to);
  if (!parsed) {
    m.fail("the sender's reply address does not parse");
    return std::nullopt;
  }
  if (opened.doubt) {
    m.fail(std::string(refused) + ": the sender " + *opened.doubt);
    return std::nullopt;
  }
  return parsed->short_form();
}

}  // namespace

Ops on(Tessary& m, msg::GotoMail& message) {
  m.stash_draft();
  if (m.page == Page::Mail && m.folder == message.folder) {
    return {};
  }
  m.page = Page::Mail;
  m.folder = message.folder;
  leave_page(m);
  return refreshed(m);
}

// Clicking a notice is asking for that folder: while a fetch or reload runs, where any other
// navigation is dropped, it waits for the end.
Ops on(Tessary& m, msg::NoticeClicked& message) {
  m.show_when_idle = message.folder;
  return m.due_folder();
}

Ops on(Tessary& m, msg::Goto& message) {
  m.stash_draft();
  m.page = message.page;
  leave_page(m);
  if (message.page == Page::Mail || message.page == Page::Settings) {
    return refreshed(m);
  }
  return {};
}

Ops on(Tessary& m, msg::MessageSelected& message) {
  m.own_selected = false;
  m.contact.reset();
  if (message.folder == Folder::Drafts) {
    m.open_draft(message.id);
  } else {
    m.select_message(message.folder, message.id);
  }
  return {};
}

Ops on(Tessary& m, msg::FetchPressed&) {
  m.stash_draft();
  // Something runs already: a second fetch would share nothing with its flag.
  if (!m.start()) {
    return {};
  }
  return {op::Fetch{m.cancel}};
}

// Unlike a pressed Fetch, a scheduled one leaves the composer open: the user is not there.
Ops on(Tessary& m, msg::FetchDue&) {
  m.fetch_due = true;
  return {};
}

Ops on(Tessary& m, msg::FetchCancelled&) {
  if (m.busy) {
    m.cancel->store(true);
  }
  return {};
}

Ops on(Tessary& m, msg::FetchTick&) {
  if (m.busy == "fetching") {
    reload_lists(m);
  }
  return {};
}

// Only the message the reader shows: with a key card in the reader, the shortcut's target
// is not on screen.
Ops on(Tessary& m, msg::DeletePressed&) {
  if (m.opened && !m.shows_card()) {
    const auto& [folder, opened] = *m.opened;
    m.dialog = ConfirmDelete{opened.id, opened.kept, folder};
  }
  return {};
}

Ops on(Tessary& m, msg::DeleteConfirmed& message) {
  auto dialog = std::move(m.dialog);
  m.dialog.reset();
  if (!dialog) {
    return {};
  }
  auto* confirm = std::get_if<ConfirmDelete>(&*dialog);
  if (!confirm) {
    return {};
  }
  // The reader does not go on showing what is being deleted.
  if (m.opened && m.opened->second.id == confirm->id) {
    m.opened.reset();
  }
  // A copy the server no longer keeps cannot be deleted there.
  return {op::Delete{std::move(confirm->id), message.everywhere && confirm->kept, confirm->folder}};
}

Ops on(Tessary& m, msg::DeleteCancelled&) {
  m.dialog.reset();
  return {};
}

Ops on(Tessary& m, msg::AcceptPressed&) {
  if (!m.opened || m.opened->first != Folder::Requests) {
    return {};
  }
  const ops::OpenedMsg& opened = m.opened->second;
  auto address = sender_address(m, opened, "this sender left no address to accept", "not accepted");
  if (!address) {
    return {};
  }
  auto key = crypto::unb32(opened.key);
  if (!key || key->size() != 32) {
    m.fail("the sender's key does not parse");
    return {};
  }
  return {op::Accept{std::move(*address), to_array<32>(*key)}};
}

Ops on(Tessary& m, msg::BlockPressed&) {
  if (!m.opened) {
    return {};
  }
  auto address = sender_address(m, m.opened->second, "this sender left no address to block", "not blocked");
  if (!address) {
    return {};
  }
  return {op::Block{std::move(*address)}};
}

}  // namespace handlers

void Tessary::select_message(Folder shown, const std::string& id) {
  folder = shown;
  opened.reset();
  if (read.ids.insert(id).second) {
    ops::append_read(read.path.string(), id);
  }
  auto message = ops::open(*store, seed_or_zero(), id, shown);
  if (!message) {
    fail(message.error());
    return;
  }
  opened.emplace(shown, std::move(*message));
  status.reset();
  // The row turns read at once, in place: reloading a big mailbox for one mark would stall
  // the window.
  if (shown != Folder::Drafts) {
    MailRows& list = lists[static_cast<size_t>(shown)];
    const std::vector<ops::Row>& rows = list.rows();
    const ops::RowId wanted(id);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].id == wanted) {
        if (rows[i].unread) {
          list.mark_read(i);
        }
        break;
      }
    }
  }
  if (mail_index) {
    mail_index->noted_read(read.ids);
  }
}

void Tessary::mark_read_rows() {
  for (MailRows& list : lists) {
    const auto& rows = list.rows();
    const bool stale = std::any_of(rows.begin(), rows.end(),
                                   [&](const ops::Row& row) { return row.unread && read.ids.contains(row.id); });
    if (!stale) {
      continue;
    }
    for (ops::Row& row : list.edit()) {
      if (row.unread && read.ids.contains(row.id)) {
        row.unread = false;
      }
    }
  }
}

}  // namespace app

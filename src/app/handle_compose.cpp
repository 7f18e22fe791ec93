#include <algorithm>

#include "handlers.hpp"

namespace app {
namespace handlers {
namespace {

void open_composer(Tessary& m, Compose compose) {
  m.compose = std::move(compose);
  m.compose_fresh = true;
}

bool is_blank(const Compose& compose) {
  return blank(compose.to) && blank(compose.subject) && blank(compose.body) &&
         std::all_of(compose.headers.begin(), compose.headers.end(), [](const std::string& h) { return blank(h); });
}

// The header lines as checked rows, or the text of the first fault; blank lines count in the
// numbering the user sees but carry nothing.
ops::Outcome<std::vector<ops::HeaderRow>> header_rows(const std::vector<std::string>& lines) {
  std::vector<ops::HeaderRow> rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto row = ops::header_row(lines[i]);
    if (!row) {
      return tl::unexpected("header " + std::to_string(i + 1) + ": " + row.error());
    }
    if (*row) {
      rows.push_back(std::move(**row));
    }
  }
  if (auto valid = ops::validate_headers(rows); !valid) {
    return tl::unexpected(valid.error());
  }
  return rows;
}

std::string reply_subject(const std::string& subject) {
  if (subject.empty() || subject.starts_with("Re:")) {
    return subject;
  }
  return "Re: " + subject;
}

}  // namespace

Ops on(Tessary& m, msg::ComposePressed&) {
  m.stash_draft();
  open_composer(m, Compose{});
  return {};
}

Ops on(Tessary& m, msg::ComposeToChanged& message) {
  if (m.compose) {
    m.compose->to = std::move(message.text);
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeSubjectChanged& message) {
  if (m.compose) {
    m.compose->subject = std::move(message.text);
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeBodyChanged& message) {
  if (m.compose) {
    m.compose->body = std::move(message.text);
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeHeaderAdded&) {
  if (m.compose) {
    m.compose->headers.emplace_back();
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeHeaderChanged& message) {
  if (m.compose && message.index < m.compose->headers.size()) {
    m.compose->headers[message.index] = std::move(message.text);
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeHeaderRemoved& message) {
  if (m.compose && message.index < m.compose->headers.size()) {
    m.compose->headers.erase(m.compose->headers.begin() + static_cast<std::ptrdiff_t>(message.index));
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeClosed&) {
  m.compose.reset();
  return {};
}

Ops on(Tessary& m, msg::SendPressed&) {
  if (!m.compose) {
    return {};
  }
  const Compose& compose = *m.compose;
  if (blank(compose.to)) {
    m.fail("enter a recipient");
    return {};
  }
  auto rows = header_rows(compose.headers);
  if (!rows) {
    m.fail(rows.error());
    return {};
  }
  op::Send send{trimmed(compose.to), trimmed(compose.subject), compose.body,
                std::move(*rows),    compose.in_reply_to,      compose};
  // Closed before the send runs; a failure brings the content back as a draft.
  m.compose.reset();
  return {std::move(send)};
}

Ops on(Tessary& m, msg::ReplyPressed&) {
  if (!m.opened || m.shows_card()) {
    return {};
  }
  const ops::OpenedMsg& opened = m.opened->second;
  std::string to;
  if (opened.reply_to) {
    to = *opened.reply_to;
  } else if (opened.from.starts_with("<")) {
    m.fail("this sender left no address to reply to");
    return {};
  } else {
    to = opened.from;
  }
  std::string subject = reply_subject(opened.subject);
  auto rows = ops::reply_rows(opened.headers);
  if (!rows.empty()) {
    m.dialog = ConfirmReply{std::move(to), std::move(subject), opened.id, std::move(rows)};
    return {};
  }
  open_composer(m, Compose{std::move(to), std::move(subject), "", {}, opened.id});
  return {};
}

Ops on(Tessary& m, msg::ReplyCancelled&) {
  m.dialog.reset();
  return {};
}

Ops on(Tessary& m, msg::ReplyConfirmed& message) {
  auto dialog = std::move(m.dialog);
  m.dialog.reset();
  if (!dialog) {
    return {};
  }
  auto* reply = std::get_if<ConfirmReply>(&*dialog);
  if (!reply) {
    return {};
  }
  std::vector<std::string> headers;
  if (message.carry) {
    headers = std::move(reply->rows);
  }
  open_composer(m,
                Compose{std::move(reply->to), std::move(reply->subject), "", std::move(headers), std::move(reply->id)});
  return {};
}

}  // namespace handlers

void Tessary::stash_draft() {
  if (!compose) {
    return;
  }
  Compose taken = std::move(*compose);
  compose.reset();
  if (handlers::is_blank(taken)) {
    return;
  }
  keep_draft(taken);
  // The draft stays in Drafts for this run either way; "saved" is said only when it is on disk.
  if (auto written = write_drafts(); !written) {
    fail("draft kept in Drafts but not saved: " + written.error());
    return;
  }
  note("draft saved");
}

void Tessary::open_draft(const std::string& id) {
  const auto found = std::find_if(drafts.begin(), drafts.end(), [&](const ops::Draft& d) { return d.id == id; });
  if (found == drafts.end()) {
    return;
  }
  ops::Draft draft = std::move(*found);
  drafts.erase(found);
  if (auto written = write_drafts(); !written) {
    fail(written.error());
  }
  handlers::open_composer(*this, Compose{std::move(draft.to), std::move(draft.subject), std::move(draft.body),
                                         std::move(draft.headers), std::move(draft.in_reply_to)});
}

void Tessary::keep_draft(const Compose& draft) {
  drafts.push_back({ops::draft_id(), draft.to, draft.subject, draft.body, draft.headers, draft.in_reply_to,
                    static_cast<int64_t>(store::now())});
}

ops::Outcome<void> Tessary::write_drafts() const {
  const std::string path = file("drafts.txt").string();
  if (auto written = ops::save_drafts(path, drafts); !written) {
    return tl::unexpected("cannot write " + path + ": " + written.error());
  }
  return {};
}

}  // namespace app

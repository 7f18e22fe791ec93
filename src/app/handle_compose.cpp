#include <algorithm>

#include "handlers.hpp"
#include "times.hpp"

namespace app {
namespace handlers {
namespace {

// Sets one field of the composer; a change counts as an edit only when the text differs, so
// the fields loaded into the entries when a composer opens save nothing.
void edit(Tessary& m, std::string Compose::*field, std::string text) {
  if (m.compose && m.compose.value().*field != text) {
    m.compose.value().*field = std::move(text);
    ++m.compose_edits;
  }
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

// Two empty lines to type in (the window puts the cursor at the very start), then who wrote
// when, then every line of the letter after "> " (an empty one as ">"). One pass, reserved
// once: a letter may be a mebibyte.
std::string reply_body(const ops::OpenedMsg& opened) {
  const std::string_view body = opened.body;
  std::string out = "\n\nOn " + ops::utc_time(static_cast<int64_t>(opened.at)) + " UTC, " + opened.from + " wrote:\n";
  const auto lines = static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
  out.reserve(out.size() + body.size() + 3 * lines);
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) {
      end = body.size();
    }
    std::string_view line = body.substr(start, end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    out += line.empty() ? ">" : "> ";
    out += line;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

bool is_blank(const Compose& compose) {
  return blank(compose.to) && blank(compose.subject) && blank(compose.body) &&
         std::all_of(compose.headers.begin(), compose.headers.end(), [](const std::string& h) { return blank(h); });
}

Ops on(Tessary& m, msg::ComposePressed&) {
  m.stash_draft();
  m.open_composer(Compose{});
  return {};
}

Ops on(Tessary& m, msg::ComposeToChanged& message) {
  edit(m, &Compose::to, std::move(message.text));
  return {};
}

Ops on(Tessary& m, msg::ComposeSubjectChanged& message) {
  edit(m, &Compose::subject, std::move(message.text));
  return {};
}

Ops on(Tessary& m, msg::ComposeBodyChanged& message) {
  edit(m, &Compose::body, std::move(message.text));
  return {};
}

Ops on(Tessary& m, msg::ComposeHeaderAdded&) {
  if (m.compose) {
    m.compose->headers.emplace_back();
    ++m.compose_edits;
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeHeaderChanged& message) {
  if (m.compose && message.index < m.compose->headers.size() && m.compose->headers[message.index] != message.text) {
    m.compose->headers[message.index] = std::move(message.text);
    ++m.compose_edits;
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeHeaderRemoved& message) {
  if (m.compose && message.index < m.compose->headers.size()) {
    m.compose->headers.erase(m.compose->headers.begin() + static_cast<std::ptrdiff_t>(message.index));
    ++m.compose_edits;
  }
  return {};
}

Ops on(Tessary& m, msg::ComposeClosed&) {
  m.discard_composer();
  return {};
}

Ops on(Tessary& m, msg::ComposeAutosave&) {
  m.autosave();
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
  // Closed before the send runs, the message stays on disk as the composer's draft until the
  // send has gone out; a failure brings it back into Drafts under the same id.
  if (auto saved = m.save_composer(); !saved) {
    m.fail("draft not saved: " + saved.error());
  }
  op::Send send{trimmed(compose.to), trimmed(compose.subject), compose.body,
                std::move(*rows),    compose.in_reply_to,      compose};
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
  std::string body = reply_body(opened);
  if (!rows.empty()) {
    m.dialog = ConfirmReply{std::move(to), std::move(subject), opened.id, std::move(rows), std::move(body)};
    return {};
  }
  m.open_composer(Compose{std::move(to), std::move(subject), std::move(body), {}, opened.id});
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
  m.open_composer(Compose{std::move(reply->to), std::move(reply->subject), std::move(reply->body), std::move(headers),
                          std::move(reply->id)});
  return {};
}

}  // namespace handlers
}  // namespace app

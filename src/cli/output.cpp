/*
 * Turns rows, contacts, identities and messages into plain text or JSON for the commands. Plain
 * lists go through print_record as one tab-separated line per item, with each field escaped;
 * message text goes through visible, which lets line breaks and tabs stand. The JSON builders only
 * return values holding the unescaped text, and print_json does the writing.
 */
#include "output.hpp"

#include <ctime>

#include "address.hpp"
#include "text.hpp"

namespace cli {

namespace {

// Covers the C0 range, DEL and the C1 range. C1 matters because some terminals take U+009B as the
// start of a control sequence, just like ESC followed by a bracket.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Walks the text by code points; `write` handles control characters, everything else (and any
// malformed byte) is copied.
template <class Write>
std::string escaped(std::string_view text, Write write) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    // This call moves `pos` past what it read, and the loop ends only because it also does so for
    // malformed bytes. `at` keeps the start, so those bytes can be copied unchanged.
    const auto c = text::next_code_point(text, pos);
    if (c && (is_control(*c) || *c == '\\')) {
      // `pos` is already past the character, so `write` receives the text after it and can look
      // ahead.
      write(out, *c, text.substr(pos));
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
  return out;
}

}  // namespace

// The escapes of an address shown anywhere, so a peer reads alike here and in the window.
std::string field(std::string_view text) { return address::shown(text); }

std::string visible(std::string_view text) {
  return escaped(text, [](std::string& out, char32_t c, std::string_view rest) {
    // A carriage return stays only as part of a CR LF pair. Alone it would send the cursor back to
    // the start of the line, where later text could cover what was printed, so "a\rb" has its
    // return escaped.
    const bool line_end = c == '\n' || (c == '\r' && rest.starts_with('\n'));
    if (line_end || c == '\t' || c == '\\') {
      out += static_cast<char>(c);
    } else {
      text::append_escape(out, c);
    }
  });
}

void print_record(std::ostream& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view text : fields) {
    out << (first ? "" : "\t") << field(text);
    first = false;
  }
  out << '\n';
}

void print_json(std::ostream& out, const Json& value) {
  // Two spaces of indent, with non-ASCII text left as it is. The replace handler puts U+FFFD in
  // place of invalid UTF-8; the default handler would throw on it.
  out << value.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

std::string utc_time(int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[64] = {};
  // A time that cannot be broken down or does not fit the buffer is printed as the bare number of
  // seconds. Normally 86400 gives 1970-01-02T00:00:00Z.
  if (gmtime_r(&time, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

void print_row(std::ostream& out, const ops::Row& row) {
  // The record takes views of temporary strings such as the formatted time; they live until the
  // call ends, so print_record must not keep them.
  print_record(out, {row.id.text(), row.unread ? "*" : "-", utc_time(row.at), row.from, row.subject});
}

void print_rows(std::ostream& out, const std::vector<ops::Row>& rows) {
  for (const ops::Row& row : rows) {
    print_row(out, row);
  }
}

Json rows_json(const std::vector<ops::Row>& rows) {
  // Started as an array so that an empty folder prints [] and not null.
  Json list = Json::array();
  for (const ops::Row& row : rows) {
    list.push_back(
        {{"id", row.id.str()}, {"unread", row.unread}, {"at", row.at}, {"peer", row.from}, {"subject", row.subject}});
  }
  return list;
}

namespace {

std::string_view acceptance(const std::optional<bool>& accepted) {
  // No value means neither accepted nor blocked, which contacts_json gives as null.
  if (!accepted) {
    return "-";
  }
  return *accepted ? "accepted" : "blocked";
}

}  // namespace

void print_contacts(std::ostream& out, const std::vector<ops::Contact>& contacts) {
  for (const ops::Contact& contact : contacts) {
    print_record(out, {contact.address, contact.key, contact.fingerprint, contact.verified ? "verified" : "unverified",
                       acceptance(contact.accepted)});
  }
}

Json contacts_json(const std::vector<ops::Contact>& contacts) {
  Json list = Json::array();
  for (const ops::Contact& contact : contacts) {
    Json accepted = contact.accepted ? Json(*contact.accepted) : Json(nullptr);
    list.push_back({{"address", contact.address},
                    {"key", contact.key},
                    {"fingerprint", contact.fingerprint},
                    {"verified", contact.verified},
                    {"accepted", accepted}});
  }
  return list;
}

void print_who(std::ostream& out, const ops::Who& who, const std::string& uri) {
  print_record(out, {who.address, who.key, who.fingerprint, std::to_string(who.rotations), uri});
}

Json who_json(const ops::Who& who, const std::string& uri) {
  return {{"address", who.address},
          {"key", who.key},
          {"fingerprint", who.fingerprint},
          {"rotations", who.rotations},
          {"uri", uri}};
}

void print_message(std::ostream& out, const ops::OpenedMsg& message, ops::Folder folder) {
  // `from` holds the other side in either case, so for sent mail it is the recipient and gets the
  // To label.
  out << (folder == ops::Folder::Sent ? "To: " : "From: ") << address::shown(message.from) << '\n';
  if (message.doubt) {
    out << "  " << visible(*message.doubt) << '\n';
  }
  if (message.reply_to) {
    out << "Reply-To: " << address::shown(*message.reply_to) << '\n';
  }
  out << "Subject: " << visible(text::shown(message.subject)) << '\n';
  out << "Date: " << utc_time(static_cast<int64_t>(message.at)) << '\n';
  out << "Id: " << message.id << '\n';
  out << "Key: " << message.key << '\n';
  for (const auto& [key, value] : message.headers) {
    out << visible(key) << ": " << visible(value) << '\n';
  }
  out << '\n' << visible(message.body);
  // A missing final newline is added so that the output ends on a full line; an empty body adds
  // nothing after the blank line.
  if (!message.body.empty() && message.body.back() != '\n') {
    out << '\n';
  }
}

Json message_json(const ops::OpenedMsg& message, ops::Folder folder) {
  Json headers = Json::object();
  for (const auto& [key, value] : message.headers) {
    // Assignment by name means that, were a header name to repeat, its last value would stand.
    headers[key] = value;
  }
  return {{"id", message.id},
          {"folder", ops::store_name(folder)},
          {"from", message.from},
          {"reply_to", message.reply_to ? Json(*message.reply_to) : Json(nullptr)},
          {"doubt", message.doubt ? Json(*message.doubt) : Json(nullptr)},
          {"subject", message.subject},
          {"at", message.at},
          {"key", message.key},
          {"headers", headers},
          {"kept", message.kept},
          {"body", message.body}};
}

}  // namespace cli

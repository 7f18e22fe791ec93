#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "operations.hpp"

// What scripts read: one record per line with tab-separated fields, or the same records as
// JSON. Field order and names are part of the interface.
namespace cli {

using Json = nlohmann::ordered_json;

// A field that can hold no tab or line break: backslash, tab, line feed and carriage return
// are written as \\, \t, \n and \r, any other invisible character (a control, a zero-width
// or bidirectional one) as \u{hex}, malformed bytes as U+FFFD: address::shown.
std::string field(std::string_view text);
// Text from a sender made safe for a terminal: line ends and tabs stay, every other control
// character (an escape sequence could rewrite the screen) is written as \u{hex}.
std::string visible(std::string_view text);
void print_record(std::ostream& out, std::initializer_list<std::string_view> fields);
// Invalid UTF-8 is replaced rather than refused, so output never fails half-way.
void print_json(std::ostream& out, const Json& value);

// Seconds since the Unix epoch as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_time(int64_t seconds);

// id, "*" when unread else "-", time, peer, subject.
void print_row(std::ostream& out, const ops::Row& row);
void print_rows(std::ostream& out, const std::vector<ops::Row>& rows);
Json rows_json(const std::vector<ops::Row>& rows);

// address, key, fingerprint, "verified" or "unverified", "accepted", "blocked" or "-".
void print_contacts(std::ostream& out, const std::vector<ops::Contact>& contacts);
Json contacts_json(const std::vector<ops::Contact>& contacts);

// address, key, fingerprint, rotations, shareable address (the last empty while unbound).
void print_who(std::ostream& out, const ops::Who& who, const std::string& uri);
Json who_json(const ops::Who& who, const std::string& uri);

// Header lines ("To" instead of "From" for the sent folder), a blank line, then the body. The
// addresses are shown as address::shown writes them, the subject as text::shown.
void print_message(std::ostream& out, const ops::OpenedMsg& message, ops::Folder folder);
// Every field as it was received, with the folder's store name.
Json message_json(const ops::OpenedMsg& message, ops::Folder folder);

}  // namespace cli

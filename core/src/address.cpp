/*
 * Reads address text into an Address, writes an Address back as text, and escapes such text for
 * people to read. Parsing trims the input, takes off the scheme prefix, cuts the key from the end,
 * splits the user from the host at the first "@" and leaves the host to a helper chosen by scheme.
 * These steps share one shrinking view of the input, so their order matters. The first step that
 * fails ends the parse with an error naming the trimmed input or the refused user name.
 */
#include "address.hpp"

#include <algorithm>
#include <cstdint>

#include "crypto.hpp"
#include "text.hpp"

namespace {

constexpr std::string_view kTcpPrefix = "vesk://";
constexpr std::string_view kRnsPrefix = "vesk+rns://";
constexpr size_t kMaxUserBytes = 63;
constexpr size_t kKeyBytes = 32;
constexpr size_t kDestinationHashChars = 32;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Begins with a space because it is joined straight onto the quoted user name. The 63 is plain
// text here, so it has to change together with kMaxUserBytes.
constexpr std::string_view kUserRule =
    " must be 1-63 bytes of [a-z0-9._-], begin and end with a letter or digit, "
    "and contain no two separators in a row";

std::string_view prefix(Scheme scheme) { return scheme == Scheme::Rns ? kRnsPrefix : kTcpPrefix; }

// Messages that begin with the trimmed text show it as typed.
tl::unexpected<Error> fail_about(std::string_view trimmed, std::string_view why) {
  return fail_other(std::string(trimmed) + ": " + std::string(why));
}

tl::unexpected<Error> fail_not_valid(std::string_view trimmed) {
  return fail_other(address::quoted(trimmed) + " is not a valid address");
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_separator(char c) { return c == '.' || c == '_' || c == '-'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_valid_user(std::string_view user) {
  if (user.empty() || user.size() > kMaxUserBytes || !is_lower_alnum(user.front()) || !is_lower_alnum(user.back())) {
    return false;
  }
  // Starting at 1 keeps user[i - 1] in range, and the first character has already passed above.
  // Two neighbouring separators fail whether or not they are equal: "a.b" passes, "a..b" and
  // "a.-b" do not.
  for (size_t i = 1; i < user.size(); ++i) {
    const char c = user[i];
    if (!is_lower_alnum(c) && !(is_separator(c) && !is_separator(user[i - 1]))) {
      return false;
    }
  }
  return true;
}

// Empty text does not count as digits, so "h:" is not read as host "h" with port 0.
bool is_all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// Leading zeros are fine; the value is capped as it grows so any number of digits is safe.
std::optional<uint16_t> port_value(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so the value going into the next step is at most 65535, and 65535 *
    // 10 + 9 = 655359 fits easily in 32 bits. "00080" gives 80, while "70000" is refused at its
    // last digit.
    if (value > UINT16_MAX) {
      return std::nullopt;
    }
  }
  return static_cast<uint16_t>(value);
}

// Cuts the key part after the last "/" off `rest`.
Status take_key(std::string_view& rest, bool required, std::string_view trimmed, Address& out) {
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) {
    if (required) {
      return fail_about(trimmed, "vesk:// address carries no key");
    }
    return {};
  }
  // A slash commits the text to carrying a key even where none is required: "ann@h/x" is an error
  // when "x" does not decode to 32 bytes, not a host named "h/x".
  auto key = crypto::unb32(rest.substr(slash + 1));
  if (!key) {
    return fail_about(trimmed, "undecodable key: " + key.error().text());
  }
  if (key->size() != kKeyBytes) {
    return fail_about(trimmed,
                      "key is " + std::to_string(key->size()) + " bytes, expected " + std::to_string(kKeyBytes));
  }
  out.identity = to_array<kKeyBytes>(*key);
  rest = rest.substr(0, slash);
  return {};
}

Status take_rns_host(std::string_view host, std::string_view trimmed, Address& out) {
  // A colon would fail the hash test below as well; looking for it first gives the more exact
  // message.
  if (host.find(':') != std::string_view::npos) {
    return fail_about(trimmed, "the :port suffix must not appear on vesk+rns://");
  }
  if (!address::is_destination_hash(host)) {
    return fail_about(trimmed, "host must be exactly " + std::to_string(kDestinationHashChars) +
                                   " lowercase hexadecimal characters, a Reticulum destination hash");
  }
  out.host = host;
  // Replaces the tcp default that the field starts with. Equality compares ports too, so Rns
  // addresses must agree on one value.
  out.port = 0;
  return {};
}

// The host is taken as written (it may hold ":" or "@" itself, as in "h:7000:8000"); only a
// trailing all-digit ":port" is split off.
Status take_tcp_host(std::string_view host, std::string_view trimmed, Address& out) {
  const size_t colon = host.rfind(':');
  // "h:8000" gives host "h" and port 8000. "h:" and ":80" do not qualify and are refused further
  // down for their colon. "h:70000" does qualify, so its port is reported as invalid instead of
  // becoming part of the host.
  if (colon != std::string_view::npos && colon != 0 && is_all_digits(host.substr(colon + 1))) {
    auto port = port_value(host.substr(colon + 1));
    if (!port) {
      return fail_about(trimmed, "invalid port");
    }
    out.host = host.substr(0, colon);
    out.port = *port;
    return {};
  }
  if (host.find_first_of(":/") != std::string_view::npos) {
    return fail_not_valid(trimmed);
  }
  out.host = host;
  out.port = address::DEFAULT_PORT;
  return {};
}

// Backslashes and invisible characters escaped, malformed bytes as U+FFFD, one per byte, so
// the text stays valid UTF-8. An error text also escapes the double quote around it and
// writes NUL as \0; a shown address writes it as \u{0}, as every other control.
std::string escaped(std::string_view text, bool quoting) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // next_code_point moves `pos` past what it read, so the bytes from `start` to `pos` are the
    // source of one character and can be copied unchanged. The loop ends only if `pos` also moves
    // on for malformed bytes.
    const size_t start = pos;
    const auto c = text::next_code_point(text, pos);
    if (!c) {
      out += kReplacementCharacter;
      continue;
    }
    switch (*c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += quoting ? "\\\"" : "\""; break;
      case '\0':
        if (quoting) {
          out += "\\0";
          break;
        }
        [[fallthrough]];
      default:
        if (text::is_invisible(*c)) {
          text::append_escape(out, *c);
        } else {
          out += text.substr(start, pos - start);
        }
    }
  }
  return out;
}

}  // namespace

Result<Address> Address::parse(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  Address out;
  std::string_view rest = trimmed;
  bool key_required = false;
  if (rest.starts_with(kRnsPrefix)) {
    out.scheme = Scheme::Rns;
    rest.remove_prefix(kRnsPrefix.size());
  } else if (rest.starts_with(kTcpPrefix)) {
    key_required = true;
    rest.remove_prefix(kTcpPrefix.size());
  }

  // The key goes first because it stands after the host; left in place it would be taken for part
  // of the host.
  if (auto status = take_key(rest, key_required, trimmed, out); !status) {
    return fail(status.error());
  }

  const size_t at = rest.find('@');
  // Refuses a missing "@", an empty user and an empty host. Only the first "@" splits, so later
  // ones stay in the host.
  if (at == std::string_view::npos || at == 0 || at + 1 == rest.size()) {
    return fail_not_valid(trimmed);
  }
  const std::string_view user = rest.substr(0, at);
  if (!is_valid_user(user)) {
    return fail_other(address::quoted(user) + std::string(kUserRule));
  }
  out.user = user;

  const std::string_view host = rest.substr(at + 1);
  auto status = out.scheme == Scheme::Rns ? take_rns_host(host, trimmed, out) : take_tcp_host(host, trimmed, out);
  if (!status) {
    return fail(status.error());
  }
  return out;
}

std::string Address::short_form() const {
  std::string out = user + "@" + host;
  if (scheme == Scheme::Tcp && port != address::DEFAULT_PORT) {
    out += ":" + std::to_string(port);
  }
  return out;
}

std::string Address::uri(const Key32& key) const {
  return std::string(prefix(scheme)) + short_form() + "/" + crypto::b32(key);
}

// The copy differs from the original under ==, which compares `dial` as well; short_form() is the
// same for both.
Address Address::with_dial(std::string_view host) const {
  Address out = *this;
  out.dial = std::string(host);
  return out;
}

namespace address {

bool is_destination_hash(std::string_view text) {
  return text.size() == kDestinationHashChars &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::string quoted(std::string_view text) { return "\"" + escaped(text, true) + "\""; }

std::string shown(std::string_view text) { return escaped(text, false); }

std::string_view scheme_text(Scheme scheme) { return scheme == Scheme::Rns ? "rns" : "tcp"; }

// The inverse of scheme_text, matching exact lowercase only. The two must change together, or a
// stored scheme no longer reads back.
std::optional<Scheme> scheme_from_text(std::string_view text) {
  if (text == "tcp") {
    return Scheme::Tcp;
  }
  if (text == "rns") {
    return Scheme::Rns;
  }
  return std::nullopt;
}

}  // namespace address

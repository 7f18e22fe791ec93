#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"

namespace address {

// Assumed when a tcp address names no port, and left out of every text the program writes.
inline constexpr uint16_t DEFAULT_PORT = 1961;

}  // namespace address

enum class Scheme { Tcp, Rns };

// A user at a server, optionally with the user's identity key. Tcp addresses name a host and
// port; Rns addresses name a Reticulum destination hash and always carry port 0.
struct Address {
  std::string user;
  std::string host;
  uint16_t port = address::DEFAULT_PORT;
  Scheme scheme = Scheme::Tcp;
  std::optional<Key32> identity;
  // Where to connect instead of `host`; server key pins stay keyed by `host`.
  std::optional<std::string> dial;

  // Accepts "user@host[:port]", "vesk://user@host[:port]/KEY" and
  // "vesk+rns://user@HASH[/KEY]", with surrounding white space.
  [[nodiscard]] static Result<Address> parse(std::string_view text);

  // "user@host", plus ":port" for a tcp port other than the default: the form shown, stored
  // and compared everywhere.
  std::string short_form() const;
  // The scheme prefix, the short form and `key` (not `identity`) in base32.
  std::string uri(const Key32& key) const;
  Address with_dial(std::string_view host) const;

  bool operator==(const Address&) const = default;
};

namespace address {

// Exactly 32 characters of lowercase hexadecimal.
bool is_destination_hash(std::string_view text);

// Double-quoted, with quotes, backslashes and invisible characters escaped, so that an error
// text shows exactly what was typed.
std::string quoted(std::string_view text);

// An address from outside as a person is shown it, in a list, the reader or a status line:
// backslashes doubled, tab and line breaks as \t, \n and \r, every other invisible character
// (see text::is_invisible) as \u{hex}, malformed bytes as U+FFFD. So two different addresses
// never look alike, and a stranger typing "\u{200b}" shows as "\\u{200b}", not as an escape.
// Display only: what is stored, sent or written keeps the text as it came.
std::string shown(std::string_view text);

// The texts the store keeps for a scheme.
std::string_view scheme_text(Scheme scheme);
std::optional<Scheme> scheme_from_text(std::string_view text);

}  // namespace address

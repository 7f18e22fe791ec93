/*
 * Holds the small steps the command handlers share: tidying typed text, turning a typed address
 * into an outcome whose error is readable text, pairing it with the identity, and wording the note
 * about a kept seed.
 */
#include "command_support.hpp"

#include "checks.hpp"
#include "text.hpp"

namespace cli {

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

// Changes only the bytes 'A' to 'Z', so the result does not depend on the locale and UTF-8
// multibyte characters stay intact: "ÄB" becomes "Äb".
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

ops::Outcome<Address> parse_address(std::string_view text) {
  auto address = Address::parse(text);
  if (!address) {
    return tl::unexpected(ops::explain(address.error()));
  }
  return *address;
}

ops::Outcome<Addressed> address_and_identity(Workspace& workspace, std::string_view text) {
  auto address = parse_address(text);
  if (!address) {
    return tl::unexpected(address.error());
  }
  auto ready = workspace.ready();
  if (!ready) {
    return tl::unexpected(ready.error());
  }
  return Addressed{std::move(*address), std::move(*ready)};
}

std::string kept_note(const std::optional<std::string>& kept) {
  return kept ? "; the previous seed was kept as " + *kept : std::string();
}

}  // namespace cli

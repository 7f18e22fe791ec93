#pragma once

#include <string>
#include <string_view>

#include "address.hpp"
#include "local_files.hpp"
#include "workspace.hpp"

// Small pieces every command file needs.
namespace cli {

// The typed text with Unicode white space trimmed from both ends, as the window trims
// addresses, keys and ids.
std::string trimmed(std::string_view text);
std::string ascii_lower(std::string_view text);
[[nodiscard]] ops::Outcome<Address> parse_address(std::string_view text);
// The address a command names and the identity it acts for; a mistyped address is reported
// before the data directory is touched.
struct Addressed {
  Address address;
  Ready ready;
};
[[nodiscard]] ops::Outcome<Addressed> address_and_identity(Workspace& workspace, std::string_view text);
// "; the previous seed was kept as {file}" when a seed was set aside, else nothing.
std::string kept_note(const std::optional<std::string>& kept);

}  // namespace cli

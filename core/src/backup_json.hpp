#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backup.hpp"
#include "error.hpp"

// The JSON forms of a backup. Reading is strict about shape (a missing required member, a
// member given twice anywhere, or a value of the wrong JSON type refuses the whole text)
// and lenient about extras (unknown members are ignored).
namespace backup::json {

// Compact, members in the bundle's own order.
[[nodiscard]] Result<std::string> write_bundle(const Bundle& bundle);
// Pretty, two-space indentation, no line feed after the closing brace.
[[nodiscard]] Result<std::string> write_container(const Container& container);

std::optional<Container> read_container(std::string_view text);
std::optional<Bundle> read_bundle(std::string_view text);

}  // namespace backup::json

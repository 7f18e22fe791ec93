#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "local_files.hpp"

// Turning typed text into seeds, keys, ids and header rows, and core errors into status text.
namespace ops {

using HeaderRow = std::pair<std::string, std::string>;

inline constexpr size_t MAX_USER_HEADERS = 60;
inline constexpr size_t USER_HEADER_BUDGET = 3584;

// 64 hex digits, or base32; 32 bytes either way.
[[nodiscard]] Outcome<Secret32> parse_seed(std::string_view text);
[[nodiscard]] Outcome<Key32> parse_key(std::string_view text);
// Exactly 64 hex digits, untrimmed.
[[nodiscard]] Outcome<Key32> hex32(std::string_view text);
// Nothing for a blank line, else one checked (key, value) row.
[[nodiscard]] Outcome<std::optional<HeaderRow>> header_row(std::string_view line);
[[nodiscard]] Outcome<void> validate_headers(const std::vector<HeaderRow>& rows);
// The header lines of an opened message that a reply may carry again.
std::vector<std::string> reply_rows(const std::vector<HeaderRow>& pairs);
std::string explain(Error error);

}  // namespace ops

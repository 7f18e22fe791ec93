#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small UTF-8 helpers shared by everything that takes text a person typed or pasted.
namespace text {

// Decodes one UTF-8 sequence at `pos`, advancing it; nothing for a malformed sequence (then
// `pos` moves past one byte, so scanning always makes progress).
std::optional<char32_t> next_code_point(std::string_view text, size_t& pos);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Drops leading and trailing Unicode white space; malformed bytes are kept, not trimmed.
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Decodes bytes as UTF-8, writing U+FFFD for each maximal ill-formed subpart (the practice
// Unicode recommends), so that the same bytes read the same everywhere.
std::string lossy_utf8(std::string_view bytes);

}  // namespace text

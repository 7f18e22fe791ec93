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

// Characters a reader cannot see or tell apart from a plain space: controls, white space
// other than U+0020, line and paragraph separators, and zero-width and bidirectional format
// characters (which could make one text look like another).
bool is_invisible(char32_t c);

// Appends "\u{hex}": the code point in lowercase hexadecimal without leading zeros.
void append_escape(std::string& out, char32_t c);

// Text from outside that is not an address (a subject) as a person is shown it: every
// invisible character but tabs and line breaks, which each place showing it handles its own
// way, written as \u{hex}; malformed bytes as U+FFFD, one per byte. Backslashes stay, since
// a subject names nobody: only an address must never pass for another.
std::string shown(std::string_view text);

// Drops leading and trailing Unicode white space; malformed bytes are kept, not trimmed.
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Decodes bytes as UTF-8, writing U+FFFD for each maximal ill-formed subpart (the practice
// Unicode recommends), so that the same bytes read the same everywhere.
std::string lossy_utf8(std::string_view bytes);

}  // namespace text

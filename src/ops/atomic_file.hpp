#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "bytes.hpp"

namespace ops {

// Why a file of the data folder was not used. Another user of the machine could have planted
// either, to read what we write there or to have us use a seed of theirs.
inline constexpr std::string_view LINKED_FILE = "a symbolic link, not followed";
inline constexpr std::string_view FOREIGN_FILE = "owned by another user, not used";

// Whether an answer below, with or without the file's name before it, is one of those two.
inline bool is_refusal(std::string_view error) { return error.ends_with(LINKED_FILE) || error.ends_with(FOREIGN_FILE); }

// Writes `bytes` to a new file in the same folder as `path` (created exclusively with
// `mode`), flushes it to disk, then renames it over `path`: a crash leaves the old file or the
// new one, never half of either. On failure the temporary file is removed and the answer is
// the system's error text.
[[nodiscard]] tl::expected<void, std::string> replace_file(const std::string& path, ByteView bytes, unsigned mode);

// replace_file for the files tessary keeps in its data folder (seed, drafts): `path` that is a
// symbolic link or another user's file is refused (LINKED_FILE, FOREIGN_FILE) and left as it
// is, and the folder itself is not reached through a link.
[[nodiscard]] tl::expected<void, std::string> replace_own_file(const std::string& path, ByteView bytes, unsigned mode);

// Creates `path` exclusively with `mode` and writes `bytes` to it, flushed; fails when the
// name is taken, a symbolic link included.
[[nodiscard]] tl::expected<void, std::string> create_file(const std::string& path, ByteView bytes, unsigned mode);

// The whole content of a file, or the system's error text.
[[nodiscard]] tl::expected<Bytes, std::string> read_file(const std::string& path);

// read_file for the files tessary keeps in its data folder: a symbolic link is not followed
// and a file of another owner is not read (LINKED_FILE, FOREIGN_FILE).
[[nodiscard]] tl::expected<Bytes, std::string> read_own_file(const std::string& path);

// Opens a file of the data folder for appending, created with `mode` when missing, under the
// same refusals as read_own_file. The caller closes the answered descriptor.
[[nodiscard]] tl::expected<int, std::string> append_own_file(const std::string& path, unsigned mode);

}  // namespace ops

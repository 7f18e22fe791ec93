#pragma once

#include <string>
#include <tl/expected.hpp>

#include "bytes.hpp"

namespace ops {

// Writes `bytes` to a new file in the same folder as `path` (created exclusively with
// `mode`), flushes it to disk, then renames it over `path`: a crash leaves the old file or the
// new one, never half of either. On failure the temporary file is removed and the answer is
// the system's error text.
[[nodiscard]] tl::expected<void, std::string> replace_file(const std::string& path, ByteView bytes, unsigned mode);

// Creates `path` exclusively with `mode` and writes `bytes` to it, flushed; fails when the
// name is taken.
[[nodiscard]] tl::expected<void, std::string> create_file(const std::string& path, ByteView bytes, unsigned mode);

// The whole content of a file, or the system's error text.
[[nodiscard]] tl::expected<Bytes, std::string> read_file(const std::string& path);

}  // namespace ops

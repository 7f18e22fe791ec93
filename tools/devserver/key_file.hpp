#pragma once

#include <filesystem>

#include "bytes.hpp"
#include "error.hpp"

namespace devserver {

// The server's static X25519 secret: read from `file`, or on first start made fresh and
// written there with mode 0600 (through a temporary file in the same folder and a rename, so
// the file is either whole or absent). Error texts name the file, never its content.
[[nodiscard]] Result<Secret32> load_or_create_key(const std::filesystem::path& file);

}  // namespace devserver

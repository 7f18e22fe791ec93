#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "bytes.hpp"

// Shared test vectors, read at test time from the vectors folder (TESSARY_VECTORS to
// override the configured path).
namespace vectors {

nlohmann::json load(const std::string& file_name);

// Lowercase hexadecimal as written in the vector files; a bad string fails the test.
Bytes hex(const std::string& text);
Key32 key(const std::string& text);

}  // namespace vectors

#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "bytes.hpp"

// Shared test vectors, read at test time from the vectors folder (TESSARY_VECTORS to
// override the configured path).
namespace vectors {

nlohmann::json load(const std::string& file_name);
// One member of a file, by value, so it can stand directly in a range-for.
nlohmann::json load(const std::string& file_name, const std::string& member);

// Lowercase hexadecimal as written in the vector files; a bad string fails the test.
Bytes hex(const std::string& text);
Key32 key(const std::string& text);

}  // namespace vectors

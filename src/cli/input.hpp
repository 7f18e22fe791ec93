#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "local_files.hpp"

// Text from standard input: message bodies, backups and typed seeds.
namespace cli {

using SecretText = std::vector<char, WipingAllocator<char>>;

// Everything up to the end of input, byte for byte. On a terminal `hint` goes to standard
// error first, so a person knows input is awaited.
[[nodiscard]] ops::Outcome<std::string> read_all_input(std::string_view hint);

// One secret line: on a terminal after `prompt`, with echo off; otherwise all of the input.
// The buffer wipes itself, and nothing of it is ever echoed or put in an error.
[[nodiscard]] ops::Outcome<SecretText> read_secret(std::string_view prompt);

// A file's whole text, or standard input for "-".
[[nodiscard]] ops::Outcome<std::string> read_text_file(const std::string& path);

}  // namespace cli

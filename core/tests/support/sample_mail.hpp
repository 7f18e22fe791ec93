#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account.hpp"
#include "bytes.hpp"

// Sealed envelopes made up for tests and benchmarks, without a server in between.
namespace test_support {

// `text` sealed by `from` to `to`; a seal that fails fails the running test and answers no bytes.
Bytes sealed(const Identity& from, const Key32& to, std::string_view text, uint64_t at, bool pad = true);

// `count` unpadded envelopes of exactly `bytes` each, sealed now: figures per kilobyte stay
// comparable between runs.
std::vector<Bytes> envelopes_of_size(const Identity& from, const Key32& to, size_t count, size_t bytes);

// A letter as the composer writes it: a subject in the frontmatter, then the body.
std::string letter(std::string_view subject, std::string_view body);

}  // namespace test_support

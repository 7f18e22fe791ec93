// ops::parse_seed, parse_key and hex32 on any typed text: never crash, and a seed that
// parses reads the same from its base32 and hexadecimal forms.
#include "checks.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed = fuzz::text_of(data, size);
  if (auto seed = ops::parse_seed(typed)) {
    fuzz::require(ops::parse_seed(crypto::b32(seed->view())).value() == *seed, "base32 of a seed parses back");
    fuzz::require(ops::parse_seed(crypto::hex(seed->view())).value() == *seed, "hex of a seed parses back");
  }
  if (auto key = ops::parse_key(typed)) {
    fuzz::require(ops::parse_key(crypto::b32(*key)).value() == *key, "base32 of a key parses back");
  }
  if (auto id = ops::hex32(typed)) {
    fuzz::require(ops::hex32(crypto::hex(*id)).value() == *id, "hex of an id parses back");
  }
  return 0;
}

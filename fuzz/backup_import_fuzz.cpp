// backup::import_text into a fresh in-memory store. The first input byte picks what the rest
// is: even, a whole backup text as a person would pick one; odd, the bundle inside it, which
// the target seals under the fixed master seed so the JSON reader and the merge see it.
// Never crashes, and importing the same text again adds nothing.
#include "backup.hpp"
#include "backup_json.hpp"
#include "fuzz_support.hpp"
#include "store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  static const Secret32 seed = fuzz::fixed_secret(fuzz::BACKUP_SEED);
  const std::string_view rest = fuzz::text_of(data + 1, size - 1);
  std::string text;
  if ((data[0] & 1) == 0) {
    text = rest;
  } else {
    const auto sealed = backup::detail::seal_with_nonce(backup::export_key(seed), backup::Nonce{}, as_bytes(rest));
    auto written = backup::json::write_container(
        {backup::EXPORT_VERSION, 0, crypto::b64(sealed.nonce), crypto::b64(sealed.ciphertext)});
    fuzz::require(written.has_value(), "a container is written");
    text = std::move(*written);
  }

  auto store = Store::open(":memory:");
  fuzz::require(store.has_value(), "an in-memory store opens");
  auto first = backup::import_text(**store, seed, text);
  if (!first) {
    (void)first.error().text();
    return 0;
  }
  (void)first->text();
  auto second = backup::import_text(**store, seed, text);
  fuzz::require(second.has_value(), "a text imported once imports again");
  fuzz::require(second->servers == 0 && second->contacts == 0 && second->messages == 0,
                "importing the same text again adds nothing");
  fuzz::require(second->malformed == first->malformed, "the same rows are malformed each time");
  return 0;
}

// crypto::unb32 on any text: never crashes, and what decodes encodes back to the text it
// came from once trimmed, lower-cased and stripped of its "=" padding.
#include <variant>

#include "base32.hpp"
#include "fuzz_support.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed = fuzz::text_of(data, size);
  auto decoded = crypto::unb32(typed);
  if (decoded) {
    std::string cleaned(text::trim(typed));
    for (char& c : cleaned) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    while (!cleaned.empty() && cleaned.back() == '=') {
      cleaned.pop_back();
    }
    fuzz::require(crypto::b32(*decoded) == cleaned, "decoded base32 encodes back to its text");
  } else {
    (void)decoded.error().text();
  }

  // The same bytes as data: encoding then strict decoding gives them back.
  const ByteView bytes = fuzz::bytes_of(data, size);
  const auto again = base32::decode(base32::encode(bytes));
  const auto* round = std::get_if<Bytes>(&again);
  fuzz::require(round != nullptr && std::equal(round->begin(), round->end(), bytes.begin(), bytes.end()),
                "base32 of any bytes decodes back to them");
  return 0;
}

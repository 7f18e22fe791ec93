// Address::parse on any text: never crashes; error texts stay valid UTF-8; a parsed address
// reads back the same from its URI, and from its short form where that form can carry it.
#include "address.hpp"
#include "fuzz_support.hpp"
#include "text.hpp"

namespace {

bool same_place(const Address& a, const Address& b) {
  return a.user == b.user && a.host == b.host && a.port == b.port && a.scheme == b.scheme;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed = fuzz::text_of(data, size);
  fuzz::require(text::is_valid_utf8(address::quoted(typed)), "the quoted form is valid UTF-8");

  auto parsed = Address::parse(typed);
  if (!parsed) {
    const std::string shown = parsed.error().text();
    if (text::is_valid_utf8(typed)) {
      fuzz::require(text::is_valid_utf8(shown), "errors about UTF-8 input are UTF-8");
    }
    return 0;
  }
  fuzz::require(!parsed->user.empty() && !parsed->host.empty(), "a parsed address has a user and a host");
  fuzz::require(parsed->scheme == Scheme::Tcp || parsed->port == 0, "rns addresses carry port 0");

  // A host holding ":" or "/" is taken as written but cannot be written back unambiguously.
  if (parsed->host.find_first_of(":/") != std::string::npos) {
    return 0;
  }
  const Key32 key = parsed->identity.value_or(Key32{});
  auto from_uri = Address::parse(parsed->uri(key));
  fuzz::require(from_uri.has_value(), "the URI of a parsed address parses");
  fuzz::require(same_place(*from_uri, *parsed) && from_uri->identity == key, "the URI reads back the same");

  // The short form has no scheme prefix and loses white space at its end to trimming.
  if (parsed->scheme == Scheme::Tcp && text::trim(parsed->host) == parsed->host) {
    auto from_short = Address::parse(parsed->short_form());
    fuzz::require(from_short.has_value(), "the short form of a parsed address parses");
    fuzz::require(same_place(*from_short, *parsed) && !from_short->identity, "the short form reads back the same");
  }
  return 0;
}

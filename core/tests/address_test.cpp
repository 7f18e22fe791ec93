/*
 * Tests how addresses are parsed, written back as URIs and shown to people, together with the
 * subject display in text.hpp. Recorded cases from protocol-address.json fix the exact results and
 * error texts, and tables of literals cover quoting and escaping. Last, a seeded generator feeds
 * thousands of well-formed and broken texts to the parser and sends accepted ones through uri()
 * and parse() again. Failure messages pass inputs through address::quoted, so invisible characters
 * and malformed bytes can be read in the test log.
 */
#include "address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto.hpp"
#include "text.hpp"
#include "vectors.hpp"

// Error converts implicitly from anything, which makes gtest believe every type can be streamed;
// these printers keep it from trying that with addresses.
void PrintTo(Scheme scheme, std::ostream* out) { *out << address::scheme_text(scheme); }
// gtest finds PrintTo by argument-dependent lookup, which does not look into unnamed namespaces,
// so this has to stay outside the one below. Key and dial host are spelled out because two
// addresses can differ in those alone.
void PrintTo(const Address& a, std::ostream* out) {
  *out << address::scheme_text(a.scheme) << " " << address::quoted(a.short_form()) << " port " << a.port
       << (a.identity ? " with key " + crypto::b32(*a.identity) : " without key")
       << (a.dial ? " dial " + address::quoted(*a.dial) : "");
}

namespace {

using namespace std::string_literals;
using nlohmann::json;

const std::string kFffd = "\xEF\xBF\xBD";
// Serves as the host in the vesk+rns cases.
const std::string kHash = "0123456789abcdef0123456789abcdef";
// Differs from the text of counting_key(), so a URI that repeated the parsed key instead of the
// given one would be noticed.
const std::string kVectorKeyText = "idiukad4qmt2yblbgka7k5gsmiyzgiylix2tewmhybypc2ikgfiq";

// Bytes 0..31, so that it differs from every key in the vectors.
Key32 counting_key() {
  Key32 key{};
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(i);
  }
  return key;
}

// Empty text does not count, so an error that stops right after its prefix, with no position,
// fails the check.
bool is_all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, so the
// caller goes on to the next vector. The first must stay first: error() may be read only once
// parsing is known to have failed.
void expect_vector_failure(const json& c, const Result<Address>& parsed) {
  ASSERT_FALSE(parsed) << "parsed as " << parsed->short_form();
  EXPECT_TRUE(parsed.error().is<errors::Other>());
  const std::string text = parsed.error().text();
  if (c.contains("error")) {
    EXPECT_EQ(text, c["error"].get<std::string>());
    return;
  }
  // The base32 codec chooses the position; only its shape is fixed.
  const std::string prefix = c["error_prefix"].get<std::string>();
  // Has to be an ASSERT: on a text shorter than the prefix, the substr below would throw.
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_TRUE(is_all_digits(std::string_view(text).substr(prefix.size()))) << text;
}

void expect_vector_success(const json& c, const Result<Address>& parsed) {
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->user, c["user"].get<std::string>());
  EXPECT_EQ(parsed->host, c["host"].get<std::string>());
  EXPECT_EQ(parsed->port, c["port"].get<uint16_t>());
  EXPECT_EQ(address::scheme_text(parsed->scheme), c["scheme"].get<std::string>());
  EXPECT_EQ(parsed->short_form(), c["short"].get<std::string>());
  // No dial host comes from the text itself; with_dial() adds one.
  EXPECT_FALSE(parsed->dial.has_value());
  // Without a key in the text there is no recorded URI to compare, so the check ends here.
  if (c["identity"].is_null()) {
    EXPECT_FALSE(parsed->identity.has_value());
    return;
  }
  const Key32 identity = vectors::key(c["identity"].get<std::string>());
  EXPECT_EQ(parsed->identity, identity);
  EXPECT_EQ(parsed->uri(identity), c["uri"].get<std::string>());
}

TEST(AddressVectors, Parse) {
  const json file = vectors::load("protocol-address.json");
  // Indexing a const json object with a missing key is undefined, so its presence is asserted
  // first.
  ASSERT_TRUE(file.contains("cases"));
  for (const json& c : file["cases"]) {
    const std::string input = c["input"].get<std::string>();
    // Attaches the input to failures inside the helpers, which know only the case and the result.
    SCOPED_TRACE(address::quoted(input));
    const auto parsed = Address::parse(input);
    if (c.contains("error") || c.contains("error_prefix")) {
      expect_vector_failure(c, parsed);
    } else {
      expect_vector_success(c, parsed);
    }
  }
}

TEST(AddressVectors, IsDestinationHash) {
  const json file = vectors::load("protocol-address.json");
  // The same guard as above: a missing section must fail the test, not reach the const lookup.
  ASSERT_TRUE(file.contains("is_destination_hash"));
  for (const json& c : file["is_destination_hash"]) {
    const std::string input = c["input"].get<std::string>();
    EXPECT_EQ(address::is_destination_hash(input), c["result"].get<bool>()) << address::quoted(input);
  }
}

// The URI carries the account's current key as passed in, whatever key the text carried.
TEST(AddressUri, UsesTheGivenKeyNotTheIdentity) {
  const std::string given = crypto::b32(counting_key());
  // The first text has no key, the second has one to be replaced, and the third uses the other
  // scheme with a hash as host. The explicit port 7000 stays in the URI, while a text without a
  // port gets none.
  const struct {
    std::string input;
    std::string uri;
  } cases[] = {
      {"bob@example.org", "vesk://bob@example.org/" + given},
      {"vesk://bob@example.org:7000/" + kVectorKeyText, "vesk://bob@example.org:7000/" + given},
      {"vesk+rns://bob@" + kHash, "vesk+rns://bob@" + kHash + "/" + given},
  };
  for (const auto& c : cases) {
    const auto parsed = Address::parse(c.input);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->uri(counting_key()), c.uri);
  }
}

TEST(AddressWithDial, SetsOrReplacesOnlyTheDialHost) {
  const auto parsed = Address::parse("bob@example.org:7000");
  ASSERT_TRUE(parsed) << parsed.error();
  const Address dialled = parsed->with_dial("10.0.0.5");
  EXPECT_EQ(dialled.dial, "10.0.0.5");
  // A second call replaces the dial host rather than adding to it.
  EXPECT_EQ(dialled.with_dial("relay.example.net").dial, "relay.example.net");
  EXPECT_EQ(dialled.short_form(), "bob@example.org:7000");

  // With the dial host cleared, comparing whole addresses proves that with_dial() changed no other
  // field, without listing them here.
  Address undialled = dialled;
  undialled.dial.reset();
  EXPECT_EQ(undialled, *parsed);
}

TEST(AddressQuoted, EscapesWhatAReaderCannotSee) {
  // The s suffix keeps the NUL in a literal, where a plain C string would end. "a\xff" and "b" are
  // separate literals because a hex escape takes in every hex digit after it, and b is one.
  const struct {
    const char* name;
    std::string input;
    std::string quoted;
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain with space", "bob example", R"("bob example")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\n\r\t\0"s, R"("\n\r\t\0")"},
      {"other C0 controls and DEL", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"C1 controls", "\u0085\u009f", R"("\u{85}\u{9f}")"},
      {"spaces other than U+0020", "a\u00a0b\u3000c", R"("a\u{a0}b\u{3000}c")"},
      {"zero-width and bidi format", "a\u200bb\u202ec\ufeff", R"("a\u{200b}b\u{202e}c\u{feff}")"},
      {"printable non-ASCII kept", "é…ø😀", "\"é…ø😀\""},
      {"stray byte",
       "a\xff"
       "b",
       "\"a" + kFffd + "b\""},
      {"truncated sequence, one mark per byte", "\xe2\x80", "\"" + kFffd + kFffd + "\""},
      {"encoded surrogate", "\xed\xa0\x80", "\"" + kFffd + kFffd + kFffd + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address::quoted(c.input), c.quoted) << c.name;
  }
}

// What a person is shown of an address: every character that could hide or reorder another
// one is spelled out, and a typed escape cannot pass for one.
TEST(AddressShown, SpellsOutWhatCouldMakeTwoAddressesLookAlike) {
  const struct {
    const char* name;
    std::string input;
    std::string shown;
  } cases[] = {
      {"plain ASCII unchanged", "bob@example.org:7000", "bob@example.org:7000"},
      {"quote unchanged", R"(a"b@h)", R"(a"b@h)"},
      {"zero-width space", "bob@exa\u200bmple.org", R"(bob@exa\u{200b}mple.org)"},
      {"word joiner", "bob\u2060@h", R"(bob\u{2060}@h)"},
      {"soft hyphen", "bob@ex\u00adample", R"(bob@ex\u{ad}ample)"},
      {"right-to-left override", "bob@\u202egro.elpmaxe", R"(bob@\u{202e}gro.elpmaxe)"},
      {"isolates and marks", "\u2066a\u2069\u200e\u200f\u061c", R"(\u{2066}a\u{2069}\u{200e}\u{200f}\u{61c})"},
      {"controls", "a\x01\x7f\u0085\0b"s, R"(a\u{1}\u{7f}\u{85}\u{0}b)"},
      {"tab and line breaks", "a\tb\nc\rd", R"(a\tb\nc\rd)"},
      {"no-break space", "a\u00a0b", R"(a\u{a0}b)"},
      {"typed escape is not an escape", R"(bob@h\u{200b})", R"(bob@h\\u{200b})"},
      {"letters of other scripts unchanged", "ålice@h\u0430st", "ålice@h\u0430st"},
      {"stray byte", "a\xff", "a" + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address::shown(c.input), c.shown) << c.name;
  }
}

// A subject is shown with the same escapes, but keeps its backslashes, tabs and line breaks:
// it names nobody, and each place that shows it handles breaks its own way.
TEST(TextShown, SpellsOutInvisibleCharactersOfASubject) {
  // The backslash case has the same text as input and output, where address::shown would double
  // each backslash. "\xc3" announces a two-byte sequence that never comes, so it turns into a
  // single U+FFFD.
  const struct {
    const char* name;
    std::string input;
    std::string shown;
  } cases[] = {
      {"plain unchanged", "lunch on friday?", "lunch on friday?"},
      {"backslash kept", R"(C:\temp \u{200b})", R"(C:\temp \u{200b})"},
      {"breaks and tab kept", "a\nb\r\nc\td", "a\nb\r\nc\td"},
      {"bidi override", "invoice \u202efdp.exe", R"(invoice \u{202e}fdp.exe)"},
      {"zero-width and soft hyphen", "pay\u200bpal\u00ad", R"(pay\u{200b}pal\u{ad})"},
      {"controls", "a\x1b[2Jb\0"s, R"(a\u{1b}[2Jb\u{0})"},
      {"other scripts unchanged", "Привет, ålice", "Привет, ålice"},
      {"stray byte", "\xc3", kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::shown(c.input), c.shown) << c.name;
  }
}

TEST(AddressScheme, StoreTexts) {
  for (Scheme scheme : {Scheme::Tcp, Scheme::Rns}) {
    // Both schemes must survive the trip to text and back. The literal texts are checked as well,
    // since a matching change on both sides would pass this loop yet no longer read what was
    // stored.
    EXPECT_EQ(address::scheme_from_text(address::scheme_text(scheme)), scheme);
  }
  EXPECT_EQ(address::scheme_text(Scheme::Tcp), "tcp");
  EXPECT_EQ(address::scheme_text(Scheme::Rns), "rns");
  // The match is exact: other case, a trailing space, the URI prefix and empty text are all
  // refused.
  for (const char* unknown : {"", "TCP", "vesk", "rns "}) {
    EXPECT_FALSE(address::scheme_from_text(unknown).has_value()) << unknown;
  }
}

// Most inputs follow the address shape, mostly with good parts, sometimes with a random byte
// put in; the rest are loose pieces of syntax and raw bytes.
std::string random_input(std::mt19937& rng) {
  // Returns a copy, as the options are often a temporary list that is gone after the call.
  const auto pick = [&rng](const std::vector<std::string>& options) { return options[rng() % options.size()]; };
  const auto random_byte = [&rng] { return std::string(1, static_cast<char>(rng() % 256)); };
  if (rng() % 4 != 0) {
    // Repeated entries weigh the draw: "@" comes up three times in four, a missing one once. C++
    // leaves the order of these pick() calls open, so the same seed can give different texts on
    // another toolchain.
    std::string text = pick({"", "", "vesk://", "vesk://", "vesk+rns://", " ", "\u3000"}) +
                       pick({"bob", "bob", "a.b", "a_b-c9", "Bob", "a..b", "-a", "\xc3", ""}) +
                       pick({"@", "@", "@", ""}) +
                       pick({"example.org", kHash, kHash, "h:7000", "[::1]", "a b", "h@x", "\xff", ""}) +
                       pick({"", "", ":7000", ":1961", ":0", ":65536", ":", ":x"}) +
                       pick({"", "/" + kVectorKeyText, "/" + kVectorKeyText,
                             "/IDIUKAD4QMT2YBLBGKA7K5GSMIYZGIYLIX2TEWMHYBYPC2IKGFIQ", "/", "/ab"});
    if (rng() % 4 == 0) {
      // The + 1 allows insertion at the very end and keeps the modulus above zero when the text is
      // empty.
      text.insert(rng() % (text.size() + 1), random_byte());
    }
    return text;
  }
  const std::vector<std::string> pieces = {
      "vesk://",      "vesk+rns://", "@", ":",  "/",      "bob",  ".",        "_",   "7000", "65536", kHash,
      kVectorKeyText, "====",        " ", "\t", "\u3000", "\xff", "\xe2\x80", "\0"s, "\"",   "\\"};
  std::string text;
  // The count is drawn once, from 0 to 11, so the empty text is also tried. About one piece in
  // four is a random byte.
  for (size_t n = rng() % 12; n > 0; --n) {
    text += rng() % 4 == 0 ? random_byte() : pick(pieces);
  }
  return text;
}

// Pasted text is untrusted: every input gives a value or an error. Whatever parses with a plain
// host must come back unchanged through its URI.
TEST(AddressParse, NeverCrashesAndRoundTripsWhatItAccepts) {
  // A fixed seed, so that a failing input turns up again on the next run.
  std::mt19937 rng(1961);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string input = random_input(rng);
    const auto parsed = Address::parse(input);
    if (!parsed) {
      EXPECT_TRUE(parsed.error().is<errors::Other>()) << address::quoted(input);
      continue;
    }
    ++accepted;
    // A host holding ":" or "/" (as in "h:7000:1961") is accepted but has no unambiguous text.
    if (parsed->host.find_first_of(":/") != std::string::npos) {
      continue;
    }
    const auto again = Address::parse(parsed->uri(counting_key()));
    ASSERT_TRUE(again) << address::quoted(input) << ": " << again.error();
    Address expected = *parsed;
    // uri() wrote counting_key() whatever key was parsed, so the expected address must carry it
    // too. Scheme, user, host and port have to come back as they were.
    expected.identity = counting_key();
    EXPECT_EQ(*again, expected) << address::quoted(input);
  }
  // Guards the generator: the success paths must be reached, not just the errors.
  EXPECT_GT(accepted, 150);
}

}  // namespace

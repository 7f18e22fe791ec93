/*
 * Pins down how typed text becomes seeds, keys, message ids and headers, including the wording of
 * the refusals. Larger sets of inputs run as tables through one function, where an empty expected
 * error marks an input that must be accepted. Error texts are compared in full, so rewording a
 * message or changing which check comes first can break a test. The header tests move from one
 * typed line, to a whole set, to the rows a reply inherits.
 */
#include "checks.hpp"

#include <gtest/gtest.h>

#include "crypto.hpp"

namespace {

// Sixty-four digits for the bytes 0x00 to 0x1f. It is full of 0 and 1, which the base32 alphabet
// lacks, so a damaged copy that fails as hex also fails as base32 at a predictable index.
const std::string kHexSeed = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// `text` with `gap` between each `size` characters.
std::string grouped(const std::string& text, size_t size, const std::string& gap) {
  std::string out;
  // The gap goes before each group except the first, and substr stops at the end of the text, so
  // "abcdef" by 4 with a space gives "abcd ef".
  for (size_t i = 0; i < text.size(); i += size) {
    out += (i == 0 ? "" : gap) + text.substr(i, size);
  }
  return out;
}

TEST(ParseSeed, TakesHexOrBase32) {
  Secret32 expected(*crypto::unhex(kHexSeed));
  const std::string b32 = crypto::b32(*crypto::unhex(kHexSeed));
  std::string upper_hex = kHexSeed;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char first.
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: decodes to the seed above
  };
  // Thirty-two bytes are 256 bits, so their base32 is 52 symbols. Cut to 48, it decodes cleanly to
  // only 30 bytes, hence the size error. Cut to 51, it leaves 3 symbols after the last full group
  // of 8, which no whole number of bytes produces, so the decoder reports index 48. The grouped
  // variant expects the same index, so positions count the text after white space is removed.
  const std::vector<Case> cases = {
      {"hex with spaces", "  " + kHexSeed + " \n", ""},
      {"upper-case hex", upper_hex, ""},
      {"base32", b32, ""},
      {"base32 with padding", b32 + "====", ""},
      {"a g falls through to base32", "g" + kHexSeed.substr(1), "undecodable base32: invalid symbol at 1"},
      {"short base32", b32.substr(0, 48), "a seed is 32 bytes"},
      {"odd base32 length", b32.substr(0, 51), "undecodable base32: invalid length at 48"},
      {"empty", "", "a seed is 32 bytes"},
      // Written down in groups and typed back with white space anywhere inside.
      {"base32 in groups of four", grouped(b32, 4, " "), ""},
      {"hex in groups of eight", grouped(kHexSeed, 8, " "), ""},
      {"base32 over lines and tabs", grouped(b32, 13, "\n\t"), ""},
      {"hex with no-break and ideographic spaces", grouped(kHexSeed, 16, "\u00a0\u3000"), ""},
      {"grouped base32 with padding", grouped(b32 + "====", 4, " "), ""},
      {"grouped short base32", grouped(b32.substr(0, 48), 4, " "), "a seed is 32 bytes"},
      {"grouped odd base32 length", grouped(b32.substr(0, 51), 4, "  "), "undecodable base32: invalid length at 48"},
      {"grouped hex one digit short", grouped(kHexSeed.substr(1), 4, " "), "undecodable base32: invalid symbol at 0"},
      {"only white space", " \t\n ", "a seed is 32 bytes"},
  };
  for (const Case& c : cases) {
    auto seed = ops::parse_seed(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(seed.has_value()) << c.name << ": " << seed.error();
      EXPECT_TRUE(*seed == expected) << c.name;
    } else {
      ASSERT_FALSE(seed.has_value()) << c.name;
      EXPECT_EQ(seed.error(), c.error) << c.name;
    }
  }
}

// Only white space at the ends is dropped: unlike a seed, a key with a space inside is refused,
// which is why "not base32!" fails at index 3, the space, and not at the exclamation mark.
TEST(ParseKey, TakesBase32OfThirtyTwoBytes) {
  const Key32 key = to_array<32>(*crypto::unhex(kHexSeed));
  EXPECT_EQ(ops::parse_key(" " + crypto::b32(key) + "\n"), key);
  EXPECT_EQ(ops::parse_key(crypto::b32(Bytes(31, 1))).error(), "keys are 32 bytes of base32");
  EXPECT_EQ(ops::parse_key("not base32!").error(), "undecodable base32: invalid symbol at 3");
}

TEST(Hex32, NeedsExactlySixtyFourDigits) {
  const std::string upper = "ABCDEF" + std::string(58, '0');
  EXPECT_TRUE(ops::hex32(upper).has_value());
  EXPECT_EQ(crypto::hex(*ops::hex32(upper)).substr(0, 6), "abcdef");
  // The first two break the length; the last two have 64 characters but one that is no hex digit.
  // A leading space is not trimmed here, unlike in parse_key.
  for (const std::string& bad :
       {std::string(63, '0'), std::string(65, '0'), " " + std::string(63, '0'), std::string(63, '0') + "g"}) {
    EXPECT_EQ(ops::hex32(bad).error(), "message ids are 64 hex characters") << bad;
  }
}

TEST(HeaderRow, ChecksOneTypedLine) {
  struct Case {
    const char* line;
    std::optional<ops::HeaderRow> row;
    std::string error;
  };
  // Three outcomes are possible: an error, a row, or success without a row for a blank line. The
  // line splits at its first colon and both sides are trimmed, so "  X-Tag :  a: b  " gives X-Tag
  // with the value "a: b". Names the client attaches are matched regardless of case, yet the
  // message repeats the spelling typed.
  const std::vector<Case> cases = {
      {"  ", std::nullopt, ""},
      {"X-Tag value", std::nullopt, "a header is `Key: value` \u2014 the colon is missing"},
      {"Subject: hi", std::nullopt, "Subject is attached by the client and cannot be set"},
      {"IN-REPLY-TO: x", std::nullopt, "IN-REPLY-TO is attached by the client and cannot be set"},
      {"X_Tag: 1", std::nullopt, "keys are 1-64 characters of letters, digits and dashes"},
      {": value", std::nullopt, "keys are 1-64 characters of letters, digits and dashes"},
      {"X-Tag:", ops::HeaderRow{"X-Tag", ""}, ""},
      {"  X-Tag :  a: b  ", ops::HeaderRow{"X-Tag", "a: b"}, ""},
      {"X-Tag: one\rtwo", std::nullopt, "a value must stay on one line"},
  };
  for (const Case& c : cases) {
    auto row = ops::header_row(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(row.has_value()) << c.line << ": " << row.error();
      EXPECT_EQ(*row, c.row) << c.line;
    } else {
      ASSERT_FALSE(row.has_value()) << c.line;
      EXPECT_EQ(row.error(), c.error) << c.line;
    }
  }
  // The key length limit from both sides: 64 characters pass, 65 do not. The extra parentheses
  // keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(ops::header_row(std::string(64, 'k') + ": v").value(), (ops::HeaderRow{std::string(64, 'k'), "v"}));
  EXPECT_FALSE(ops::header_row(std::string(65, 'k') + ": v").has_value());
}

TEST(ValidateHeaders, DuplicatesThenBudgetThenCount) {
  const auto rows_of = [](size_t count, size_t value_size) {
    std::vector<ops::HeaderRow> rows;
    for (size_t i = 0; i < count; ++i) {
      // Numbered keys are distinct, so these sets cannot trip the duplicate check.
      rows.emplace_back("K" + std::to_string(i), std::string(value_size, 'v'));
    }
    return rows;
  };
  EXPECT_TRUE(ops::validate_headers({}).has_value());
  EXPECT_TRUE(ops::validate_headers(rows_of(60, 1)).has_value());
  // Sixty-one small rows come to 417 bytes and are refused only for their number. With 100-byte
  // values they come to 6456 bytes and break both limits, and the budget error must win.
  EXPECT_EQ(ops::validate_headers(rows_of(61, 1)).error(), "too many headers");
  EXPECT_EQ(ops::validate_headers(rows_of(61, 100)).error(), "the headers exceed the frontmatter budget");
  // One row of exactly 3584 bytes with its line feed fits; one byte more does not.
  EXPECT_TRUE(ops::validate_headers({{"K", std::string(3584 - 4, 'v')}}).has_value());
  // Key, colon, space and line feed take 4 bytes, so 3580 value characters make 3584 and 3581 make
  // 3585.
  EXPECT_EQ(ops::validate_headers({{"K", std::string(3584 - 3, 'v')}}).error(),
            "the headers exceed the frontmatter budget");
  // Keys clash regardless of case, and the message names the later spelling.
  EXPECT_EQ(ops::validate_headers({{"X-Tag", "1"}, {"x-tag", "2"}}).error(), "x-tag is set twice");
}

TEST(ReplyRows, KeepOnlyWhatAReplyMayCarry) {
  // Only x-tag survives, its value trimmed. The names subject and reply-to are dropped although
  // their rows are well formed, "bad key" contains a space, and the value of x-multi spans two
  // lines.
  const std::vector<ops::HeaderRow> opened = {
      {"subject", "hi"}, {"x-tag", " 1 "}, {"reply-to", "vesk://a@b/c"}, {"bad key", "v"}, {"x-multi", "a\nb"}};
  EXPECT_EQ(ops::reply_rows(opened), std::vector<std::string>{"x-tag: 1"});
}

}  // namespace

/*
 * Checks base32 encoding and decoding from three sides: fixed vectors, exact error texts, and
 * pseudo-random input. Encoding gives lower-case text without padding, while decoding also takes
 * upper case, trailing padding and surrounding whitespace. A failed decode is an error value whose
 * text names a reason and a position, and the tests compare that text literally, so rewording a
 * message breaks them.
 */
#include "base32.hpp"

#include <gtest/gtest.h>

#include <random>

#include "crypto.hpp"
#include "vectors.hpp"

namespace {

TEST(Base32, EncodesAsRfc4648InTheProgramsForm) {
  for (const auto& v : vectors::load("rfc4648-base32.json", "vectors")) {
    const Bytes input = vectors::hex(v["input_hex"]);
    EXPECT_EQ(crypto::b32(input), v["program_b32"]);
    EXPECT_EQ(crypto::unb32(v["rfc_base32"].get<std::string>()), input);
  }
  for (const auto& v : vectors::load("protocol-base32.json", "encode")) {
    EXPECT_EQ(crypto::b32(vectors::hex(v["bytes"])), v["text"]);
  }
  // 32 bytes are 256 bits, and at 5 bits a symbol that takes 52 symbols, the last carrying a
  // single data bit.
  EXPECT_EQ(crypto::b32(Key32{}), std::string(52, 'a'));
}

TEST(Base32, DecodesWhatPeoplePasteAndRefusesTheRest) {
  for (const auto& v : vectors::load("protocol-base32.json", "decode")) {
    const std::string input = v["input"];
    auto decoded = crypto::unb32(input);
    if (v.contains("bytes")) {
      ASSERT_TRUE(decoded.has_value()) << input << ": " << decoded.error();
      EXPECT_EQ(crypto::hex(*decoded), v["bytes"]) << input;
    } else {
      ASSERT_FALSE(decoded.has_value()) << input;
      EXPECT_TRUE(decoded.error().text().starts_with("undecodable base32: " + v["error"].get<std::string>() + " at "))
          << input << " -> " << decoded.error();
    }
  }
}

struct FailureCase {
  const char* input;
  const char* text;
};

TEST(Base32, FailureReasonsCarryTheirPosition) {
  // Positions count from the first character after leading whitespace, so the "!" in "  MZX!W6YT
  // " is at 3. A bad length is reported where the incomplete group of eight starts: 11 symbols
  // leave 3 over, hence position 8.
  const std::vector<FailureCase> cases = {
      {"mzx w6yt", "undecodable base32: invalid symbol at 3"},
      {"  MZX!W6YT  ", "undecodable base32: invalid symbol at 3"},
      {"mzxwé6yt", "undecodable base32: invalid symbol at 4"},
      {"a", "undecodable base32: invalid length at 0"},
      {"mzxw6ytboia", "undecodable base32: invalid length at 8"},
      {"mz", "undecodable base32: non-zero trailing bits at 1"},
  };
  for (const auto& c : cases) {
    auto decoded = crypto::unb32(c.input);
    ASSERT_FALSE(decoded.has_value()) << c.input;
    EXPECT_EQ(decoded.error().text(), c.text);
  }
}

// A 32-byte key leaves 1 data bit and 4 padding bits in its 52nd symbol. The padding bits must be
// zero, so only the values 0 ("a") and 16 ("q") can end a key, and no two texts decode to the same
// key.
TEST(Base32, OnlyAOrQMayEndAKey) {
  const std::string prefix = crypto::b32(Key32{}).substr(0, 51);
  for (char last : std::string(base32::ALPHABET)) {
    auto decoded = crypto::unb32(prefix + last);
    if (last == 'a' || last == 'q') {
      ASSERT_TRUE(decoded.has_value()) << last;
      EXPECT_EQ(decoded->size(), 32u);
    } else {
      ASSERT_FALSE(decoded.has_value()) << last;
      EXPECT_EQ(decoded.error().text(), "undecodable base32: non-zero trailing bits at 51");
    }
  }
}

TEST(Base32, RoundTripsAnyBytes) {
  std::mt19937 rng(7);
  for (size_t length = 0; length < 70; ++length) {
    Bytes bytes(length);
    for (auto& b : bytes) {
      b = static_cast<uint8_t>(rng());
    }
    const std::string text = crypto::b32(bytes);
    EXPECT_EQ(crypto::unb32(text), bytes);
    std::string upper = text;
    for (char& c : upper) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The four "=" are added whatever the length, so the decoder must not insist on the exact
    // padding.
    EXPECT_EQ(crypto::unb32(" \n" + upper + "====\t"), bytes);
  }
}

TEST(Base32, AnyInputGivesAValueOrAnError) {
  std::mt19937 rng(11);
  const std::string pool = "abcdefghijklmnopqrstuvwxyz234567ABC= \t\n\x80\xc3\xa9\xe3\x80\x80\xff";
  for (int round = 0; round < 5000; ++round) {
    std::string input(rng() % 64, '\0');
    for (char& c : input) {
      // Every third round uses arbitrary bytes. The others draw from the pool, which is mostly
      // valid symbols, so that decoding also gets past the first character.
      c = (round % 3 == 0) ? static_cast<char>(rng()) : pool[rng() % pool.size()];
    }
    auto decoded = crypto::unb32(input);
    if (decoded) {
      EXPECT_LE(decoded->size(), input.size());
    } else {
      EXPECT_TRUE(decoded.error().text().starts_with("undecodable base32: "));
    }
  }
}

}  // namespace

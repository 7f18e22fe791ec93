/*
 * Checks the header block at the front of a message body: building it, parsing it back and reading
 * the token from the accept field. JSON vectors fix the agreed results, hand-written cases add
 * edges, and random bodies test what must hold for any input. Parsing reports no error: a block
 * that breaks the rules is not a block, so the whole body comes back as text with no headers.
 */
#include <gtest/gtest.h>

#include <random>

#include "crypto.hpp"
#include "message.hpp"
#include "vectors.hpp"

namespace {

message::Headers headers_of(const nlohmann::json& object) {
  // Keys go in exactly as the vectors spell them, so the vectors must already hold them in the
  // form the parser returns. A value that is not a string makes get throw, which fails the test.
  message::Headers headers;
  for (const auto& [k, v] : object.items()) {
    headers.emplace(k, v.get<std::string>());
  }
  return headers;
}

TEST(BuildFrontmatter, AgreesWithTheVectors) {
  for (const auto& v : vectors::load("protocol-frontmatter.json", "build")) {
    // Headers to be written are a list of pairs and not a map, so their order, and any repeated
    // name, reaches the builder unchanged.
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& pair : v["headers"]) {
      headers.emplace_back(pair[0], pair[1]);
    }
    EXPECT_EQ(as_text(message::build_frontmatter(headers, v["text"].get<std::string>())), v["body"]) << v["body"];
  }
}

TEST(ParseFrontmatter, AgreesWithTheVectors) {
  for (const auto& v : vectors::load("protocol-frontmatter.json", "parse")) {
    const std::string body = v["body"];
    const message::Frontmatter read = message::parse_frontmatter(body);
    EXPECT_EQ(read.headers, headers_of(v["headers"])) << body;
    EXPECT_EQ(read.text, v["text"]) << body;
  }
}

TEST(AcceptField, AgreesWithTheVectors) {
  for (const auto& v : vectors::load("protocol-frontmatter.json", "accept_field")) {
    const auto token = message::accept_field(headers_of(v["headers"]));
    // A null token in the vectors means that the field is missing or unusable, which has to come
    // back as an empty optional.
    if (v["token"].is_null()) {
      EXPECT_FALSE(token.has_value()) << v["headers"];
    } else {
      ASSERT_TRUE(token.has_value()) << v["headers"];
      EXPECT_EQ(crypto::hex(*token), v["token"]);
    }
  }
}

TEST(ParseFrontmatter, EdgesTheVectorsLeaveOpen) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string body;
    message::Headers headers;
    std::string text;
  };
  // The s suffix keeps the bytes after an embedded NUL; a plain literal would end there. The last
  // row shows a refusal: no headers, and the text equal to the full body.
  const Case cases[] = {
      {"values lose Unicode white space at both ends",
       "---\nSubject: \u00a0Hi there\u3000\n---\nx",
       {{"subject", "Hi there"}},
       "x"},
      {"malformed UTF-8 in a value is kept", "---\nSubject: \xff\xfe \n---\nx", {{"subject", "\xff\xfe"}}, "x"},
      {"a NUL in the text is kept", "---\nA: 1\n---\na\0b"s, {{"a", "1"}}, "a\0b"s},
      {"a key of hyphens and digits", "---\n-9-: v\n---\n", {{"-9-", "v"}}, ""},
      {"a NUL in a key refuses the block", "---\nA\0: 1\n---\nx"s, {}, "---\nA\0: 1\n---\nx"s},
  };
  for (const auto& c : cases) {
    const message::Frontmatter read = message::parse_frontmatter(c.body);
    EXPECT_EQ(read.headers, c.headers) << c.name;
    EXPECT_EQ(read.text, c.text) << c.name;
  }
}

TEST(Frontmatter, ReadsBackWhatItWrites) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> written;
    message::Headers read;
    std::string text;
  };
  // Names come back in lower case and values as written, an empty one included. With no headers,
  // the builder still can't return a text that looks like a block unchanged, because the parser
  // would take "Subject: forged" for a real header.
  const Case cases[] = {
      {"the client's headers",
       {{"Subject", "Lunch?"}, {"Reply-To", "vesk://a@h"}, {"Accept", "aaaa"}},
       {{"subject", "Lunch?"}, {"reply-to", "vesk://a@h"}, {"accept", "aaaa"}},
       "See you.\n"},
      {"a text that looks like a block", {}, {}, "---\nSubject: forged\n---\nbody"},
      {"a text of delimiter lines", {{"A", "1"}}, {{"a", "1"}}, "---\n---\n"},
      {"line ends of the text untouched", {{"A", ""}}, {{"a", ""}}, "\r\n\n\r"},
  };
  for (const auto& c : cases) {
    const Bytes body = message::build_frontmatter(c.written, c.text);
    const message::Frontmatter read = message::parse_frontmatter(as_text(body));
    EXPECT_EQ(read.headers, c.read) << c.name;
    EXPECT_EQ(read.text, c.text) << c.name;
  }
}

TEST(ParseFrontmatter, AnyInputGivesASuffixOfItselfAsText) {
  // Bytes that the reading rules care about, so random bodies hit every branch.
  const std::string alphabet[] = {"---\n", "---", "\n", ":", " ", "\r", "\t", "K", "v", "-", "_", "\xff", "\xc3\xa9"};
  // A fixed seed gives the same bodies on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 5000; ++round) {
    // About half the bodies are given an opening delimiter, since few would start with one by
    // chance and the rest would never get past the first line.
    std::string body = rng() % 2 == 0 ? "---\n" : "";
    for (int parts = static_cast<int>(rng() % 40); parts > 0; --parts) {
      body += alphabet[rng() % std::size(alphabet)];
    }
    const message::Frontmatter read = message::parse_frontmatter(body);
    // The parser may cut a block off the front but must not alter what follows, so the text is
    // either the whole body or its tail.
    ASSERT_TRUE(body.ends_with(read.text)) << body;
    if (!read.headers.empty()) {
      EXPECT_TRUE(body.starts_with("---\n")) << body;
    }
  }
}

}  // namespace

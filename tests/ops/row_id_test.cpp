#include "row_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every text comes back as it was, and ids equal, order and hash as their texts do, whatever
// form each is kept in.
TEST(RowId, KeepsEveryTextAndComparesAsTheTextsDo) {
  const std::vector<std::string> texts = {"",
                                          std::string(64, 'f'),
                                          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee",
                                          "9f86d081884c7d65",  // a draft's
                                          "9f86d081884c7d6",   // odd: not bytes
                                          "9F86D081884C7D65",  // capitals read as another id
                                          "draft-by-hand",
                                          std::string(32, 'z'),
                                          std::string(33, 'z'),  // too long to keep in place
                                          std::string(65, 'a'),  // hex, but longer than a message id
                                          "r\xc3\xa9sum\xc3\xa9"};
  for (const std::string& a : texts) {
    const ops::RowId id(a);
    EXPECT_EQ(id.str(), a);
    EXPECT_EQ(id.size(), a.size());
    EXPECT_EQ(id.empty(), a.empty());
    for (const std::string& b : texts) {
      const ops::RowId other(b);
      EXPECT_EQ(id == other, a == b) << a << " / " << b;
      EXPECT_EQ(id < other, a < b) << a << " / " << b;
      if (a == b) {
        EXPECT_EQ(id.hash(), other.hash());
      }
    }
  }
  Key32 bytes{};
  bytes[0] = 0xab;
  bytes[31] = 0x01;
  EXPECT_EQ(ops::RowId(bytes), ops::RowId("ab" + std::string(60, '0') + "01"));
}

}  // namespace

#include "shared_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Copies hold the one text, which lives until the last of them is dropped, on any thread;
// texts compare by what they say.
TEST(SharedText, CopiesShareOneTextThatLivesUntilTheLastIsDropped) {
  std::vector<ops::SharedText> copies;
  {
    const ops::SharedText first(std::string("a subject longer than any short string"));
    copies.assign(1000, first);
    EXPECT_EQ(copies.back().view().data(), first.view().data());
  }
  std::vector<std::thread> threads;
  for (size_t part = 0; part < 4; ++part) {
    threads.emplace_back([&copies, part] {
      for (size_t i = part; i < copies.size(); i += 4) {
        if (i + 1 < copies.size()) {
          copies[i] = ops::SharedText();
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(copies.back(), "a subject longer than any short string");
  ops::SharedText moved = std::move(copies.back());
  EXPECT_TRUE(copies.back().empty());
  EXPECT_EQ(moved.size(), 38u);

  const ops::SharedText empty;
  EXPECT_EQ(empty, "");
  EXPECT_EQ(empty, ops::SharedText(""));
  EXPECT_EQ(ops::SharedText(std::string_view("a\0b", 3)), std::string("a\0b", 3));  // no terminator is assumed
  EXPECT_FALSE(ops::SharedText("a") == ops::SharedText("b"));
}

}  // namespace

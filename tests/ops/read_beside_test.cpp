/*
 * Runs ops::read_beside over made-up reads and checks what the visitor sees, how far the read gets
 * and which outcome comes back. Each read comes from reading(), which counts into the test's
 * `read` every entry it makes, so entries read and entries visited can be compared.
 */
#include "read_beside.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A read of `count` entries whose texts live only for their step, as the file's do.
std::function<ops::Outcome<void>(const ops::EntryVisit&)> reading(size_t count, size_t& read,
                                                                  std::optional<std::string> fails = std::nullopt) {
  return [count, &read, fails](const ops::EntryVisit& visit) -> ops::Outcome<void> {
    for (size_t i = 0; i < count; ++i) {
      // Rebuilt on each turn, so view.text dangles once visit returns; a visitor that keeps the
      // text must copy it.
      std::string text = "text " + std::to_string(i);
      ops::IndexedView view;
      view.place = static_cast<int64_t>(i);
      view.text = text;
      ++read;
      if (!visit(view)) {
        // A visitor's stop is a success, even when `fails` is set.
        return {};
      }
    }
    if (fails) {
      return tl::unexpected(*fails);
    }
    return {};
  };
}

TEST(ReadBeside, HandsOverEveryEntryInOrderWithItsText) {
  size_t read = 0;
  std::vector<std::string> seen;
  ASSERT_TRUE(ops::read_beside(reading(3000, read), [&](const ops::IndexedView& view) {
    EXPECT_EQ(view.text, "text " + std::to_string(view.place));
    seen.emplace_back(view.text);
    return true;
  }));
  EXPECT_EQ(read, 3000u);
  ASSERT_EQ(seen.size(), 3000u);
  EXPECT_EQ(seen.back(), "text 2999");
}

TEST(ReadBeside, AVisitThatStopsStopsTheReadSoonAfter) {
  size_t read = 0;
  size_t visited = 0;
  ASSERT_TRUE(ops::read_beside(reading(1000000, read), [&](const ops::IndexedView&) { return ++visited < 10; }));
  // The tenth call makes `++visited < 10` false, and no eleventh may follow.
  EXPECT_EQ(visited, 10u);
  // Only the batches already read ahead, not the rest of the file.
  EXPECT_LT(read, 10000u);
}

TEST(ReadBeside, TheReadsFailureIsAnswered) {
  size_t read = 0;
  size_t visited = 0;
  const auto outcome = ops::read_beside(reading(700, read, "the file is damaged"), [&](const ops::IndexedView&) {
    ++visited;
    return true;
  });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the file is damaged");
  // The failure comes after the last entry, so all 700 must still be visited.
  EXPECT_EQ(visited, 700u);
}

}  // namespace

#include "util/once_cell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace util {
namespace {

// Cells are process-wide by design (their value is never freed), so the tests keep theirs static.
TEST(OnceCellTest, EmptyUntilSetAndKeepsTheFirstValue) {
  static OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
}

TEST(OnceCellTest, ExactlyOneOfManyRacingSettersWins) {
  static OnceCell<int> cell;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (cell.set(i)) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_GE(*cell.get(), 0);
  EXPECT_LT(*cell.get(), 8);
}

}  // namespace
}  // namespace util

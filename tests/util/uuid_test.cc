/*
 * Generates many random identifiers and checks each one's form and that none repeats.
 */
#include "util/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace util {
namespace {

TEST(UuidTest, HasTheVersion4FormAndDoesNotRepeat) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a full count means all differ.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace util

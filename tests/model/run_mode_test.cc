/*
 * Checks the limit that a mode and an optional timeout give: an absent timeout takes the mode's
 * default, Short raises 0 and -3 to 1, and Service treats absent, 0 and -1 alike as no limit.
 */
#include "model/run_mode.h"

#include <gtest/gtest.h>

namespace model {
namespace {

TEST(RunModeTest, EffectiveTimeoutFollowsTheModeTable) {
  struct Case {
    RunMode mode;
    std::optional<int64_t> timeout;
    std::optional<int64_t> expected;
  };
  const Case cases[] = {
      {RunMode::Short, std::nullopt, 5},
      {RunMode::Long, std::nullopt, 600},
      {RunMode::Scheduled, std::nullopt, 600},
      {RunMode::Service, std::nullopt, std::nullopt},
      {RunMode::Short, 0, 1},
      {RunMode::Short, -3, 1},
      {RunMode::Long, 42, 42},
      {RunMode::Service, 0, std::nullopt},
      {RunMode::Service, -1, std::nullopt},
      {RunMode::Service, 30, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mode.effective_timeout(c.timeout), c.expected)
        << c.mode.word() << " with " << (c.timeout ? std::to_string(*c.timeout) : "none");
  }
}

}  // namespace
}  // namespace model

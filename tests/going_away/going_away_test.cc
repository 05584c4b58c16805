// The going-away state is process-wide and announces once per process; ctest runs every test
// case in a process of its own.
#include "going_away/going_away.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace going_away {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(GoingAwayTest, QuitReasonComesFromTheEnvironmentWhenItSaysSomething) {
  struct Case {
    std::optional<std::string> value;
    std::string reason;
  };
  const Case cases[] = {
      {std::nullopt, "quit"}, {"", "quit"},           {"   ", "quit"},          {"\t\n", "quit"},
      {"\xff", "quit"},       {"restart", "restart"}, {" update ", " update "},
  };
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("KNB_QUIT_REASON", c.value->c_str(), 1);
    else
      ::unsetenv("KNB_QUIT_REASON");
    EXPECT_EQ(quit_reason(), c.reason) << c.value.value_or("(unset)");
  }
}

TEST(GoingAwayTest, WithoutAQueueTheCountIsZeroAtOnce) {
  EXPECT_TRUE(take_pending().empty());
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  EXPECT_EQ(announce_going_away_once("quit"), 0u);
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[chan] exit announce reason=quit → 0 phone(s) (budget 600ms)\n");
}

TEST(GoingAwayTest, NobodyAnsweringCostsTheWholeBudget) {
  install();
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  EXPECT_EQ(announce_going_away_once(" update "), 0u);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 600ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[chan] exit announce reason= update  → 0 phone(s) (budget 600ms)\n");

  // The request stays queued for the loop, which may still carry it out; answering late is
  // harmless.
  std::vector<Request> late = take_pending();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].reason(), " update ");
  late[0].answer(3);
}

TEST(GoingAwayTest, AnAnswerInTimeIsTheCountAndOnlyTheFirstAnswerCounts) {
  install();
  install();  // a second install keeps the first queue
  std::atomic<bool> stop = false;
  std::vector<std::string> reasons;
  std::thread loop([&] {
    while (!stop) {
      for (Request& request : take_pending()) {
        reasons.push_back(request.reason());
        request.answer(2);
        request.answer(5);
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(announce_going_away_once("restart"), 2u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[chan] exit announce reason=restart → 2 phone(s) (budget 600ms)\n");
  stop = true;
  loop.join();
  EXPECT_EQ(reasons, std::vector<std::string>{"restart"});
}

TEST(GoingAwayTest, ADroppedRequestCountsAsNobodyAnswering) {
  install();
  std::thread loop([] {
    for (int i = 0; i < 100 && take_pending().empty(); ++i) std::this_thread::sleep_for(5ms);
  });
  testing::internal::CaptureStdout();
  const auto start = Clock::now();
  EXPECT_EQ(announce_going_away_once("quit"), 0u);
  EXPECT_LT(Clock::now() - start, 500ms);  // no need to wait out the budget
  testing::internal::GetCapturedStdout();
  loop.join();
}

TEST(GoingAwayTest, OnlyTheFirstOfManyCallersAsksAndSpeaks) {
  install();
  std::atomic<int> answered = 0;
  std::thread loop([&] {
    for (int i = 0; i < 200 && answered == 0; ++i) {
      for (Request& request : take_pending()) {
        request.answer(1);
        ++answered;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  testing::internal::CaptureStdout();
  std::atomic<unsigned> total = 0;
  std::vector<std::thread> askers;
  for (int i = 0; i < 8; ++i) askers.emplace_back([&] { total += announce_going_away_once("quit"); });
  for (auto& t : askers) t.join();
  loop.join();
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[chan] exit announce reason=quit → 1 phone(s) (budget 600ms)\n");

  const auto start = Clock::now();
  EXPECT_EQ(announce_going_away_once("quit"), 0u);
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_TRUE(take_pending().empty());
}

}  // namespace
}  // namespace going_away

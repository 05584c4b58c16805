#include "util/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace util {
namespace {

// Lines written from several threads at once must arrive whole.
TEST(LogTest, ConcurrentLinesNeverInterleave) {
  std::string long_text(3000, 'x');
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log_err("[test] " + std::to_string(t) + " " + long_text);
    });
  for (auto& thread : threads) thread.join();
  std::string captured = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  size_t start = 0;
  for (size_t end; (end = captured.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    std::string_view line(captured.data() + start, end - start);
    ASSERT_EQ(line.substr(0, 7), "[test] ");
    ASSERT_EQ(line.substr(line.size() - long_text.size()), long_text);
  }
  EXPECT_EQ(lines, 400u);
}

// Outside text quoted in a line can neither end the line nor drive a terminal, and every escape
// reads back unambiguously.
TEST(LogTest, OutsideTextIsEscapedToStayOnItsLine) {
  struct Case {
    std::string text, safe;
  };
  const Case cases[] = {
      {"plain id-1 and é ✓", "plain id-1 and é ✓"},
      {"x\n[chan] forged line", "x\\n[chan] forged line"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"back\\slash \\n", "back\\\\slash \\\\n"},
      {std::string("nul\0esc\x1b[2Jdel\x7f", 15), "nul\\x00esc\\x1B[2Jdel\\x7F"},
      {"c1 \xC2\x9B line sep \xE2\x80\xA8", "c1 \\u009B line sep \\u2028"},
      {"bad \xFF\xC3 end", "bad \\xFF\\xC3 end"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(log_safe(c.text), c.safe) << c.text;
}

}  // namespace
}  // namespace util

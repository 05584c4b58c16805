#include "store/hostname.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace store {
namespace {

class HostnameTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("HOSTNAME"); }
  test_support::TempHome home_;
};

TEST_F(HostnameTest, ShortNameComesFirstAndIsTrimmed) {
  home_.fake_hostname(R"(if [ "$1" = "-s" ]; then printf '  box-s \n'; else printf 'box.example\n'; fi)");
  EXPECT_EQ(hostname(), "box-s");
}

TEST_F(HostnameTest, UnknownOrEmptyOutputMovesOnToTheNextSource) {
  home_.fake_hostname(R"(if [ "$1" = "-s" ]; then echo unknown; else echo box.example; fi)");
  EXPECT_EQ(hostname(), "box.example");

  home_.fake_hostname("echo ' '");
  ::setenv("HOSTNAME", "  env-host ", 1);
  EXPECT_EQ(hostname(), "env-host");
}

TEST_F(HostnameTest, ExitStatusAndStderrDoNotMatter) {
  home_.fake_hostname("echo noisy >&2; echo failing-host; exit 3");
  EXPECT_EQ(hostname(), "failing-host");
}

TEST_F(HostnameTest, NoCommandAndNoVariableGiveUnknown) {
  home_.fake_hostname("");  // PATH holds no hostname command at all
  EXPECT_EQ(hostname(), "unknown");
  ::setenv("HOSTNAME", " \t", 1);
  EXPECT_EQ(hostname(), "unknown");
}

TEST_F(HostnameTest, CutToSixtyFourCharacters) {
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "é";
  home_.fake_hostname("echo " + long_name);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "é";
  EXPECT_EQ(hostname(), expected);

  home_.fake_hostname("");
  ::setenv("HOSTNAME", (long_name + "x").c_str(), 1);
  EXPECT_EQ(hostname(), expected);
}

}  // namespace
}  // namespace store

#include "store/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace store {
namespace {

// Each test runs in its own process, so changing the environment here touches no other test.
TEST(PathsTest, HomeComesFromHomeThenUserProfileThenDot) {
  setenv("HOME", "  /home/alice \n", 1);
  setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(home_dir(), "/home/alice");
  EXPECT_EQ(knobulate_dir(), "/home/alice/.knobulate");
  EXPECT_EQ(buttons_dir(), "/home/alice/.knobulate/buttons");

  setenv("HOME", " \t", 1);
  EXPECT_EQ(home_dir(), "/profile");
  setenv("HOME", "/bad\xFF", 1);
  EXPECT_EQ(home_dir(), "/profile");
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  EXPECT_EQ(home_dir(), ".");
}

TEST(PathsTest, BundleDirJoinsFolderAndId) {
  setenv("HOME", "/h", 1);
  EXPECT_EQ(bundle_dir("", "x"), "/h/.knobulate/buttons/x");
  EXPECT_EQ(bundle_dir("tools\\net", "ping"), "/h/.knobulate/buttons/tools/net/ping");
}

}  // namespace
}  // namespace store

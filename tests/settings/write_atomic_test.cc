#include "settings/write_atomic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_home.h"
#include "util/fs.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteAtomicTest, ReplacesTheFileAndCreatesMissingFolders) {
  test_support::TempHome home;
  fs::path target = home.root() / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  ASSERT_TRUE(write_atomic(target, "second, longer"));
  ASSERT_TRUE(write_atomic(target, "3"));
  EXPECT_EQ(*util::read_file(target), "3");
  EXPECT_EQ(entries(target.parent_path()), 1u);  // no temporary file left
}

TEST(WriteAtomicTest, TemporaryNameCarriesPidAndSequence) {
  test_support::TempHome home;
  // Each test runs in its own process, so this is the process's first atomic write (number 0):
  // a folder in the way of its temporary name makes the write fail before the target is touched.
  fs::path blocker = home.root() / (".settings.json." + std::to_string(::getpid()) + ".0.tmp");
  fs::create_directories(blocker / "inside");
  home.write("settings.json", "old");
  auto failed = write_atomic(home.root() / "settings.json", "new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_EQ(*util::read_file(home.root() / "settings.json"), "old");
  EXPECT_TRUE(fs::is_directory(blocker / "inside"));  // a failed write never removes a folder

  // The next call takes the next number and gets through.
  ASSERT_TRUE(write_atomic(home.root() / "settings.json", "new"));
  EXPECT_EQ(*util::read_file(home.root() / "settings.json"), "new");
}

TEST(WriteAtomicTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  test_support::TempHome home;
  fs::path target = home.root() / "settings.json";
  fs::create_directories(target / "keep");  // a folder cannot be replaced by a file
  auto failed = write_atomic(target, "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(target / "keep"));
  EXPECT_EQ(entries(home.root()), 1u);
}

TEST(WriteAtomicTest, ParentThatIsAFileIsAnError) {
  test_support::TempHome home;
  home.write("plain", "x");
  auto failed = write_atomic(home.root() / "plain" / "settings.json", "{}");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace settings

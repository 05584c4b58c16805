/*
 * Checks how the button library is scanned and watched for changes, on real files in a temporary
 * home. A snapshot pairs each file's path below the root with its modification time in seconds,
 * and the watcher's poll compares a new snapshot with the one before. The tests set file times by
 * hand, so they need no sleeping and can repeat a time on purpose.
 */
#include "chan/buttons_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace chan {
namespace {

namespace fs = std::filesystem;

class ButtonsWatcherTest : public ::testing::Test {
 protected:
  fs::path root() const { return home_.root() / "buttons"; }

  void write(const std::string& relative, time_t mtime) {
    fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so its write cannot disturb the
    // time set next.
    std::ofstream(path) << "x";
    set_time(relative, mtime);
  }
  void set_time(const std::string& relative, time_t mtime) {
    const utimbuf times{mtime, mtime};
    ASSERT_EQ(::utime((root() / relative).c_str(), &times), 0);
  }

  test_support::TempHome home_;
};

TEST_F(ButtonsWatcherTest, ListsFilesBelowTheRootSortedWithTheirSeconds) {
  write("zeta/button.yml", 1700000000);
  write("alpha/button.yml", 1700000001);
  write("alpha/res/icon.png", 5);
  write("Beta/button.yml", 1700000002);
  write("old/button.yml", -20);  // before the epoch
  fs::create_directories(root() / "empty/inner");
  fs::create_symlink("nowhere", root() / "dangling");
  // Paths sort by bytes, which puts "Beta" before "alpha". The time before the epoch is held at 0,
  // and neither the empty folders nor the dangling link leaves an entry.
  EXPECT_EQ(snapshot_buttons(root()), (ButtonsSnapshot{
                                          {"Beta/button.yml", 1700000002},
                                          {"alpha/button.yml", 1700000001},
                                          {"alpha/res/icon.png", 5},
                                          {"old/button.yml", 0},
                                          {"zeta/button.yml", 1700000000},
                                      }));
  EXPECT_TRUE(snapshot_buttons(home_.root() / "missing").empty());
}

TEST_F(ButtonsWatcherTest, FollowsFolderLinksButNeverRoundACycle) {
  write("a/button.yml", 100);
  write("shared/b/button.yml", 200);
  fs::create_directory_symlink(root() / "shared", root() / "a/linked");  // a second way to shared
  fs::create_directory_symlink(root(), root() / "a/up");                 // back to the root
  fs::create_directory_symlink("../..", root() / "shared/b/loop");       // back to the root again
  // The shared folder is listed under both of its paths, so a folder already seen elsewhere is not
  // skipped; just the links that lead back to the root are left out.
  EXPECT_EQ(snapshot_buttons(root()), (ButtonsSnapshot{
                                          {"a/button.yml", 100},
                                          {"a/linked/b/button.yml", 200},
                                          {"shared/b/button.yml", 200},
                                      }));
}

TEST_F(ButtonsWatcherTest, ReportsChangesBetweenPollsButNotTheFirstSnapshot) {
  write("one/button.yml", 1000);
  ButtonsWatcher watcher(root());
  EXPECT_FALSE(watcher.poll());  // the first snapshot has nothing to compare with
  EXPECT_FALSE(watcher.poll());

  set_time("one/button.yml", 1000);  // rewritten within the same second
  EXPECT_FALSE(watcher.poll());
  set_time("one/button.yml", 1001);
  EXPECT_TRUE(watcher.poll());
  EXPECT_FALSE(watcher.poll());

  fs::create_directories(root() / "empty");
  EXPECT_FALSE(watcher.poll());  // empty folders are not seen

  // A rename keeps the file's time, so the changed path alone has to count as a change.
  fs::rename(root() / "one", root() / "two");
  EXPECT_TRUE(watcher.poll());
  write("two/res.txt", 1001);
  EXPECT_TRUE(watcher.poll());

  // A root that vanishes gives an empty snapshot: one change against the last poll, then nothing
  // new.
  fs::remove_all(root());
  EXPECT_TRUE(watcher.poll());
  EXPECT_FALSE(watcher.poll());
}

}  // namespace
}  // namespace chan

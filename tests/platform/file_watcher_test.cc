/*
 * Runs the watcher on real files in a fresh temporary folder and checks the events that arrive in
 * its queue. A test calls start() and watch(), changes files and then reads the queue through
 * wait_for() or drain(). Both remove what they read, so a drain() between two steps keeps the
 * events of the first out of the second. Files that should cause no events are made before
 * watch().
 */
#include "platform/file_watcher.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "knb-watch-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The watcher goes first, so that it is no longer watching while the folder is deleted.
    watcher_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void start(FileWatchOptions options = {}) {
    auto created = FileWatcher::create(queue_, options);
    ASSERT_TRUE(created) << created.error();
    watcher_ = std::move(*created);
  }

  static void write(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

  // Collects events until one of `kind` names `path`; false when none came within two seconds.
  // Every event seen on the way is kept in `seen_`.
  bool wait_for(FileEventKind kind, const fs::path& path) {
    // The deadline is fixed once, so a stream of unrelated events cannot prolong the wait. Short
    // pops of 50 ms let the loop look at the clock while the queue is empty.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto next = queue_->pop_for(50ms);
      if (next.status == util::PopStatus::kClosed) return false;
      if (next.status != util::PopStatus::kItem) continue;
      // An error item fails the test, but the search for the event goes on.
      if (auto* error = std::get_if<std::string>(&*next.item)) ADD_FAILURE() << "error item: " << *error;
      if (auto* event = std::get_if<FileEvent>(&*next.item)) {
        seen_.push_back(*event);
        for (const fs::path& p : event->paths)
          if (event->kind == kind && p == path) return true;
      }
    }
    return false;
  }

  // Every event that arrives within `quiet`.
  std::vector<FileEvent> drain(std::chrono::milliseconds quiet = 200ms) {
    // The quiet time starts anew with each item, so this ends after 200 ms of silence, not 200 ms
    // in all. Events taken here are not added to `seen_`.
    std::vector<FileEvent> events;
    for (;;) {
      auto next = queue_->pop_for(quiet);
      if (next.status != util::PopStatus::kItem) return events;
      if (auto* event = std::get_if<FileEvent>(&*next.item)) events.push_back(*event);
    }
  }

  // Looks only at events that wait_for() took from the queue, so what drain() removed has to be
  // checked separately.
  bool seen(const std::function<bool(const FileEvent&)>& match) const {
    for (const FileEvent& event : seen_)
      if (match(event)) return true;
    return false;
  }

  fs::path dir_;
  std::shared_ptr<FileWatchQueue> queue_ = std::make_shared<FileWatchQueue>();
  std::unique_ptr<FileWatcher> watcher_;
  std::vector<FileEvent> seen_;
};

TEST_F(FileWatcherTest, DirectWatchReportsEntriesButNotDeeperOnes) {
  fs::create_directories(dir_ / "sub");
  start();
  ASSERT_TRUE(watcher_->watch(dir_, Recursion::kDirectOnly));

  // The deeper file is written first, so a wrong event for it would be expected before the one for
  // top.txt, where seen() finds it, or else in the drain.
  write(dir_ / "sub" / "deep.txt", "x");
  write(dir_ / "top.txt", "x");
  EXPECT_TRUE(wait_for(FileEventKind::kCreate, dir_ / "top.txt"));
  for (const FileEvent& event : drain())
    for (const fs::path& path : event.paths) EXPECT_NE(path, dir_ / "sub" / "deep.txt");
  EXPECT_FALSE(seen([&](const FileEvent& e) { return e.paths[0] == dir_ / "sub" / "deep.txt"; }));
}

TEST_F(FileWatcherTest, RecursiveWatchFollowsNewFoldersAndWhatWasMadeInThemAtOnce) {
  start();
  ASSERT_TRUE(watcher_->watch(dir_, Recursion::kRecursive));

  // The file is made right after its folders, before the watcher can have watched them: it is
  // reported either by the new watch or as found when the watch took.
  fs::create_directories(dir_ / "a" / "b");
  write(dir_ / "a" / "b" / "button.yml", "title: x\n");
  EXPECT_TRUE(wait_for(FileEventKind::kCreate, dir_ / "a" / "b" / "button.yml"));
  drain();

  // And the new folder is watched from now on.
  write(dir_ / "a" / "b" / "later.txt", "x");
  EXPECT_TRUE(wait_for(FileEventKind::kCreate, dir_ / "a" / "b" / "later.txt"));
}

TEST_F(FileWatcherTest, TouchOfAnExistingFileIsAChangeAndReadsAreAccesses) {
  write(dir_ / "status.json", "{}");
  start();
  ASSERT_TRUE(watcher_->watch(dir_, Recursion::kRecursive));

  // touch changes only the times of an existing file, and that alone has to count as a change. The
  // quotes keep a path with spaces in one piece for the shell.
  ASSERT_EQ(std::system(("touch '" + (dir_ / "status.json").string() + "'").c_str()), 0);
  EXPECT_TRUE(wait_for(FileEventKind::kModify, dir_ / "status.json"));
  drain();

  std::string content;
  std::ifstream(dir_ / "status.json") >> content;
  EXPECT_TRUE(wait_for(FileEventKind::kAccess, dir_ / "status.json"));
  for (const FileEvent& event : drain()) EXPECT_EQ(event.kind, FileEventKind::kAccess);
}

TEST_F(FileWatcherTest, AccessesCanBeLeftOut) {
  write(dir_ / "button.yml", "x");
  start({.report_accesses = false});
  ASSERT_TRUE(watcher_->watch(dir_, Recursion::kRecursive));

  std::string content;
  std::ifstream(dir_ / "button.yml") >> content;
  // Listing the folder opens and reads it, which is an access too and must stay unreported.
  for (auto _ : fs::directory_iterator(dir_)) (void)_;
  EXPECT_TRUE(drain().empty());
  write(dir_ / "button.yml", "y");
  EXPECT_TRUE(wait_for(FileEventKind::kModify, dir_ / "button.yml"));
}

// One write to a file is one change: closing the file afterwards is an access, not a second
// change, whether accesses are reported or left out.
TEST_F(FileWatcherTest, ClosingAWrittenFileIsAnAccess) {
  for (bool report_accesses : {true, false}) {
    SCOPED_TRACE(report_accesses ? "accesses reported" : "accesses left out");
    watcher_.reset();
    // A destroyed watcher closes its queue for good, so the second round needs a new one, in place
    // before start() hands it to the new watcher.
    queue_ = std::make_shared<FileWatchQueue>();
    write(dir_ / "tail.log", "a\n");
    start({.report_accesses = report_accesses});
    ASSERT_TRUE(watcher_->watch(dir_, Recursion::kDirectOnly));

    // Plain system calls give exactly one open, one write and one close. With accesses reported
    // that makes access, modify, access; without them, the single modify.
    const int fd = ::open((dir_ / "tail.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "b\n", 2), 2);
    ASSERT_EQ(::close(fd), 0);

    std::vector<FileEventKind> kinds;
    for (const FileEvent& event : drain())
      if (event.paths == std::vector<fs::path>{dir_ / "tail.log"}) kinds.push_back(event.kind);
    const std::vector<FileEventKind> expected =
        report_accesses ? std::vector{FileEventKind::kAccess, FileEventKind::kModify, FileEventKind::kAccess}
                        : std::vector{FileEventKind::kModify};
    EXPECT_EQ(kinds, expected);
  }
}

TEST_F(FileWatcherTest, RemovalsAndRenamesCarryTheirPaths) {
  fs::create_directories(dir_ / "x");
  write(dir_ / "x" / "old.txt", "x");
  start();
  ASSERT_TRUE(watcher_->watch(dir_, Recursion::kRecursive));

  // wait_for() uses up the event it matches, so the old and the new path must come in separate
  // events, the old one first. A single event naming both would satisfy only the first wait.
  fs::rename(dir_ / "x" / "old.txt", dir_ / "x" / "new.txt");
  EXPECT_TRUE(wait_for(FileEventKind::kRename, dir_ / "x" / "old.txt"));
  EXPECT_TRUE(wait_for(FileEventKind::kRename, dir_ / "x" / "new.txt"));
  fs::remove(dir_ / "x" / "new.txt");
  EXPECT_TRUE(wait_for(FileEventKind::kRemove, dir_ / "x" / "new.txt"));
}

TEST_F(FileWatcherTest, AMovedFolderIsWatchedUnderItsNewPathOrNoLonger) {
  const fs::path tree = dir_ / "tree", outside = dir_ / "outside";
  // The extra level `inner` shows that watches below a moved folder take on the new path as well,
  // not just the folder's own.
  fs::create_directories(tree / "one" / "inner");
  fs::create_directories(outside);
  start();
  ASSERT_TRUE(watcher_->watch(tree, Recursion::kRecursive));

  fs::rename(tree / "one", tree / "two");
  EXPECT_TRUE(wait_for(FileEventKind::kRename, tree / "two"));
  drain();
  write(tree / "two" / "inner" / "f.txt", "x");
  EXPECT_TRUE(wait_for(FileEventKind::kCreate, tree / "two" / "inner" / "f.txt"));
  EXPECT_FALSE(seen([&](const FileEvent& e) { return e.paths[0] == tree / "one" / "inner" / "f.txt"; }));

  fs::rename(tree / "two", outside / "two");
  EXPECT_TRUE(wait_for(FileEventKind::kRename, tree / "two"));
  // `outside` was never watched, so an event here could only come from a watch kept on the moved
  // folder.
  write(outside / "two" / "inner" / "g.txt", "x");
  EXPECT_TRUE(drain().empty());
}

TEST_F(FileWatcherTest, AMissingFolderCannotBeWatched) {
  start();
  util::Status status = watcher_->watch(dir_ / "missing", Recursion::kRecursive);
  ASSERT_FALSE(status);
  // Error 2 is ENOENT; the text has to match in full, number included.
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
}

TEST_F(FileWatcherTest, DestroyingTheWatcherClosesTheQueueAfterItsEvents) {
  start();
  ASSERT_TRUE(watcher_->watch(dir_, Recursion::kDirectOnly));
  write(dir_ / "a.txt", "x");
  ASSERT_TRUE(wait_for(FileEventKind::kCreate, dir_ / "a.txt"));
  watcher_.reset();
  // Events still queued may come before the close and are skipped. A timeout would mean that the
  // queue was left open, with its reader waiting for nothing.
  for (;;) {
    auto next = queue_->pop_for(2s);
    ASSERT_NE(next.status, util::PopStatus::kTimeout);
    if (next.status == util::PopStatus::kClosed) break;
  }
  EXPECT_FALSE(queue_->push(FileEvent{}));
}

}  // namespace
}  // namespace platform

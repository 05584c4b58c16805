/*
 * Checks how file changes become watch events, first in simulated time and then on a real disk.
 * The loop tests queue items in a scripted feed, and run() drives run_watch_loop until that feed
 * reports itself closed, noting the feed's clock at each send. Because the loop takes both its
 * waits and its time from the feed, the expected milliseconds are exact and no test sleeps for
 * them. The thread tests instead start spawn_watcher on a temporary home and poll a receiver
 * against the real clock.
 */
#include "api/watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_home.h"
#include "util/fs.h"

namespace api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FileEvent;
using platform::FileEventKind;
using platform::FileWatchItem;

const fs::path kRoot = "/home/u/.knobulate";

// A feed that plays a script of items at given times on a clock of its own, then times out
// until `close_at`, then reports the queue closed.
class ScriptedFeed final : public WatchFeed {
 public:
  // Items have to be added in order of time, because next() looks at the front of the script and
  // no further.
  void at(int ms, FileWatchItem item) { script_.emplace_back(std::chrono::milliseconds(ms), std::move(item)); }
  void change(int ms, const std::string& relative, FileEventKind kind = FileEventKind::kModify) {
    at(ms, FileEvent{kind, {kRoot / relative}});
  }
  void close_at(int ms) { close_at_ = std::chrono::milliseconds(ms); }

  // Stands in for a blocking wait by moving the clock. An item due within the limit, its last
  // millisecond included, moves the clock to the item's time; otherwise the whole limit passes. At
  // 1000 with a limit of 150, an item at 1150 is delivered and one at 1151 gives a timeout at
  // 1150.
  util::Popped<FileWatchItem> next(std::chrono::milliseconds limit) override {
    if (!script_.empty() && script_.front().first <= clock_ + limit) {
      // An item that is already overdue must not turn the clock back.
      clock_ = std::max(clock_, script_.front().first);
      FileWatchItem item = std::move(script_.front().second);
      script_.pop_front();
      return {util::PopStatus::kItem, std::move(item)};
    }
    // Closing waits until the script is empty, so no scripted item is lost. The clock stays put
    // here, as no wait takes place.
    if (script_.empty() && clock_ + limit > close_at_) return {util::PopStatus::kClosed, std::nullopt};
    clock_ += limit;
    return {util::PopStatus::kTimeout, std::nullopt};
  }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(clock_); }
  int elapsed_ms() const { return static_cast<int>(clock_.count()); }

 private:
  std::deque<std::pair<std::chrono::milliseconds, FileWatchItem>> script_;
  std::chrono::milliseconds clock_{0};
  std::chrono::milliseconds close_at_{100000};
};

struct Sent {
  int at_ms;
  std::string scope;
  std::string path;
  bool operator==(const Sent&) const = default;
  friend void PrintTo(const Sent& s, std::ostream* out) { *out << s.at_ms << " " << s.scope << " " << s.path; }
};

std::vector<Sent> run(ScriptedFeed& feed) {
  std::vector<Sent> sent;
  run_watch_loop(kRoot, feed, [&](WatchEvent event) {
    EXPECT_FALSE(event.resync);
    sent.push_back({feed.elapsed_ms(), std::string(event.scope), event.path});
  });
  return sent;
}

TEST(WatchLoopTest, AChangeAfterAQuietSpellGoesOutAtOnce) {
  ScriptedFeed feed;
  feed.change(5000, "buttons/a/button.yml");
  EXPECT_EQ(run(feed), (std::vector<Sent>{{5000, "buttons", "buttons/a/button.yml"}}));
}

// The loop's start counts like a flush: at 10 the window of 150 ms has not passed, so the change
// is held until a quiet wait from 10 to 160 ends.
TEST(WatchLoopTest, AChangeSoonAfterStartWaitsForTheWindow) {
  ScriptedFeed feed;
  feed.change(10, "bind_scope");
  EXPECT_EQ(run(feed), (std::vector<Sent>{{160, "bind", "bind_scope"}}));
}

// Appends 10 ms apart never leave a quiet wait of 150 ms, so during the burst a flush has to come
// from the time since the last one. The final append at 1990 is only 90 ms after the flush at 1900
// and goes out by timeout at 2140.
TEST(WatchLoopTest, ABurstOfAppendsIsSpacedByTheWindowAndEndsPromptly) {
  ScriptedFeed feed;
  for (int t = 1000; t <= 1990; t += 10) feed.change(t, "buttons/a/b/tail.log");
  std::vector<Sent> sent = run(feed);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.front().at_ms, 1000);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].at_ms - sent[i - 1].at_ms, 150);
  EXPECT_LE(sent.back().at_ms, 1990 + 150);
  for (const Sent& s : sent) EXPECT_EQ(s, (Sent{s.at_ms, "services", "buttons/a/b/tail.log"}));
  EXPECT_EQ(sent.size(), 8u);  // 1000, 1150, ..., 1900, then 2140 after the last append
}

// The first change flushes at once. The other three fall inside its window, and the quiet wait
// after the last of them ends at 1100 + 150 = 1250. By then buttons/y has replaced buttons/x.
TEST(WatchLoopTest, OneEventPerScopePerFlushCarryingTheLastPath) {
  ScriptedFeed feed;
  feed.change(1000, "order/_root.json");
  feed.change(1050, "buttons/x/button.yml");
  feed.change(1060, "buttons/x/history/2026-01.jsonl");
  feed.change(1100, "buttons/y/button.yml");
  std::vector<Sent> sent = run(feed);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Sent{1000, "order", "order/_root.json"}));
  std::vector<Sent> second(sent.begin() + 1, sent.end());
  // Sorted because the order of scopes within one flush is not part of what is tested.
  std::sort(second.begin(), second.end(), [](const Sent& a, const Sent& b) { return a.scope < b.scope; });
  EXPECT_EQ(second, (std::vector<Sent>{{1250, "buttons", "buttons/y/button.yml"},
                                       {1250, "history", "buttons/x/history/2026-01.jsonl"}}));
}

// At 1150 exactly 150 ms have passed since the flush at 1000, which is enough: the change goes out
// at once instead of at 1300.
TEST(WatchLoopTest, AFileEventLateInTheWindowFlushesWithIt) {
  ScriptedFeed feed;
  feed.change(1000, "device_name");
  feed.change(1100, "buttons/x/status.json");
  feed.change(1150, "buttons/y/status.json");
  EXPECT_EQ(run(feed),
            (std::vector<Sent>{{1000, "device", "device_name"}, {1150, "services", "buttons/y/status.json"}}));
}

TEST(WatchLoopTest, AccessesNeitherCountNorFlush) {
  ScriptedFeed feed;
  feed.change(1000, "device_name");
  feed.change(1010, "bind_scope");
  // Without them the wait would end at 1160; each restarts it, and the one at 1200, 200 ms after
  // the last flush, does not flush as a change would.
  feed.change(1100, "buttons/a/button.yml", FileEventKind::kAccess);
  feed.change(1200, "buttons/a/button.yml", FileEventKind::kAccess);
  EXPECT_EQ(run(feed), (std::vector<Sent>{{1000, "device", "device_name"}, {1350, "bind", "bind_scope"}}));
}

// With bind_scope pending at 1020, the next wait would reach 1170, past the closing time of 1100.
// The feed closes and the change is not sent.
TEST(WatchLoopTest, ErrorsAreLoggedAndClosingDropsWhatIsPending) {
  ScriptedFeed feed;
  feed.change(1000, "device_name");
  feed.at(1010, std::string("the kernel's event queue overflowed"));
  feed.change(1020, "bind_scope");
  feed.close_at(1100);
  testing::internal::CaptureStderr();
  std::vector<Sent> sent = run(feed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[watch] event error: the kernel's event queue overflowed\n[watch] channel gone\n");
  EXPECT_EQ(sent, (std::vector<Sent>{{1000, "device", "device_name"}}));
}

TEST(WatchLoopTest, EveryPathOfAnEventCounts) {
  ScriptedFeed feed;
  feed.at(1000, FileEvent{FileEventKind::kCreate, {kRoot / "buttons/n/button.yml", kRoot / "order/n.json"}});
  std::vector<Sent> sent = run(feed);
  EXPECT_EQ(sent.size(), 2u);
}

TEST(WatchLoopTest, EventPathText) {
  struct Case {
    fs::path path;
    std::optional<std::string> text;
  };
  // Only a dot at the start of the first segment hides a path, while the endings ~ and .tmp do so
  // at depth too. A sibling folder that merely begins with the root's name is outside it.
  // Backslashes become slashes, and an invalid byte becomes U+FFFD.
  const Case cases[] = {
      {kRoot / "buttons/x/button.yml", "buttons/x/button.yml"},
      {kRoot / "buttons/.x/button.yml", "buttons/.x/button.yml"},  // a dot further in is fine
      {kRoot / ".settings.json.7.0.tmp", std::nullopt},
      {kRoot / ".legacy/x", std::nullopt},
      {kRoot / "buttons/x/button.yml~", std::nullopt},
      {kRoot / "buttons/x/status.json.tmp", std::nullopt},
      {kRoot, std::nullopt},
      {"/home/u/.knobulatex/bind_scope", std::nullopt},
      {"/elsewhere/bind_scope", std::nullopt},
      {kRoot / "buttons/a\\b/tail.log", "buttons/a/b/tail.log"},
      {kRoot / "buttons/\xff/tail.log", "buttons/\xEF\xBF\xBD/tail.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_path_text(kRoot, c.path), c.text) << c.path;
}

// The thread itself, on real files in a temporary home.
class WatcherThreadTest : public ::testing::Test {
 protected:
  // Makes changes with `touch` until an event of `scope` arrives; its path, or "" after 5 s.
  std::string touch_until(const fs::path& relative, std::string_view scope) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Written again in each round of 300 ms, because a write made before the watch is in place
      // would go unreported.
      home_.write(fs::path(".knobulate") / relative, "x");
      const auto wait_until = std::chrono::steady_clock::now() + 300ms;
      while (std::chrono::steady_clock::now() < wait_until) {
        std::optional<Received> item = receiver_.try_receive();
        if (!item) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        if (item->kind == Received::Kind::kEvent && item->event.scope == scope) return item->event.path;
      }
    }
    return "";
  }

  // The order of these members matters: the receiver is made from the channel above it, and it
  // subscribes before a test starts the watcher.
  test_support::TempHome home_;
  std::shared_ptr<EventChannel> events_ = std::make_shared<EventChannel>();
  EventReceiver receiver_ = events_->subscribe();
};

TEST_F(WatcherThreadTest, ReportsChangesInBothTreesAndAtTheTop) {
  ASSERT_TRUE(spawn_watcher(events_));
  EXPECT_EQ(touch_until("buttons/tools/ping/button.yml", "buttons"), "buttons/tools/ping/button.yml");
  EXPECT_EQ(touch_until("order/_root.json", "order"), "order/_root.json");
  EXPECT_EQ(touch_until("bind_scope", "bind"), "bind_scope");
  EXPECT_TRUE(fs::is_directory(home_.program_dir() / "buttons"));
  EXPECT_TRUE(fs::is_directory(home_.program_dir() / "order"));
}

TEST_F(WatcherThreadTest, ATreeThatCannotBeWatchedIsReportedAndTheRestStillWorks) {
  home_.write(".knobulate/buttons", "not a folder");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(spawn_watcher(events_));
  EXPECT_EQ(touch_until("device_name", "device"), "device_name");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[watch] buttons: Not a directory (os error 20)\n");
}

// With no descriptor left for inotify, the watcher says so and ends; nothing else breaks.
TEST_F(WatcherThreadTest, NoPlatformWatcherMeansNoEvents) {
  const fs::path err = home_.root() / "stderr.txt";
  // The limit is lowered in a child process, so the test program keeps its own descriptors. The
  // child's messages come back through the file.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
    const int free_fd = ::dup(0);  // the lowest free descriptor: the limit leaves none above it
    ::close(free_fd);
    // The limit is one more than the highest number allowed. If the free descriptor is 7, then 0
    // to 6 stay usable and are all taken.
    const rlimit limit{static_cast<rlim_t>(free_fd), static_cast<rlim_t>(free_fd)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Starting still has to succeed, as the failure is reported later by the watcher itself. On a
    // false return the child leaves by _exit, skipping the parent's exit handlers, and the text
    // stays empty.
    if (!spawn_watcher(events_)) ::_exit(1);
    ::pause();
  }
  std::string text;
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    text = util::read_file(err).ok() ? *util::read_file(err) : "";
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(text, "[watch] disabled: Too many open files (os error 24)\n");
}

}  // namespace
}  // namespace api

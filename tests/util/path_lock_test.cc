#include "util/path_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace util {
namespace {

using namespace std::chrono_literals;

// Many threads run a read-modify-write cycle on a shared counter under the lock of one path,
// named in different spellings; a cycle that overlapped another would lose an increment.
TEST(PathLock, SerialisesCyclesOnOnePathWhateverItsSpelling) {
  const char* spellings[] = {"/tmp/knb-path-lock/file", "/tmp/knb-path-lock/./file", "/tmp//knb-path-lock/x/../file",
                             "/tmp/knb-path-lock/file/"};
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        PathLock lock(spellings[(t + i) % 4]);
        if (inside.fetch_add(1) != 0) overlapped = true;
        int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 1600);
  EXPECT_FALSE(overlapped);
}

TEST(PathLock, DifferentPathsDoNotWaitForEachOther) {
  PathLock held("/tmp/knb-path-lock/a");
  std::atomic<bool> got_other{false};
  std::thread other([&] {
    PathLock lock("/tmp/knb-path-lock/b");
    got_other = true;
  });
  other.join();  // would hang if "b" waited for "a"
  EXPECT_TRUE(got_other);
}

}  // namespace
}  // namespace util

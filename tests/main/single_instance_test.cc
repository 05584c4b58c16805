// Two processes: this test process and a copy of this binary started as a helper, which claims
// the same program folder (through the temporary HOME both share).
#include "main/single_instance.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_home.h"
#include "util/log.h"

extern char** environ;

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path program_dir() { return fs::path(::getenv("HOME")) / ".knobulate"; }

// The helper process of the tests below: this binary started with KNB_INSTANCE_HELPER set, which
// acts before any test runs. With "second" it claims once and exits 0 when another instance
// holds the folder (3 otherwise); with "hold" it claims, says "first" or "second" on stderr,
// says "shown" for every later launch that asks, and waits to be killed.
[[maybe_unused]] const bool kHelper = [] {
  const char* role = ::getenv("KNB_INSTANCE_HELPER");
  if (role == nullptr) return false;
  if (std::string_view(role) == "second") ::_exit(claim_single_instance(program_dir(), [] {}) ? 3 : 0);
  auto guard = claim_single_instance(program_dir(), [] { util::log_err("shown"); });
  util::log_err(guard ? "first" : "second");
  for (;;) ::pause();
}();

// The helper, with its stderr readable through `err`.
struct Helper {
  pid_t pid = -1;
  int err = -1;

  static Helper start(const char* role) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    ::setenv("KNB_INSTANCE_HELPER", role, 1);
    Helper helper;
    EXPECT_EQ(::posix_spawn(&helper.pid, self.c_str(), &actions, nullptr, argv, environ), 0);
    ::unsetenv("KNB_INSTANCE_HELPER");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    helper.err = fds[0];
    return helper;
  }

  // The next line on its stderr, or "" after five seconds.
  std::string line() const {
    std::string text;
    char c = 0;
    while (true) {
      pollfd fd{err, POLLIN, 0};
      if (::poll(&fd, 1, 5000) <= 0 || ::read(err, &c, 1) != 1) return "";
      if (c == '\n') return text;
      text.push_back(c);
    }
  }

  // The exit status once it has ended by itself.
  int wait() const {
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void kill() const {
    ::kill(pid, SIGKILL);
    wait();
    ::close(err);
  }
};

// The acknowledgement goes out before the callback runs, so a count may lag the exit of the
// later launch by a moment.
bool reaches(const std::atomic<int>& count, int value) {
  for (int i = 0; i < 500 && count != value; ++i) std::this_thread::sleep_for(10ms);
  return count == value;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  test_support::TempHome home_;
};

TEST_F(SingleInstanceTest, ALaterLaunchAsksTheFirstToShowItselfAndLeaves) {
  std::atomic<int> shown = 0;
  auto guard = claim_single_instance(program_dir(), [&] { ++shown; });
  ASSERT_TRUE(guard);
  EXPECT_TRUE(fs::exists(program_dir() / "instance.lock"));
  EXPECT_EQ(fs::status(program_dir() / "instance.sock").type(), fs::file_type::socket);
  EXPECT_EQ(fs::status(program_dir() / "instance.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(Helper::start("second").wait(), 0);
  EXPECT_EQ(Helper::start("second").wait(), 0);
  EXPECT_TRUE(reaches(shown, 2));
}

TEST_F(SingleInstanceTest, TheSecondSaysWhoIsRunning) {
  Helper first = Helper::start("hold");
  ASSERT_EQ(first.line(), "first");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(claim_single_instance(program_dir(), [] {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[instance] already running (pid " + std::to_string(first.pid) + "); asked it to show its window\n");
  EXPECT_EQ(first.line(), "shown");
  first.kill();
}

TEST_F(SingleInstanceTest, WhatACrashedInstanceLeftBehindBlocksNothing) {
  Helper crashed = Helper::start("hold");
  ASSERT_EQ(crashed.line(), "first");
  crashed.kill();  // no chance to remove its socket
  ASSERT_TRUE(fs::exists(program_dir() / "instance.sock"));

  std::atomic<int> shown = 0;
  auto guard = claim_single_instance(program_dir(), [&] { ++shown; });
  ASSERT_TRUE(guard);
  EXPECT_EQ(Helper::start("second").wait(), 0);
  EXPECT_TRUE(reaches(shown, 1));
}

TEST_F(SingleInstanceTest, TheGuardLetsGoWhenDestroyed) {
  auto guard = claim_single_instance(program_dir(), [] {});
  ASSERT_TRUE(guard);
  guard.reset();
  EXPECT_FALSE(fs::exists(program_dir() / "instance.sock"));
  EXPECT_EQ(Helper::start("second").wait(), 3);  // it is the first now
}

TEST_F(SingleInstanceTest, OtherTalkOnTheSocketIsIgnored) {
  std::atomic<int> shown = 0;
  auto guard = claim_single_instance(program_dir(), [&] { ++shown; });
  ASSERT_TRUE(guard);
  for (const char* message : {"", "hide\n", "show", "showshowshow\n"}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (program_dir() / "instance.sock").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, message, std::strlen(message), 0), static_cast<ssize_t>(std::strlen(message)));
    ::shutdown(fd, SHUT_WR);
    char reply[8];
    EXPECT_EQ(::recv(fd, reply, sizeof reply, 0), 0) << message;  // closed without an answer
    ::close(fd);
  }
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(Helper::start("second").wait(), 0);  // still listening
}

TEST_F(SingleInstanceTest, WithoutAUsableFolderTheProgramRunsAnyway) {
  home_.write(".knobulate", "a file where the folder should be");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(claim_single_instance(program_dir(), [] {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[instance] cannot check for another instance: Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace app

/*
 * Exercises spawning, pipes, waiting, signalling and process probes against real shells and sleeps
 * on Linux. The fixture starts children, notes their process groups and drives coroutines on one
 * io_context until they finish; the tests then compare output, exit status and what the kernel
 * reports. A child leads its own group, so its pid also names the group to signal. Processes die
 * at their own pace, so tests poll for death, and some wait for a line from the child before they
 * signal it. The last tests call run_and_capture, which takes no executor.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "util/fs.h"

namespace platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Generous limits for a loaded machine; nothing below asserts on how long anything took.
constexpr auto kRunLimit = 90s;
constexpr auto kPollLimit = 60s;

// Polls `condition` every 10 ms until it holds or the poll limit passes.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kPollLimit;
  // The condition is tried before the clock is looked at, so one that already holds returns
  // without sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Reads a pipe to its end.
asio::awaitable<std::string> read_all(ReadPipe& pipe) {
  std::string all;
  std::array<char, 8192> buffer;
  for (;;) {
    util::Result<std::size_t> n = co_await pipe.async_read_some(buffer);
    // A read error is recorded as a test failure, but the text gathered so far is still returned,
    // so the caller's comparison shows how far the stream got.
    if (!n) {
      ADD_FAILURE() << "read failed: " << n.error();
      break;
    }
    // Zero bytes is the end of the stream, which comes once no process holds the write end. A
    // background process that keeps it open keeps this loop waiting.
    if (*n == 0) break;
    all.append(buffer.data(), *n);
  }
  co_return all;
}

// Reads a pipe up to and including the first line feed.
asio::awaitable<std::string> read_line(ReadPipe& pipe) {
  std::string line;
  char c;
  while (line.empty() || line.back() != '\n') {
    // One byte at a time, so nothing after the line feed is taken from the pipe and a later read
    // can carry on from there.
    util::Result<std::size_t> n = co_await pipe.async_read_some(std::span<char>(&c, 1));
    // An error or an early end gives back the partial line, perhaps an empty one, which callers
    // check for.
    if (!n || *n == 0) break;
    line.push_back(c);
  }
  co_return line;
}

// stoul stops at the line feed that read_line leaves on, and throws if the line does not begin
// with a number.
std::uint32_t parse_pid(const std::string& line) { return static_cast<std::uint32_t>(std::stoul(line)); }

// Owns the io_context and the list of groups to kill. Nothing runs in the background: pipe reads
// and asynchronous waits make progress only while run() is on the stack. Helpers throw on failure
// because ASSERT macros cannot be used in functions that return a value.
class ProcessTest : public ::testing::Test {
 protected:
  asio::any_io_executor executor() { return ioc_.get_executor(); }

  // Runs the coroutine `make()` on the test's io_context to its end and gives its value.
  template <class F>
  auto run(F make) {
    using T = typename decltype(make())::value_type;
    // Held in an optional because T may have no default constructor; it is filled when the
    // coroutine returns.
    std::optional<T> result;
    auto body = [&]() -> asio::awaitable<void> { result.emplace(co_await make()); };
    auto future = asio::co_spawn(ioc_, body, asio::use_future);
    // An io_context that has run out of work stays stopped, and run_for() would then return at
    // once. Restarting it lets one test call run() several times.
    ioc_.restart();
    ioc_.run_for(kRunLimit);
    // run_for() returns both when the work is done and when the limit passes; the future tells the
    // two apart.
    if (future.wait_for(0s) != std::future_status::ready) {
      throw std::runtime_error("the coroutine did not finish");
    }
    future.get();  // rethrows what the coroutine threw
    return std::move(*result);
  }

  Child spawn_ok(const SpawnOptions& options) {
    util::Result<Child> child = spawn(executor(), options);
    if (!child) throw std::runtime_error("spawn failed: " + child.error());
    // Noted before the handle is given out, so the group is killed at the end even if the test
    // returns early from a failed ASSERT.
    groups_.push_back(child->pid());
    return std::move(*child);
  }

  // Whatever a failed test left running in the groups it started goes with it.
  void TearDown() override {
    // The result is dropped because the group has often ended by now, and that is no failure.
    for (std::uint32_t group : groups_) (void)signal_group(group, SIGKILL);
  }

  Child spawn_shell(std::string command, bool piped = false) {
    SpawnOptions options = shell_command(std::move(command));
    options.pipe_stdout = options.pipe_stderr = piped;
    return spawn_ok(options);
  }

  // Handles and pipes are locals of the test bodies, so they are destroyed before this context,
  // which their operations run on.
  asio::io_context ioc_;
  std::vector<std::uint32_t> groups_;
};

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    // The blanks in the name also test that a working folder's path is passed whole. mkdtemp
    // replaces the six X characters in place, so it needs this writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "knb process XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code does not throw when a removal fails, as a destructor must
    // not.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST_F(ProcessTest, ShellRunsInFolderWithEnvironmentAndBothPipes) {
  setenv("KNB_TEST_INHERITED", "kept", 1);
  setenv("KNB_TEST_OVERRIDDEN", "old", 1);
  TempDir dir;
  SpawnOptions options = shell_command(
      "printf '%s|%s|%s|%s|%s|' \"$0\" \"$KNB_TEST_INHERITED\" \"$KNB_TEST_OVERRIDDEN\" \"$KNB_TEST_ADDED\" "
      "\"$(pwd -P)\"; env | grep -c '^KNB_TEST_OVERRIDDEN='; printf 'to stderr' >&2");
  options.working_dir = dir.path();
  // The first name replaces an inherited value, and the repeated one shows that the last entry
  // wins. The grep in the command counts the lines for the overridden name: 1 means replaced,
  // while 2 would mean the old value was left beside the new.
  options.extra_env = {{"KNB_TEST_OVERRIDDEN", "new"}, {"KNB_TEST_ADDED", "first"}, {"KNB_TEST_ADDED", "a b"}};
  options.pipe_stdout = options.pipe_stderr = true;
  Child child = spawn_ok(options);
  std::optional<ReadPipe> out = child.take_stdout();
  std::optional<ReadPipe> err = child.take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_FALSE(child.take_stdout()) << "a pipe is handed out once";

  auto [stdout_text, stderr_text, status] =
      run([&]() -> asio::awaitable<std::tuple<std::string, std::string, util::Result<ExitStatus>>> {
        // Both reads advance together, and the joined wait ends once both pipes have reached their
        // end.
        auto [o, e] = co_await (read_all(*out) && read_all(*err));
        util::Result<ExitStatus> status = co_await child.async_wait();
        co_return std::tuple{o, e, status};
      });
  // pwd -P prints the path with symbolic links resolved, so the expected path must be resolved
  // too, in case the temporary folder lies behind a link.
  std::string real_dir = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(stdout_text, "sh|kept|new|a b|" + real_dir + "|1\n");
  EXPECT_EQ(stderr_text, "to stderr");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->exit_code(), 0);
  EXPECT_TRUE(child.waited());
}

TEST_F(ProcessTest, LargeOutputOnBothPipesAtOnceIsReadWhole) {
  // Each stream is far larger than a pipe's buffer, so a reader that drains one pipe before the
  // other would leave the child blocked.
  Child child =
      spawn_shell("head -c 1000000 /dev/zero | tr '\\0' o & head -c 1000000 /dev/zero | tr '\\0' e >&2; wait", true);
  std::optional<ReadPipe> out = child.take_stdout();
  std::optional<ReadPipe> err = child.take_stderr();
  auto [o, e] = run([&]() -> asio::awaitable<std::tuple<std::string, std::string>> {
    co_return co_await (read_all(*out) && read_all(*err));
  });
  EXPECT_EQ(o, std::string(1000000, 'o'));
  EXPECT_EQ(e, std::string(1000000, 'e'));
  // This wait blocks the thread, which is harmless here: both pipes have been drained, so the
  // child cannot be stuck on a write.
  util::Result<ExitStatus> status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exit_code(), 0);
}

TEST_F(ProcessTest, SpawnFailuresGiveTheSystemText) {
  TempDir dir;
  ASSERT_TRUE(util::write_file_in_place(dir.path() / "file", "x"));
  struct Case {
    std::string name;
    SpawnOptions options;
    std::string error;
  };
  auto shell_in = [](std::filesystem::path folder) {
    SpawnOptions options = shell_command("true");
    options.working_dir = std::move(folder);
    options.pipe_stdout = options.pipe_stderr = true;
    return options;
  };
  SpawnOptions missing_program;
  missing_program.program = "knb-no-such-program";
  SpawnOptions bad_name = shell_command("true");
  bad_name.extra_env = {{"A=B", "x"}};
  // The explicit length of 8 keeps the NUL and the b after it; built from the literal alone, the
  // string would stop at "echo a".
  SpawnOptions nul_argument = shell_command(std::string("echo a\0b", 8));
  const Case cases[] = {
      {"missing folder", shell_in(dir.path() / "missing"), "No such file or directory (os error 2)"},
      {"folder is a file", shell_in(dir.path() / "file"), "Not a directory (os error 20)"},
      {"missing program", missing_program, "No such file or directory (os error 2)"},
      {"variable name with =", bad_name, "invalid environment variable name: A=B"},
      {"argument with NUL", nul_argument, "an argument holds a NUL byte"},
  };
  for (const Case& c : cases) {
    // Each problem has to come back from spawn itself. A folder that cannot be entered or a
    // program that cannot be executed must not give a Child that exits with an error code later.
    util::Result<Child> child = spawn(executor(), c.options);
    ASSERT_FALSE(child) << c.name;
    EXPECT_EQ(child.error(), c.error) << c.name;
  }
}

TEST_F(ProcessTest, ExitStatusOrDeathBySignal) {
  struct Case {
    std::string command;
    ExitStatus expected;
  };
  // In the last two commands $$ is the shell's own pid, so the shell dies by the signal and has no
  // exit code. Keeping the two endings apart matters because 255 is an ordinary exit code.
  const Case cases[] = {
      {"exit 0", {.exited = true, .code = 0}},
      {"exit 3", {.exited = true, .code = 3}},
      {"exit 255", {.exited = true, .code = 255}},
      {"kill -TERM $$", {.exited = false, .signal = SIGTERM}},
      {"kill -KILL $$", {.exited = false, .signal = SIGKILL}},
  };
  for (const Case& c : cases) {
    Child child = spawn_shell(c.command);
    util::Result<ExitStatus> status = run([&] { return child.async_wait(); });
    ASSERT_TRUE(status) << c.command << ": " << status.error();
    EXPECT_EQ(*status, c.expected) << c.command;
    EXPECT_EQ(status->exit_code().has_value(), c.expected.exited) << c.command;
    // Once reaped, every wait gives the same status.
    util::Result<ExitStatus> again = run([&] { return child.async_wait(); });
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c.expected);
    util::Result<std::optional<ExitStatus>> tried = child.try_wait();
    // Two layers: the outer one says the query worked, the inner one that the child has ended.
    ASSERT_TRUE(tried && *tried);
    EXPECT_EQ(**tried, c.expected);
  }
}

TEST_F(ProcessTest, ChildLeadsItsOwnSessionAndProcessGroup) {
  // exec turns the shell into the sleep, so the pid examined below belongs to the sleep itself and
  // no further process is left in the group.
  Child child = spawn_shell("exec sleep 3600");
  EXPECT_FALSE(child.take_stdout()) << "no pipe was asked for";
  pid_t pid = static_cast<pid_t>(child.pid());
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getsid(pid), ::getsid(0));

  util::Result<std::optional<ExitStatus>> running = child.try_wait();
  ASSERT_TRUE(running);
  // The call succeeded but holds no status, which is how a running child is reported.
  EXPECT_FALSE(*running);

  ASSERT_TRUE(signal_group(child.pid(), SIGKILL));
  util::Result<ExitStatus> status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

// Reads a hexadecimal signal set ("SigBlk:\t0000000000004000") from a /proc status text.
std::uint64_t signal_set(const std::string& status, const std::string& key) {
  std::size_t at = status.find(key + ":\t");
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in: " + status);
  // The digits start after the key, the colon and the tab: for "SigBlk" found at 0 that is offset
  // 8. Sixteen hexadecimal digits make the full 64 bits.
  return std::stoull(status.substr(at + key.size() + 2, 16), nullptr, 16);
}

// Signal 1 is the lowest bit, so SIGTERM, 15, is bit 14 or hexadecimal 4000, as in the sample line
// above.
std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }

TEST_F(ProcessTest, ChildStartsWithEmptyMaskAndDefaultTermination) {
  // The test thread blocks and ignores what a desktop program might block or ignore.
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&blocked, s);
  // A blocked mask and ignored signals both survive fork and exec. Unless spawn resets them, the
  // shell below would start with this thread's settings and could not be ended by SIGTERM.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
  struct sigaction ignore {
  }, old_actions[4];
  ignore.sa_handler = SIG_IGN;
  const int ignored[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(sigaction(ignored[i], &ignore, &old_actions[i]), 0);

  // The shell reads its own status with builtins only: while it forks, it blocks every signal
  // for a moment, which a forked reader could catch.
  Child child = spawn_shell(
      "while read -r line; do case $line in Sig*) echo \"$line\";; esac; done < /proc/$$/status; "
      "echo ready; sleep 3600",
      true);
  std::optional<ReadPipe> out = child.take_stdout();
  std::optional<ReadPipe> err = child.take_stderr();

  // The child took its signal state when it was spawned, so restoring ours now cannot change what
  // it reports. The rest of the test and later tests then run with the usual handling.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (int i = 0; i < 4; ++i) sigaction(ignored[i], &old_actions[i], nullptr);

  std::string status_text = run([&]() -> asio::awaitable<std::string> {
    std::string text;
    // The sleep keeps the pipe open, so reading to the end would not finish; the "ready" line
    // marks the end of the report. An empty line means the pipe closed early.
    while (text.find("ready\n") == std::string::npos) {
      std::string line = co_await read_line(*out);
      if (line.empty()) break;
      text += line;
    }
    co_return text;
  });
  EXPECT_EQ(signal_set(status_text, "SigBlk"), 0u);
  std::uint64_t ignored_set = signal_set(status_text, "SigIgn");
  for (int s : ignored) EXPECT_EQ(ignored_set & bit(s), 0u) << "signal " << s << " is still ignored";

  // And SIGTERM does end it.
  ASSERT_TRUE(signal_group(child.pid(), SIGTERM));
  util::Result<ExitStatus> status = run([&] { return child.async_wait(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{.exited = false, .signal = SIGTERM}));
}

TEST_F(ProcessTest, NoDescriptorAboveStderrIsInherited) {
  // A descriptor without close-on-exec, as a careless library might leave one.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // A descriptor made by dup2 has no close-on-exec flag, so 57 would pass through exec unless
  // spawn closes or marks it.
  ASSERT_EQ(::dup2(leaked, 57), 57);
  ASSERT_EQ(::fcntl(57, F_GETFD) & FD_CLOEXEC, 0);

  Child child = spawn_shell("ls /proc/$$/fd", true);
  std::optional<ReadPipe> out = child.take_stdout();
  std::string listing = run([&] { return read_all(*out); });
  ::close(57);
  ::close(leaked);

  std::set<int> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) fds.insert(std::stoi(line));
  EXPECT_TRUE(fds.count(1) && fds.count(2)) << listing;
  // The set is sorted, so its last element is the highest descriptor the shell had open.
  EXPECT_LE(*fds.rbegin(), 2) << "inherited descriptors: " << listing;
  ASSERT_TRUE(child.wait());
}

TEST_F(ProcessTest, GoneProbeCountsAnUnreapedChildAsGone) {
  struct Case {
    std::string command;
    int signal;  // sent to the group once it runs; 0 for none
  };
  // One child ends by itself and one by a signal. The first may be dead before any check, so only
  // the second is tested for still running.
  const Case cases[] = {{"exit 0", 0}, {"exec sleep 3600", SIGTERM}};
  for (const Case& c : cases) {
    Child child = spawn_shell(c.command);
    if (c.signal != 0) {
      EXPECT_FALSE(process_gone(child.pid())) << c.command;
      ASSERT_TRUE(signal_group(child.pid(), c.signal));
    }
    ASSERT_TRUE(eventually([&] { return process_gone(child.pid()); })) << c.command;
    // Nobody has reaped it: the zombie still answers the null signal, and the probe looked deeper.
    EXPECT_EQ(::kill(static_cast<pid_t>(child.pid()), 0), 0) << c.command;
    EXPECT_FALSE(child.waited());
    ASSERT_TRUE(child.wait());
  }
}

TEST_F(ProcessTest, IdsThatAreNoProcessAreGoneAndNeverSignalled) {
  // Zero means the caller's own group to kill(). The other two do not fit a positive pid_t: 1u <<
  // 31 turns into the lowest negative number and UINT32_MAX into -1. The null signal delivers
  // nothing, so an id let through by mistake would do no harm here.
  for (std::uint32_t id : {0u, 1u << 31, UINT32_MAX}) {
    EXPECT_TRUE(process_gone(id)) << id;
    EXPECT_FALSE(process_alive(id)) << id;
    EXPECT_FALSE(signal_group(id, 0)) << id;
  }
  // Negated to address a group, 1 becomes -1, which kill() takes as every process the caller may
  // signal.
  EXPECT_FALSE(signal_group(1, 0));
  EXPECT_FALSE(signal_group(static_cast<std::uint32_t>(::getpgrp()), 0)) << "our own group";
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(::getpid())));

  Child child = spawn_shell("exit 0");
  ASSERT_TRUE(child.wait());
  // The child was alone in its group, so once it is reaped the group no longer exists.
  util::Status status = signal_group(child.pid(), 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No such process (os error 3)");
}

TEST_F(ProcessTest, GroupKillReachesAGrandchildThatIgnoresTerm) {
  // The inner shell prints its pid only after its trap is set, then becomes the sleep.
  Child child = spawn_shell("sh -c 'trap \"\" TERM; echo $$; exec sleep 3600' & wait", true);
  std::optional<ReadPipe> out = child.take_stdout();
  // Having the line proves that the trap is set; a SIGTERM sent earlier could kill the inner
  // shell. An ignored signal stays ignored across exec, so the sleep is immune as well.
  std::string line = run([&] { return read_line(*out); });
  ASSERT_FALSE(line.empty());
  std::uint32_t grandchild = parse_pid(line);
  // A shell without job control leaves its background jobs in its own group, which is what lets
  // one group signal reach them.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(grandchild)), static_cast<pid_t>(child.pid()));

  ASSERT_TRUE(signal_group(child.pid(), SIGTERM));
  util::Result<ExitStatus> status = run([&] { return child.async_wait(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(process_gone(grandchild)) << "the grandchild ignores SIGTERM";

  // The group outlives its reaped leader, so the group id still reaches the grandchild.
  ASSERT_TRUE(signal_group(child.pid(), SIGKILL));
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

TEST_F(ProcessTest, GroupGoneSeesMembersThatOutliveTheLeader) {
  Child child = spawn_shell("sh -c 'trap \"\" TERM; echo $$; exec sleep 3600' & wait", true);
  std::optional<ReadPipe> out = child.take_stdout();
  std::string line = run([&] { return read_line(*out); });
  ASSERT_FALSE(line.empty());
  std::uint32_t grandchild = parse_pid(line);
  EXPECT_FALSE(group_gone(child.pid()));

  ASSERT_TRUE(signal_group(child.pid(), SIGTERM));
  // Polls without waiting on the handle, so the leader stays a zombie for the checks that follow.
  ASSERT_TRUE(eventually([&] { return process_gone(child.pid()); }));
  // The leader is a zombie (unreaped), the grandchild still runs: the group is not gone.
  EXPECT_FALSE(group_gone(child.pid()));
  EXPECT_FALSE(process_gone(grandchild));

  ASSERT_TRUE(signal_group(child.pid(), SIGKILL));
  // Only the unreaped leader is left, and a zombie does not count.
  EXPECT_TRUE(eventually([&] { return group_gone(child.pid()); }));
  // Reaping removes the zombie too, so the group is now empty altogether and must still count as
  // gone.
  ASSERT_TRUE(child.wait());
  EXPECT_TRUE(eventually([&] { return group_gone(child.pid()); }));
  for (std::uint32_t id : {0u, 1u << 31}) EXPECT_TRUE(group_gone(id)) << id;
}

TEST_F(ProcessTest, DestroyedHandleKillsItsChildUnlessReleased) {
  // Something that only our orphan reaping can end: the zombie of our own child disappears.
  auto reaped = [this](std::uint32_t pid) {
    return eventually([&] {
      // Each round spawns and reaps a fresh child to give the orphan reaping a chance to run. The
      // null signal succeeds on a zombie, so a failing kill means the old pid has really been
      // reaped.
      Child trigger = spawn_shell("exit 0");
      (void)trigger.wait();
      return ::kill(static_cast<pid_t>(pid), 0) != 0;
    });
  };

  std::uint32_t killed_pid;
  {
    Child child = spawn_shell("exec sleep 3600");
    // The pid is copied because the handle is destroyed at the end of this block, and that
    // destruction is what should kill the child.
    killed_pid = child.pid();
  }
  EXPECT_TRUE(eventually([&] { return process_gone(killed_pid); }));
  EXPECT_TRUE(reaped(killed_pid));

  std::uint32_t kept_pid;
  {
    Child child = spawn_shell("exec sleep 3600");
    kept_pid = child.pid();
    child.release();
  }
  EXPECT_FALSE(process_gone(kept_pid)) << "a released child outlives its handle";
  // No handle is left to kill or wait for this child, so the test ends it through its group.
  ASSERT_TRUE(signal_group(kept_pid, SIGKILL));
  EXPECT_TRUE(reaped(kept_pid));

  // Moving a handle moves the duty: only the handle that holds the child kills it.
  Child moved = spawn_shell("exec sleep 3600");
  std::uint32_t moved_pid = moved.pid();
  { Child holder = std::move(moved); }
  EXPECT_TRUE(eventually([&] { return process_gone(moved_pid); }));
}

TEST_F(ProcessTest, OwnShellProcessNeedsSessionLeaderAndExactCommand) {
  // The no-op after the sleep gives the shell something left to do, so it stays in place with this
  // command line and does not turn into the sleep. Its argument makes the text distinctive.
  const std::string command = "sleep 3600; : knb-own";
  Child child = spawn_shell(command);
  std::uint32_t pid = child.pid();
  // Until the exec has set up the new program, the command line reads empty.
  EXPECT_TRUE(eventually([&] { return is_own_shell_process(pid, command); }));
  // The whole command must match: a leading part, an added blank and an empty string are all
  // refused.
  for (std::string other : {std::string("sleep 3600"), command + " ", command.substr(0, 10), std::string()}) {
    EXPECT_FALSE(is_own_shell_process(pid, other)) << "'" << other << "'";
  }
  EXPECT_FALSE(is_own_shell_process(0, command));

  // The same command line in a process that does not lead its session is not ours.
  const std::string inner = "sleep 3600; : knb-inner";
  // $! is the pid of the inner shell. The outer shell leads the session, so the inner one has the
  // right form of command line but not the right standing.
  Child outer = spawn_shell("sh -c '" + inner + "' & echo $!; wait", true);
  std::optional<ReadPipe> out = outer.take_stdout();
  std::string line = run([&] { return read_line(*out); });
  ASSERT_FALSE(line.empty());
  std::uint32_t inner_pid = parse_pid(line);
  // The kernel lists the arguments with a NUL after each one. The length of 6 keeps both NULs in
  // the prefix: sh, NUL, -c, NUL.
  std::string expected_cmdline = std::string("sh\0-c\0", 6) + inner + std::string(1, '\0');
  ASSERT_TRUE(eventually([&] {
    // Between fork and exec the new process still shows the outer shell's command line, so this
    // polls until the inner one appears. Otherwise the refusal below could pass for the wrong
    // reason.
    util::Result<std::string> cmdline = util::read_file("/proc/" + std::to_string(inner_pid) + "/cmdline");
    return cmdline && *cmdline == expected_cmdline;
  })) << "the inner shell must run exactly that command line";
  EXPECT_NE(::getsid(static_cast<pid_t>(inner_pid)), static_cast<pid_t>(inner_pid));
  EXPECT_FALSE(is_own_shell_process(inner_pid, inner));

  // A zombie is never ours, whatever it once ran.
  ASSERT_TRUE(signal_group(pid, SIGKILL));
  ASSERT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(is_own_shell_process(pid, command));
  ASSERT_TRUE(child.wait());

  ASSERT_TRUE(signal_group(outer.pid(), SIGKILL));
  ASSERT_TRUE(outer.wait());
}

TEST_F(ProcessTest, StartTicksNameOneProcessUntilItIsReaped) {
  for (std::uint32_t id : {0u, 1u << 31, UINT32_MAX}) EXPECT_FALSE(process_start_ticks(id)) << id;
  std::optional<std::uint64_t> ours = process_start_ticks(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(ours);

  // A program whose name holds ") " and blanks, which a reader counting fields from the first
  // ")" would misread.
  TempDir dir;
  // The kernel puts the program's name in parentheses in /proc/<pid>/stat. At 8 characters this
  // one is below the 15 it keeps, so it appears there whole.
  std::filesystem::path tricky = dir.path() / "x) 1 2 3";
  std::filesystem::create_symlink("/bin/sleep", tricky);
  SpawnOptions options;
  options.program = tricky.string();
  options.args = {"x) 1 2 3", "3600"};
  Child child = spawn_ok(options);
  std::optional<std::uint64_t> ticks = process_start_ticks(child.pid());
  ASSERT_TRUE(ticks);
  // Start times count clock ticks since boot, and two processes started within one tick have equal
  // values, so equality is allowed.
  EXPECT_GE(*ticks, *ours) << "the child started after this test process";
  struct timespec boot;
  ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &boot), 0);
  // The added second rounds the uptime up. At 100 ticks a second and 100.7 seconds of uptime the
  // limit is 101 * 100 = 10100, above the current tick of about 10070.
  EXPECT_LE(*ticks, static_cast<std::uint64_t>(boot.tv_sec + 1) * static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
  EXPECT_EQ(process_start_ticks(child.pid()), ticks) << "the same process, the same start";

  // A zombie keeps its start time; a reaped process has none.
  ASSERT_TRUE(signal_group(child.pid(), SIGKILL));
  ASSERT_TRUE(eventually([&] { return process_gone(child.pid()); }));
  EXPECT_EQ(process_start_ticks(child.pid()), ticks);
  ASSERT_TRUE(child.wait());
  // The pid may be given to another process after this point, so a stored pid is only meaningful
  // together with its start ticks.
  EXPECT_FALSE(process_start_ticks(child.pid()));
}

TEST_F(ProcessTest, CancelledWaitsLeaveChildAndPipeUsable) {
  Child child = spawn_shell("exec sleep 3600", true);
  std::optional<ReadPipe> out = child.take_stdout();
  // Shares the io_context with the child and its pipe, so both sides of each race below advance
  // within one run().
  asio::steady_timer timer(ioc_);

  // A deadline that passes first: the child and its pipe are untouched.
  auto first = run([&]() -> asio::awaitable<std::variant<util::Result<ExitStatus>, std::monostate>> {
    timer.expires_after(50ms);
    // The operator cancels the side that loses and the variant's index names the winner: 0 for the
    // child, 1 for the timer. The child sleeps for an hour, so the timer wins and the wait is
    // cancelled midway.
    co_return co_await (child.async_wait() || timer.async_wait(asio::use_awaitable));
  });
  EXPECT_EQ(first.index(), 1u);
  std::array<char, 64> buffer;
  auto second = run([&]() -> asio::awaitable<std::variant<util::Result<std::size_t>, std::monostate>> {
    timer.expires_after(50ms);
    co_return co_await (out->async_read_some(buffer) || timer.async_wait(asio::use_awaitable));
  });
  EXPECT_EQ(second.index(), 1u);
  EXPECT_FALSE(child.waited());
  // A cancelled read must neither consume data nor close the pipe. The sleep is alive and silent,
  // so there is nothing to read and no end yet.
  EXPECT_FALSE(out->readable_now());

  ASSERT_TRUE(signal_group(child.pid(), SIGKILL));
  util::Result<ExitStatus> status = run([&] { return child.async_wait(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // The only writer has died, so the pipe now reads its end.
  EXPECT_TRUE(out->readable_now());
  util::Result<std::size_t> n = run([&] { return out->async_read_some(buffer); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST_F(ProcessTest, ReadableNowTellsWhichPipeHasData) {
  Child child = spawn_shell("printf x; exec sleep 3600", true);
  std::optional<ReadPipe> out = child.take_stdout();
  std::optional<ReadPipe> err = child.take_stderr();
  util::Status woke = run([&]() -> asio::awaitable<util::Status> {
    // Index 0 is stdout. A wake-up on stderr becomes an error, so the test fails with a message
    // saying which pipe woke.
    auto which = co_await (out->async_wait_readable() || err->async_wait_readable());
    co_return which.index() == 0 ? std::get<0>(which) : util::Status(util::Error{"stderr woke"});
  });
  ASSERT_TRUE(woke) << woke.error();
  EXPECT_TRUE(out->readable_now());
  // The sleep still holds the write end of stderr, so that pipe has neither data nor an end. A
  // closed pipe would count as readable.
  EXPECT_FALSE(err->readable_now());
  ASSERT_TRUE(signal_group(child.pid(), SIGKILL));
  ASSERT_TRUE(child.wait());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Each spawning thread keeps the stack its children use until their exec: spawns from several
// threads at once, failed ones among them, each run their own command with their own arguments.
TEST(RunAndCaptureTest, SpawnsFromManyThreadsAtOnceEachRunTheirOwnCommand) {
  constexpr int kThreads = 4, kSpawns = 25;
  // Each thread appends to its own slot, so no lock is needed, and the main thread reads the slots
  // only after joining.
  std::vector<std::string> problems[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &problems] {
      for (int i = 0; i < kSpawns; ++i) {
        // Thread and round together make the word unique: output of "2-7" where "1-3" was expected
        // shows that arguments crossed between threads.
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        // Rounds 4, 9, 14, 19 and 24 fail on purpose, which makes 5 of each thread's 25 spawns and
        // 20 of the 100 in all.
        if (i % 5 == 4) {
          SpawnOptions missing;
          missing.program = "/nonexistent/program-" + word;
          if (run_and_capture(missing)) problems[t].push_back(word + ": a missing program ran");
          continue;
        }
        auto captured = run_and_capture(shell_command("echo " + word));
        if (!captured) {
          problems[t].push_back(word + ": " + captured.error());
        } else if (captured->stdout_text != word + "\n") {
          problems[t].push_back(word + ": printed " + captured->stdout_text);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], std::vector<std::string>{}) << "thread " << t;
}

TEST(RunAndCaptureTest, CollectsBothStreamsAndTheExit) {
  // An exit code of 3 is still a successful capture; the call fails only when, as with the missing
  // program below, nothing could be run.
  auto captured = run_and_capture(shell_command("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->stdout_text, "out\n");
  EXPECT_EQ(captured->stderr_text, "err\n");
  EXPECT_EQ(captured->status.exit_code(), 3);

  SpawnOptions missing;
  missing.program = "/nonexistent/program";
  auto failed = run_and_capture(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace platform

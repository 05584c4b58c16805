// Each case forks: the log takes over the process's stdout and stderr.
#include "main/desktop_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/temp_home.h"
#include "util/fs.h"
#include "util/log.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class DesktopLogTest : public ::testing::Test {
 protected:
  // Runs start_desktop_log in a child whose stdout and stderr first go to `outputs`; the child
  // then writes one line to each and a FATAL line to stderr. Returns the child's exit status: 0 when the log took over.
  int start_in_child() {
    const fs::path outputs = home_.root() / "outputs.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(outputs.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      const bool logging = start_desktop_log(home_.program_dir());
      util::log_out("[test] to stdout");
      util::log_err("[test] to stderr");
      util::log_err("FATAL: cannot go on");
      ::_exit(logging ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string read(const fs::path& path) { return util::read_file(path).ok() ? *util::read_file(path) : ""; }
  fs::path log() const { return home_.program_dir() / "logs" / "desktop.log"; }
  fs::path older() const { return home_.program_dir() / "logs" / "desktop.log.1"; }
  fs::path outputs() const { return home_.root() / "outputs.txt"; }

  test_support::TempHome home_;
};

const std::regex kBanner(R"(=== knobulator-desktop pid=\d+ start \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ===\n)");

TEST_F(DesktopLogTest, TakesOverBothOutputsWithABannerInAPrivateFile) {
  ASSERT_EQ(start_in_child(), 0);
  const std::string text = read(log());
  const size_t first_line = text.find('\n') + 1;
  EXPECT_TRUE(std::regex_match(text.substr(0, first_line), kBanner)) << text;
  EXPECT_EQ(text.substr(first_line), "[test] to stdout\n[test] to stderr\nFATAL: cannot go on\n");
  // Only why it ended still reaches the outputs it was started with.
  EXPECT_EQ(read(outputs()), "FATAL: cannot go on\n");
  EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_EQ(start_in_child(), 0);  // a second start appends
  EXPECT_EQ(read(log()).substr(0, text.size()), text);
  EXPECT_FALSE(fs::exists(older()));
}

TEST_F(DesktopLogTest, RotatesOnlyAboveEightMebibytes) {
  const std::string at_limit(kLogRotateAbove, 'a');
  home_.write(".knobulate/logs/desktop.log", at_limit);
  ASSERT_EQ(start_in_child(), 0);
  EXPECT_FALSE(fs::exists(older()));
  EXPECT_GT(fs::file_size(log()), kLogRotateAbove);  // appended to

  home_.write(".knobulate/logs/desktop.log", at_limit + "b");
  home_.write(".knobulate/logs/desktop.log.1", "an older generation");
  ASSERT_EQ(start_in_child(), 0);
  EXPECT_EQ(fs::file_size(older()), kLogRotateAbove + 1);
  const std::string fresh = read(log());
  EXPECT_TRUE(std::regex_search(fresh, std::regex("^=== knobulator-desktop pid="))) << fresh.substr(0, 80);
  EXPECT_LT(fresh.size(), 200u);
}

TEST_F(DesktopLogTest, AnUnusableLogLeavesTheOutputsAsTheyWereWithoutAWord) {
  home_.write(".knobulate/logs", "a file where the folder should be");
  EXPECT_EQ(start_in_child(), 1);
  EXPECT_EQ(read(outputs()), "[test] to stdout\n[test] to stderr\nFATAL: cannot go on\n");

  fs::remove(home_.program_dir() / "logs");
  fs::create_directories(log());  // a folder where the file should be
  std::error_code ec;
  fs::remove(outputs(), ec);
  EXPECT_EQ(start_in_child(), 1);
  EXPECT_EQ(read(outputs()), "[test] to stdout\n[test] to stderr\nFATAL: cannot go on\n");
}

}  // namespace
}  // namespace app

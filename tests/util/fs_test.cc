/*
 * Exercises the file helpers on a real directory that is made before each fixture test and removed
 * after it. Reads are checked for limits, encoding and files without a known size; writes for
 * content, mode and what stays behind after a failure. Atomic writes go through a hidden temporary
 * sibling whose name carries the writer's process id, and the sweep uses that id to tell leftovers
 * from files still in use. Several tests therefore count directory entries as well as reading
 * contents.
 */
#include "util/fs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/ended_process.h"

namespace util {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("knb-fs-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FsTest, WritesAndReadsWholeFiles) {
  ASSERT_TRUE(write_file_in_place(dir_ / "a.txt", "first version"));
  // The second text is shorter than the first, so any bytes left from "first version" would show
  // in the read.
  ASSERT_TRUE(write_file_in_place(dir_ / "a.txt", "second"));
  EXPECT_EQ(*read_file(dir_ / "a.txt"), "second");
  ASSERT_TRUE(write_file_atomic(dir_ / "b.json", "{}"));
  ASSERT_TRUE(write_file_atomic(dir_ / "b.json", "{\"x\":1}"));
  EXPECT_EQ(*read_file(dir_ / "b.json"), "{\"x\":1}");
  // Written over the old bytes: a shorter text leaves nothing of the longer one after it.
  ASSERT_TRUE(overwrite_file_in_place(dir_ / "c.json", "{\"state\":\"running\"}"));
  ASSERT_TRUE(overwrite_file_in_place(dir_ / "c.json", "{\"state\":\"done\"}"));
  EXPECT_EQ(*read_file(dir_ / "c.json"), "{\"state\":\"done\"}");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(FsTest, TextReadsRefuseIllFormedUtf8) {
  ASSERT_TRUE(write_file_in_place(dir_ / "ok.txt", "caf\xC3\xA9"));
  // A lone E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that never continues.
  ASSERT_TRUE(write_file_in_place(dir_ / "bad.txt", "caf\xE9"));
  EXPECT_EQ(*read_text_file(dir_ / "ok.txt"), "caf\xC3\xA9");
  auto bad = read_text_file(dir_ / "bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  auto missing = read_text_file(dir_ / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, ResolveLinksFollowsEveryLinkIncludingDanglingOnes) {
  // The temporary directory may itself lie behind a link. The results are fully resolved, so the
  // expected paths must start from the resolved form as well.
  const fs::path real = fs::weakly_canonical(dir_);
  fs::create_directories(dir_ / "in" / "sub");
  fs::create_directories(dir_ / "out");
  fs::create_directory_symlink(dir_ / "out", dir_ / "in" / "escape");  // absolute target
  fs::create_directory_symlink("sub", dir_ / "in" / "near");           // relative target
  fs::create_symlink("../out/new.txt", dir_ / "in" / "dangling");      // target missing
  // A link to itself can never be resolved, so following it has to end in an error and not in an
  // endless walk.
  fs::create_symlink("loop", dir_ / "in" / "loop");

  EXPECT_EQ(*resolve_links(dir_ / "in" / "escape" / "x" / "y"), real / "out" / "x" / "y");
  EXPECT_EQ(*resolve_links(dir_ / "in" / "near" / "file"), real / "in" / "sub" / "file");
  // A relative target counts from the directory of the link: "../out/new.txt" seen from "in" is
  // "out/new.txt", though that file does not exist.
  EXPECT_EQ(*resolve_links(dir_ / "in" / "dangling"), real / "out" / "new.txt");
  // The link is followed before ".." applies: "escape" leads to "out", its parent is the test
  // directory, and "in" is found there. Cancelling "escape/.." as text would give "in/in".
  EXPECT_EQ(*resolve_links(dir_ / "in" / "escape" / ".." / "in"), real / "in");  // ".." after the link
  // Components that do not exist are kept as written, and "." is dropped.
  EXPECT_EQ(*resolve_links(dir_ / "missing" / "." / "a"), real / "missing" / "a");
  auto loop = resolve_links(dir_ / "in" / "loop" / "x");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");
}

// Works on the text of the paths, so none of them has to exist. A directory counts as within
// itself, and doubled or trailing slashes make no difference. "/h/buttons2" shares the leading
// characters of "/h/buttons" but not the component, and a relative path is never within an
// absolute one.
TEST(FsPathTest, LexicallyWithinComparesWholeComponents) {
  EXPECT_TRUE(lexically_within("/h/buttons/a/b", "/h/buttons"));
  EXPECT_TRUE(lexically_within("/h/buttons", "/h/buttons/"));
  EXPECT_TRUE(lexically_within("/h//buttons/a/", "/h/buttons"));
  EXPECT_FALSE(lexically_within("/h/buttons2/a", "/h/buttons"));
  EXPECT_FALSE(lexically_within("/h", "/h/buttons"));
  EXPECT_FALSE(lexically_within("h/buttons/a", "/h/buttons"));
}

TEST_F(FsTest, SecretFilesAreCreatedWithTheirMode) {
  ASSERT_TRUE(write_file_atomic(dir_ / "secret", "x", {.mode = 0600}));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "secret").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsTest, FailuresCarryTheSystemText) {
  auto missing = read_file(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The parent directory is not created on the way: a missing one is an error.
  auto status = write_file_atomic(dir_ / "no-such-dir" / "f", "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, ReadsRefuseFilesOverTheirLimitWithoutReadingThem) {
  ASSERT_TRUE(write_file_in_place(dir_ / "ten", "0123456789"));
  // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
  EXPECT_EQ(*read_file(dir_ / "ten", 10), "0123456789");
  auto over = read_text_file(dir_ / "ten", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "file too large (10 bytes; the limit is 9)");

  // A sparse file of 3 GiB is refused from its size alone.
  { std::ofstream(dir_ / "huge"); }
  // Growing the empty file sets its size to 3 * 2^30 = 3221225472 bytes without writing data. The
  // limit below is 2^20 = 1048576.
  std::filesystem::resize_file(dir_ / "huge", 3ull << 30);
  auto huge = read_file(dir_ / "huge", 1 << 20);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "file too large (3221225472 bytes; the limit is 1048576)");
}

TEST_F(FsTest, FilesOfEveryKindAreReadWhole) {
  // A regular file larger than one read, whose size is known beforehand.
  std::string large;
  // Running numbers make the text differ along its length, so a lost, repeated or swapped block
  // breaks the comparison.
  for (int i = 0; large.size() < 200000; ++i) large += std::to_string(i) + '\n';
  ASSERT_TRUE(write_file_in_place(dir_ / "large", large));
  EXPECT_EQ(*read_file(dir_ / "large"), large);

  // Files that report no size: one under /proc, and a pipe fed by a writer as it is read.
  util::Result<std::string> status = read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:\t")) << *status;
  EXPECT_NE(status->find("\nPid:\t" + std::to_string(::getpid()) + "\n"), std::string::npos);

  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread.
  // Each reading gets a fresh writer.
  auto feed = [&] {
    return std::thread([&] {
      // The reader may stop early: the writer then gets an error instead of the signal.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      // The signal mask belongs to the thread, so the rest of the test process keeps its own.
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      std::ofstream(fifo, std::ios::binary) << large;
    });
  };
  std::thread writer = feed();
  EXPECT_EQ(*read_file(fifo), large);
  writer.join();
  writer = feed();
  util::Result<std::string> over = read_file(fifo, 100000);
  ASSERT_FALSE(over);
  // A pipe has no size to report, so the limit is noticed only while reading and the message can
  // say no more than "more than".
  EXPECT_EQ(over.error(), "file too large (more than 100000 bytes)");
  writer.join();
}

TEST_F(FsTest, AtomicRewritesKeepANarrowerModeAndLeaveNoTemporaryFile) {
  ASSERT_TRUE(write_file_atomic(dir_ / "kept", "one", {.mode = 0666}));
  // chmod ignores the umask, so the old mode is exactly 0640 whatever the first write produced.
  ASSERT_EQ(::chmod((dir_ / "kept").c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomic(dir_ / "kept", "two", {.mode = 0666}));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "kept").c_str(), &st), 0);
  // The new mode keeps just the bits that both the old file and the caller allow: 0640 with 0666
  // gives 0640, and further down 0644 with 0600 gives 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(*read_file(dir_ / "kept"), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // Never wider than the writer's mode: a secret file does not keep a looser one.
  ASSERT_EQ(::chmod((dir_ / "kept").c_str(), 0644), 0);
  ASSERT_TRUE(write_file_atomic(dir_ / "kept", "secret", {.mode = 0600}));
  ASSERT_EQ(::stat((dir_ / "kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsTest, ASimulatedFullDiskFailsWritesPartWayAndAtomicWritesKeepTheOldFile) {
  ASSERT_TRUE(write_file_atomic(dir_ / "f", "old content"));
  {
    // Leaves room for four bytes while this object lives. The eleven bytes of "new content" do not
    // fit, so the write fails before the old file is replaced.
    SimulatedDiskFull full(4);
    auto failed = write_file_atomic(dir_ / "f", "new content");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
    EXPECT_EQ(*read_file(dir_ / "f"), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "the temporary file went";

    // An in-place write is cut where the disk filled up (here at once: the room is used up).
    EXPECT_FALSE(write_file_in_place(dir_ / "g", "abcdef"));
    // The file was created before its first byte was refused, so it exists and is empty. In-place
    // writes have no old version to fall back on.
    EXPECT_EQ(*read_file(dir_ / "g"), "");
  }
  ASSERT_TRUE(write_file_atomic(dir_ / "f", "new content")) << "the disk has room again";
  EXPECT_EQ(*read_file(dir_ / "f"), "new content");
}

TEST(FsTemporaryNamesTest, OwnerOfATemporarySiblingName) {
  const fs::path made = temporary_sibling("/x/settings.json");
  EXPECT_EQ(temporary_sibling_owner(made.filename().native()), ::getpid());
  struct Case {
    const char* name;
    std::optional<pid_t> owner;
  };
  // The form is a dot, the name, the process id, a sequence number and ".tmp". Names may hold dots
  // themselves, so the numbers are the last two parts before the ending: ".button.yml.12.345.tmp"
  // is "button.yml", process 12, sequence 345.
  const Case cases[] = {
      {".settings.json.4711.0.tmp", 4711},
      {".button.yml.12.345.tmp", 12},
      {".a.1.2.tmp", 1},
      {"settings.json.4711.0.tmp", std::nullopt},   // not hidden
      {"..4711.0.tmp", std::nullopt},               // no name
      {".settings.json.tmp", std::nullopt},         // no pid or sequence
      {".settings.json.4711.tmp", std::nullopt},    // no sequence
      {".settings.json.47x1.0.tmp", std::nullopt},  // pid not a number
      {".settings.json.4711.0.tmpx", std::nullopt},
      {".x.0.0.tmp", std::nullopt},            // no process 0
      {".x.12345678901.0.tmp", std::nullopt},  // too long to be a pid
      {".2026-03.jsonl.tmp-42-0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(temporary_sibling_owner(c.name), c.owner) << c.name;
}

TEST_F(FsTest, SweepRemovesOnlyTemporaryFilesOfEndedProcesses) {
  const std::string dead = std::to_string(test_support::ended_process());
  const std::string alive = std::to_string(::getpid());
  // Only the first two names have the full form and an ended owner. The others have a running
  // owner, no leading dot or no numbers, and must survive.
  for (const std::string& name : std::vector<std::string>{
           ".settings.json." + dead + ".0.tmp", ".button.yml." + dead + ".7.tmp", ".settings.json." + alive + ".1.tmp",
           "settings.json." + dead + ".0.tmp", ".settings.json.tmp", "settings.json"})
    std::ofstream(dir_ / name) << "x";
  fs::create_directory(dir_ / (".folder." + dead + ".0.tmp"));  // not a file
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "target") << "x";
  // The link has a matching name and an ended owner, yet it is not a regular file itself: neither
  // it nor its target may go.
  fs::create_symlink(dir_ / "elsewhere" / "target", dir_ / (".link." + dead + ".0.tmp"));

  EXPECT_EQ(sweep_temporary_siblings(dir_), 2u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".settings.json." + alive + ".1.tmp", "settings.json." + dead + ".0.tmp",
                                         ".settings.json.tmp", "settings.json", ".folder." + dead + ".0.tmp",
                                         ".link." + dead + ".0.tmp", "elsewhere"}));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "target"));
  // A directory that does not exist counts as nothing to sweep.
  EXPECT_EQ(sweep_temporary_siblings(dir_ / "missing"), 0u);
}

}  // namespace
}  // namespace util

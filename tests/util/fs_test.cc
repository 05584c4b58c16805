#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace util {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("knb-fs-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FsTest, WritesAndReadsWholeFiles) {
  ASSERT_TRUE(write_file_in_place(dir_ / "a.txt", "first version"));
  ASSERT_TRUE(write_file_in_place(dir_ / "a.txt", "second"));
  EXPECT_EQ(*read_file(dir_ / "a.txt"), "second");
  ASSERT_TRUE(write_file_atomic(dir_ / "b.json", "{}"));
  ASSERT_TRUE(write_file_atomic(dir_ / "b.json", "{\"x\":1}"));
  EXPECT_EQ(*read_file(dir_ / "b.json"), "{\"x\":1}");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(FsTest, TextReadsRefuseIllFormedUtf8) {
  ASSERT_TRUE(write_file_in_place(dir_ / "ok.txt", "caf\xC3\xA9"));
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
  const fs::path real = fs::weakly_canonical(dir_);
  fs::create_directories(dir_ / "in" / "sub");
  fs::create_directories(dir_ / "out");
  fs::create_directory_symlink(dir_ / "out", dir_ / "in" / "escape");  // absolute target
  fs::create_directory_symlink("sub", dir_ / "in" / "near");           // relative target
  fs::create_symlink("../out/new.txt", dir_ / "in" / "dangling");      // target missing
  fs::create_symlink("loop", dir_ / "in" / "loop");

  EXPECT_EQ(*resolve_links(dir_ / "in" / "escape" / "x" / "y"), real / "out" / "x" / "y");
  EXPECT_EQ(*resolve_links(dir_ / "in" / "near" / "file"), real / "in" / "sub" / "file");
  EXPECT_EQ(*resolve_links(dir_ / "in" / "dangling"), real / "out" / "new.txt");
  EXPECT_EQ(*resolve_links(dir_ / "in" / "escape" / ".." / "in"), real / "in");  // ".." after the link
  EXPECT_EQ(*resolve_links(dir_ / "missing" / "." / "a"), real / "missing" / "a");
  auto loop = resolve_links(dir_ / "in" / "loop" / "x");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");
}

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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsTest, FailuresCarryTheSystemText) {
  auto missing = read_file(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto status = write_file_atomic(dir_ / "no-such-dir" / "f", "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace util

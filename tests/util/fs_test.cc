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

TEST_F(FsTest, SecretFilesAreCreatedWithTheirMode) {
  ASSERT_TRUE(write_file_atomic(dir_ / "secret", "x", 0600));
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

/*
 * Exercises a file that is written first and given its name only later, either by a link that
 * refuses a taken name or by a replacement that takes it over. Every test runs once for each
 * backing, in a fresh temporary folder that is removed afterwards. Counting the folder's entries
 * shows whether a temporary name is visible or left behind.
 */
#include "util/pending_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "util/fs.h"

namespace util {
namespace {

namespace fs = std::filesystem;

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class PendingFileTest : public ::testing::TestWithParam<PendingFile::Backing> {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in this buffer, so the string must be writable, and it
    // holds the real folder name only after the call.
    std::string pattern = (fs::temp_directory_path() / "knb-pending-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates a file with the backing under test and writes the first bytes; an empty `in` selects
  // the test's own folder. The result is moved out, so the caller owns the pending file and its
  // destruction ends it.
  PendingFile pending(std::string_view bytes, const fs::path& in = {}) {
    Result<PendingFile> file = PendingFile::create(in.empty() ? dir_ : in, 0666, GetParam());
    EXPECT_TRUE(file) << file.error();
    EXPECT_TRUE(file->write(bytes));
    return std::move(*file);
  }

  fs::path dir_;
};

TEST_P(PendingFileTest, NothingShowsUntilTheFileIsNamedAndNothingStaysWhenItIsDropped) {
  {
    PendingFile file = pending("abc");
    ASSERT_TRUE(file.write("def"));
    EXPECT_EQ(file.size(), 6u);
    // The named backing occupies one folder entry while pending, the unnamed one none. The inner
    // scope then destroys the file, so the next count sees what its destructor leaves.
    EXPECT_EQ(entries(dir_), GetParam() == PendingFile::Backing::Named ? 1u : 0u);
  }
  EXPECT_EQ(entries(dir_), 0u) << "a dropped file leaves nothing";

  PendingFile file = pending("content");
  Result<bool> linked = file.link_new(dir_ / "a.txt");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(*linked);
  EXPECT_EQ(*read_file(dir_ / "a.txt"), "content");
  EXPECT_EQ(entries(dir_), 1u) << "no hidden name stays behind";
}

TEST_P(PendingFileTest, LinkNewNeverReplacesAnything) {
  ASSERT_TRUE(write_file_in_place(dir_ / "taken", "old"));
  // The link's target does not exist, so a check that follows links would take this name for free.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  PendingFile file = pending("new");
  for (const char* name : {"taken", "dangling"}) {
    Result<bool> linked = file.link_new(dir_ / name);
    ASSERT_TRUE(linked) << linked.error();
    // A taken name is a successful result holding false, not an error, and the pending file stays
    // usable: the same object is linked under "free" below.
    EXPECT_FALSE(*linked) << name;
  }
  EXPECT_EQ(*read_file(dir_ / "taken"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << "a dangling link is not followed";
  Result<bool> free = file.link_new(dir_ / "free");
  ASSERT_TRUE(free && *free);
  EXPECT_EQ(*read_file(dir_ / "free"), "new");
}

TEST_P(PendingFileTest, ReplaceSwapsTheFileAndNeverWritesThroughALink) {
  ASSERT_TRUE(write_file_in_place(dir_ / "target", "old"));
  ASSERT_TRUE(write_file_in_place(dir_ / "elsewhere", "kept"));
  fs::create_symlink(dir_ / "elsewhere", dir_ / "link");

  PendingFile first = pending("new");
  ASSERT_TRUE(first.replace(dir_ / "target"));
  EXPECT_EQ(*read_file(dir_ / "target"), "new");
  PendingFile second = pending("through");
  ASSERT_TRUE(second.replace(dir_ / "link"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(*read_file(dir_ / "link"), "through");
  EXPECT_EQ(*read_file(dir_ / "elsewhere"), "kept");
  // The three entries are target, elsewhere and link; a fourth would be a leftover temporary name.
  EXPECT_EQ(entries(dir_), 3u);
}

TEST_P(PendingFileTest, TheModeIsTheNamedFilesLessTheUmask) {
  // The umask belongs to the whole process, so it is restored before any assertion can leave the
  // test. It is in force only during create, which is therefore where it must take effect: 0666
  // less 027 gives 0640.
  const mode_t old_mask = ::umask(027);
  Result<PendingFile> file = PendingFile::create(dir_, 0666, GetParam());
  ::umask(old_mask);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->replace(dir_ / "f"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_P(PendingFileTest, NamesAcrossFileSystems) {
  const fs::path other_root = "/dev/shm";
  struct stat here {
  }, there{};
  // The case means something only if the two folders are on different devices, since neither a
  // hard link nor a rename can cross file systems.
  if (::stat(dir_.c_str(), &here) != 0 || ::stat(other_root.c_str(), &there) != 0 || here.st_dev == there.st_dev ||
      ::access(other_root.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second file system to write to";
  std::string pattern = (other_root / "knb-pending-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path other = pattern;

  PendingFile linked = pending("linked");
  Result<bool> named = linked.link_new(other / "a");
  ASSERT_TRUE(named) << named.error();
  EXPECT_TRUE(*named);
  PendingFile replaced = pending(std::string(200000, 'r'));
  ASSERT_TRUE(replaced.replace(other / "b"));
  EXPECT_EQ(*read_file(other / "a"), "linked");
  EXPECT_EQ(read_file(other / "b")->size(), 200000u);
  EXPECT_EQ(entries(other), 2u);
  // Both pending files are still alive here, so an empty folder shows that naming them elsewhere
  // already removed any temporary name, without waiting for their destructors.
  EXPECT_EQ(entries(dir_), 0u);
  fs::remove_all(other);
}

TEST_P(PendingFileTest, AMissingFolderFails) {
  Result<PendingFile> file = PendingFile::create(dir_ / "missing", 0666, GetParam());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "No such file or directory (os error 2)");
}

INSTANTIATE_TEST_SUITE_P(Backings, PendingFileTest,
                         ::testing::Values(PendingFile::Backing::Unnamed, PendingFile::Backing::Named),
                         [](const auto& info) {
                           return info.param == PendingFile::Backing::Unnamed ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace util

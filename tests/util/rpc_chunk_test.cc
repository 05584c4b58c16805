/*
 * Tests reading a slice of an open file into a JSON answer with base64 data, an end flag and the
 * file's total size. Files with a known byte pattern let each answer be compared with the exact
 * slice expected. The reader takes over the descriptor it is given, so the tests also check that
 * it is closed after success and after failure. The length limit is tested on its own and through
 * oversized reads.
 */
#include "util/rpc_chunk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "util/base64.h"

namespace util {
namespace {

namespace fs = std::filesystem;

class RpcChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/knb-chunk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of `size` bytes whose content differs from byte to byte, so that a wrong offset shows.
  std::string make_file(const std::string& name, size_t size) {
    std::string content(size, '\0');
    // Multiplying by 7 alone would repeat every 256 bytes and hide an offset wrong by a multiple
    // of that. The i / 251 term shifts the pattern: byte 0 is 0, but byte 131072 is 10, because
    // 131072 / 251 is 522 and 522 & 0xff is 10.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return content;
  }
  int open_file(const std::string& name) { return ::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC); }

  fs::path dir_;
};

// Holds only until the next open, which may reuse the same descriptor number, so call it right
// after the read.
bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

TEST_F(RpcChunkTest, ReadsOneChunkWithEndAndSize) {
  // 300000 is two default chunks of 131072 plus 37856, which gives the short last chunk below.
  const std::string content = make_file("big", 300000);
  make_file("exact", 131072);
  struct Case {
    const char* file;
    uint64_t offset;
    std::optional<uint64_t> len;
    size_t expect_from, expect_count;
    bool eof;
    uint64_t size;
  };
  const Case cases[] = {
      {"big", 0, std::nullopt, 0, 131072, false, 300000},  // default length
      {"big", 1000, 10, 1000, 10, false, 300000},
      {"big", 262144, std::nullopt, 262144, 37856, true, 300000},  // the short last chunk
      {"big", 0, 0, 0, 0, false, 300000},                          // nothing asked, so not the end
      {"big", 300000, 10, 0, 0, true, 300000},                     // at the end
      {"big", 400000, 10, 0, 0, true, 300000},                     // beyond the end
      {"exact", 0, std::nullopt, 0, 131072, false, 131072},        // a full chunk cannot tell the end
      {"exact", 131072, std::nullopt, 0, 0, true, 131072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " offset " + std::to_string(c.offset));
    int fd = open_file(c.file);
    ASSERT_GE(fd, 0);
    auto chunk = read_rpc_chunk(fd, c.offset, c.len, std::nullopt);
    ASSERT_TRUE(chunk) << chunk.error();
    EXPECT_TRUE(is_closed(fd));
    // Both files follow one formula from byte 0, so the content of "exact" is a prefix of that of
    // "big".
    const std::string& source = std::string(c.file) == "big" ? content : content.substr(0, 131072);
    EXPECT_EQ((*chunk)["data"], util::base64_encode(source.substr(c.expect_from, c.expect_count)));
    EXPECT_EQ((*chunk)["eof"], c.eof);
    EXPECT_EQ((*chunk)["size"], c.size);
    EXPECT_FALSE(chunk->contains("mime"));
    // Exactly data, eof and size, so an unexpected extra member fails too.
    EXPECT_EQ(chunk->size(), 3u);
  }
}

TEST_F(RpcChunkTest, MediaTypeIsAddedOnlyWhenGiven) {
  make_file("icon.png", 5);
  auto chunk = read_rpc_chunk(open_file("icon.png"), 0, std::nullopt, "image/png");
  ASSERT_TRUE(chunk);
  // The pattern's first five bytes are 0, 7, 14, 21 and 28, which encode to AAcOFRw=. They are
  // fewer than the default length, so the end is reported.
  EXPECT_EQ(util::to_compact(*chunk), R"({"data":"AAcOFRw=","eof":true,"mime":"image/png","size":5})");
}

TEST_F(RpcChunkTest, SeekAndReadFailuresAnswerTheErrorAndCloseTheFile) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A pipe cannot seek, so this fails before anything is read. The reader closes the read end,
  // leaving only the write end for the test to close.
  auto seek_failed = read_rpc_chunk(pipe_fds[0], 0, 10, std::nullopt);
  ASSERT_FALSE(seek_failed);
  EXPECT_EQ(seek_failed.error(), "Illegal seek (os error 29)");
  EXPECT_TRUE(is_closed(pipe_fds[0]));
  ::close(pipe_fds[1]);

  // A directory can be opened and positioned at 0 but not read, which reaches the failure after
  // the seek.
  int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto read_failed = read_rpc_chunk(dir_fd, 0, 10, std::nullopt);
  ASSERT_FALSE(read_failed);
  EXPECT_EQ(read_failed.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(is_closed(dir_fd));

  make_file("f", 3);
  // 2^63 is one more than the largest signed 64-bit file offset.
  auto too_far = read_rpc_chunk(open_file("f"), uint64_t{1} << 63, 10, std::nullopt);
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error(), "Invalid argument (os error 22)");
}

TEST(ClampRpcChunkLenTest, KeepsSmallLengthsAndDefaults) {
  EXPECT_EQ(clamp_rpc_chunk_len(std::nullopt), 131072u);
  // Zero is a real request for no bytes and must not fall back to the default.
  EXPECT_EQ(clamp_rpc_chunk_len(0), 0u);
  EXPECT_EQ(clamp_rpc_chunk_len(131072), 131072u);
}

// The clamp line is once per process, so this runs in a child process of its own, whose stderr
// goes to a file that the child then checks.
TEST_F(RpcChunkTest, OversizedLengthIsClampedAndReportedOnce) {
  make_file("big", 300000);
  const fs::path err_file = dir_ / "stderr";
  // Base64 turns each started group of 3 bytes into 4 characters, so 131072 bytes give 43691
  // groups and 174764 characters. The whole stderr text is compared, so a second line for the
  // 600000 request would fail the child, which reports its verdict through its exit code.
  EXPECT_EXIT(
      {
        int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err_fd, STDERR_FILENO);
        auto first = read_rpc_chunk(open_file("big"), 0, 500000, std::nullopt);
        auto second = read_rpc_chunk(open_file("big"), 0, 600000, std::nullopt);
        std::ifstream in(err_file);
        std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool sizes_ok = first && second && (*first)["data"].get<std::string>().size() == 174764 &&
                        (*second)["data"].get<std::string>().size() == 174764;
        bool line_ok = err ==
                       "[chan] rpc chunk len clamped to 131072 (requested 500000; single data-channel "
                       "message limit is 262144)\n";
        std::_Exit(sizes_ok && line_ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace util

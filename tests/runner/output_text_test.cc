/*
 * Checks that child output gathered by an OutputCollector reads the same whether it stays in
 * memory or goes to a spool file. A test feeds bytes in chunks through collect(), with a memory
 * limit that decides where the decoded text ends up, and compares text, size, tails, excerpts and
 * JSON with what plain string helpers or the JSON library make of the whole text. The fixture
 * gives each test a temporary home with a spool folder. Two failure cases take the spool away,
 * before it opens and halfway through.
 */
#include "runner/output_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner/fixture.h"
#include "runner/result_json.h"
#include "runner/runner.h"
#include "util/json.h"
#include "util/text.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

// Byte strings whose decoding has edges: characters of every length, ill-formed lead, trail and
// truncated sequences, surrogates and overlong forms, and JSON escapes.
const std::vector<std::string> kSamples = {
    "plain ascii\n",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",
    "a\xFF"
    "b\xC0\xAF"
    "c\xED\xA0\x80"
    "d",
    "\xE2\x82"
    "x\xF0\x9F\x98"
    "y\x80\x80\x80\x80z",
    "cut at the end \xF0\x9F\x98",
    "\"quoted\" back\\slash \t tab \x01 \x1F del\x7F",
    "\xC3",
};

// A collector that spools everything past `limit` bytes, in the "spool" folder of the home.
OutputCollector collector(const test_support::TempHome& home, size_t limit) {
  return OutputCollector((home.root() / "spool").string(), limit);
}

// `bytes` fed in chunks of `size`, then finished.
OutputText collect(OutputCollector collector, std::string_view bytes, size_t size) {
  // The collector comes by value, so a call uses up its own. substr shortens the last chunk to
  // what is left: 10 bytes in chunks of 4 arrive as 4, 4 and 2.
  for (size_t at = 0; at < bytes.size(); at += size) collector.append(bytes.substr(at, size));
  return collector.finish();
}

class OutputTextTest : public ::testing::Test {
 protected:
  OutputTextTest() { fs::create_directories(home.root() / "spool"); }
  test_support::TempHome home;
};

TEST_F(OutputTextTest, DecodingChunkByChunkEqualsDecodingAtOnceInMemoryAndSpooled) {
  for (const std::string& sample : kSamples) {
    const std::string whole = sample + sample + sample;
    const std::string expected = decode_child_output(whole);
    // One MiB holds any of these texts, zero spools them from the first byte, and five lets the
    // text outgrow memory between two chunks.
    for (size_t limit : {size_t{1} << 20, size_t{0}, size_t{5}}) {
      // Size 1 divides every multi-byte character; sizes up to 6 exceed the longest UTF-8 sequence
      // of four bytes, so chunks also hold whole characters next to parts of them.
      for (size_t size = 1; size <= 6; ++size) {
        OutputText text = collect(collector(home, limit), whole, size);
        // The limit counts decoded bytes and may be reached but not passed: a stray \xFF is one
        // byte coming in and three once replaced by U+FFFD.
        EXPECT_EQ(text.spooled(), expected.size() > limit) << limit;
        EXPECT_EQ(text.size(), expected.size());
        EXPECT_EQ(text.str(), expected) << "chunks of " << size << ", memory limit " << limit;
        EXPECT_EQ(text.back(), expected.back());
      }
    }
  }
}

TEST_F(OutputTextTest, ASpooledTextReadsLikeTheSameTextInMemory) {
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += kSamples[i % kSamples.size()];
  const OutputText spooled = collect(collector(home, 1000), bytes, 8192);
  const OutputText held = collect(collector(home, SIZE_MAX), bytes, 8192);
  // Without these two checks the comparisons below could pass with both texts stored the same way.
  ASSERT_TRUE(spooled.spooled());
  ASSERT_FALSE(held.spooled());
  EXPECT_EQ(spooled, held);
  EXPECT_EQ(spooled.json_size(), util::to_compact(util::Json(held.str())).size());
  EXPECT_EQ(held.json_size(), spooled.json_size());
  for (size_t n : {0u, 1u, 3u, 100000u, 1u << 30}) EXPECT_EQ(spooled.last_bytes(n), held.last_bytes(n)) << n;

  // Every piece ends at a character boundary, so each one is well-formed on its own.
  std::string joined;
  size_t pieces = 0;
  EXPECT_TRUE(spooled.read_pieces([&](std::string_view piece) {
    EXPECT_TRUE(util::is_valid_utf8(piece));
    joined.append(piece);
    ++pieces;
    return true;
  }));
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(joined, held.str());
}

TEST_F(OutputTextTest, TheSpoolLeavesNoFileBehind) {
  {
    OutputText text = collect(collector(home, 10), std::string(100000, 'x'), 8192);
    ASSERT_TRUE(text.spooled());
    EXPECT_TRUE(fs::is_empty(home.root() / "spool")) << "the spool file has no name";
    // Both the original and the copy end at the closing brace, so the last check sees the folder
    // after both holders are gone.
    OutputText copy = text;
    EXPECT_EQ(copy.str(), std::string(100000, 'x'));
  }
  EXPECT_TRUE(fs::is_empty(home.root() / "spool"));
}

TEST_F(OutputTextTest, WithoutASpoolTheTextStaysInMemory) {
  const std::string bytes(50000, 'y');
  {
    // Neither the given folder nor the temporary folder can take a file.
    struct TmpDir {
      std::optional<std::string> saved;
      explicit TmpDir(const fs::path& path) {
        if (const char* value = std::getenv("TMPDIR")) saved = value;
        ::setenv("TMPDIR", path.c_str(), 1);
      }
      ~TmpDir() { saved ? (void)::setenv("TMPDIR", saved->c_str(), 1) : (void)::unsetenv("TMPDIR"); }
    } missing_tmp(home.root() / "missing-tmp");
    ::testing::internal::CaptureStderr();
    // Neither folder is created, so the spool cannot open once the text passes 10 bytes, and the
    // collector has to carry on in memory.
    OutputText text = collect(OutputCollector((home.root() / "missing").string(), 10), bytes, 8192);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(text.spooled());
    EXPECT_EQ(text.str(), bytes);
    EXPECT_THAT(log, ::testing::HasSubstr("[runner] output spool failed: "));
  }
  {
    // The spool fills up part of the way (as a full disk would): what it holds comes back.
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    struct rlimit small = before;
    // Lowers the soft limit alone, because a process without privileges could not raise the hard
    // one again. The text below is about 45,000 bytes, so writing fails with part of it in the
    // file.
    small.rlim_cur = 20000;
    // Writing past the limit raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, the write fails with EFBIG, the "File too large" of the log.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::testing::internal::CaptureStderr();
    std::string mixed;
    for (int i = 0; i < 3000; ++i) mixed += kSamples[i % kSamples.size()];
    OutputText text = collect(collector(home, 10), mixed, 8192);
    std::string log = ::testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(text.spooled());
    EXPECT_EQ(text.str(), decode_child_output(mixed));
    EXPECT_THAT(log, ::testing::HasSubstr("[runner] output spool failed: File too large"));
  }
}

TEST_F(OutputTextTest, TailsAndExcerptsOfASpooledTextMatchThoseOfTheText) {
  struct Case {
    std::string what, text;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += e_acute;
  const std::vector<Case> cases = {
      {"blanks around words", "  \n\t\xE3\x80\x80 first words" + std::string(900, ' ') + "last \n  "},
      {"only blanks", std::string(2000, ' ') + "\xE3\x80\x80\n"},
      {"two-byte characters", "\n" + wide + wide},
      {"short", " ab "},
      {"words after many blanks", "x" + std::string(3000, ' ') + "y"},
  };
  for (const Case& c : cases) {
    // Two bytes of memory make even the four bytes of " ab " spool. Chunks of 7 split the
    // three-byte blank after the 2000 spaces, which starts at offset 2000, five bytes into a
    // chunk.
    const OutputText spooled = collect(collector(home, 2), c.text, 7);
    ASSERT_TRUE(spooled.spooled()) << c.what;
    // In the two-byte case, 1201 bytes long, 601 bytes from the end is offset 600, the second byte
    // of a character. 5000 exceeds the length of all the texts.
    for (size_t n : {0u, 1u, 5u, 200u, 601u, 5000u})
      EXPECT_EQ(cap_output_tail(spooled, n), cap_log_tail_n(c.text, n)) << c.what << " " << n;
    for (size_t n : {1u, 7u, 200u})
      EXPECT_EQ(trimmed_excerpt(spooled, n), std::string(util::first_code_points(util::trim(c.text), n)))
          << c.what << " " << n;
    EXPECT_EQ(is_blank_output(spooled), util::is_blank(c.text)) << c.what;
  }
}

// A result whose outputs are spooled when `limit` is small, for comparing with the same result
// held in memory.
RunResult result_with(const test_support::TempHome& home, const std::string& out, const std::string& err,
                      size_t limit) {
  RunResult result;
  result.run_id = "run-1";
  result.button_id = "b\xC3\xA9";
  result.exit_code = 3;
  result.stdout_text = collect(collector(home, limit), out, 8192);
  result.stderr_text = collect(collector(home, limit), err, 8192);
  result.duration_ms = 1234;
  result.invoked_by = "web \"desk\"";
  return result;
}

TEST_F(OutputTextTest, TheResultJsonIsWhatTheJsonLibraryWritesHoweverItIsRead) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += kSamples[i % kSamples.size()];
  std::vector<RunResult> results;
  // With 16 bytes the big text is spooled while "oops\n" stays in memory, so one result mixes both
  // kinds.
  for (size_t limit : {SIZE_MAX, size_t{16}}) {
    results.push_back(result_with(home, big, "oops\n", limit));
    results.push_back(result_with(home, "", big, limit));
    RunResult full = result_with(home, "\x01\x02 \"x\"", big, limit);
    full.exit_code = std::nullopt;
    full.timed_out = true;
    full.artifact = artifact::Artifact{"/tmp/a b.txt", "a b.txt", 12, "2026-01-02T03:04:05Z"};
    full.output_truncated = true;
    full.output_size = 99;
    results.push_back(std::move(full));
  }
  for (const RunResult& result : results) {
    const bool spooled = result.stdout_text.spooled() || result.stderr_text.spooled();
    const std::string sorted = util::to_compact(result.to_json());
    const std::string declared = util::to_compact(result.to_ordered_json());
    EXPECT_EQ(result.to_json_text(), declared);
    for (auto [order, expected] :
         {std::pair{util::KeyOrder::kSorted, &sorted}, {util::KeyOrder::kDeclared, &declared}}) {
      EXPECT_EQ(RunResultJson(result, order).streamed(), spooled);
      EXPECT_EQ(RunResultJson(result, order).size(), expected->size());
      EXPECT_EQ(RunResultJson(result, order).text(), *expected);
      for (size_t buffer_size : {1u, 7u, 65536u}) {
        RunResultJson json(result, order);
        std::string read;
        std::vector<char> buffer(buffer_size);
        for (;;) {
          util::Result<size_t> n = json.read(buffer);
          ASSERT_TRUE(n);
          if (*n == 0) break;
          read.append(buffer.data(), *n);
          if (buffer_size == 1 && read.size() > 3000) break;  // byte by byte, the start suffices
        }
        // Comparing with a prefix serves the read that stopped early; for the other sizes the
        // length check below makes it the whole text.
        EXPECT_EQ(read, expected->substr(0, read.size())) << buffer_size;
        if (buffer_size != 1) {
          EXPECT_EQ(read.size(), expected->size());
        }
      }
    }
  }
}

}  // namespace
}  // namespace runner

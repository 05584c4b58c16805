// The streaming multipart reader, over bodies handed out in chunks of every size.
#include "api/multipart.h"

#include <gtest/gtest.h>

#include "api/router.h"
#include "api/test_helpers.h"

namespace api {
namespace {

using api_test::MemoryBody;
using api_test::run_sync;

struct ReadPart {
  PartHead head;
  std::string bytes;
};

// Everything the reader gives for a body: its parts, and how it ended ("end", or the error of
// next_part, or "chunk: {error}" for a part that could not be read).
struct ReadBody {
  // A part whose data failed half way is in here too, with the bytes that came before the error.
  std::vector<ReadPart> parts;
  std::string ending;
};

// Drives the reader in the order it needs: next_part for a head, then next_chunk until it gives an
// empty chunk, then next_part again. body is held by reference and must outlive the run; boundary
// is a copy in the coroutine's own frame.
asio::awaitable<ReadBody> read_all(BodySource& body, std::string boundary) {
  MultipartReader reader(body, boundary);
  ReadBody result;
  for (;;) {
    util::Result<std::optional<PartHead>> head = co_await reader.next_part();
    if (!head) {
      result.ending = head.error();
      co_return result;
    }
    // Success with an empty optional is the closing boundary, as opposed to an error.
    if (!*head) {
      result.ending = "end";
      co_return result;
    }
    ReadPart part{**head, ""};
    for (;;) {
      util::Result<std::string_view> chunk = co_await reader.next_chunk();
      if (!chunk) {
        result.parts.push_back(std::move(part));
        result.ending = "chunk: " + chunk.error();
        co_return result;
      }
      // An empty chunk ends the part, so a part of zero bytes leaves the loop at the first one.
      if (chunk->empty()) break;
      part.bytes.append(*chunk);
    }
    result.parts.push_back(std::move(part));
  }
}

ReadBody read_in_chunks(const std::string& body, size_t chunk, const std::string& boundary = "XyZ") {
  MemoryBody source(body, std::nullopt, chunk);
  return run_sync(read_all(source, boundary));
}

// The CR LF after bytes belongs to the delimiter that follows, not to the data. The caller adds
// the closing line itself.
std::string part(const std::string& disposition, const std::string& bytes, const std::string& boundary = "XyZ") {
  return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + bytes + "\r\n";
}

TEST(MultipartReaderTest, PartsComeWholeWhateverTheReadSizes) {
  // Bytes that resemble the delimiter must come through: a lone CR LF, "--" and a boundary that
  // is not preceded by CR LF, and a delimiter prefix at the end of the data.
  const std::string tricky = "a\r\n--XyY\r\n-XyZ --XyZ\n--XyZ\r\r\n--Xy";
  // The first part's data ends in CR LF and --Xy, directly before the real CR LF and --XyZ. The
  // reader must hold back those bytes until the next one shows they are data, then still find the
  // delimiter. The third part is written out because part() would add a Content-Disposition.
  const std::string body = "preamble to skip\r\n" + part(R"(form-data; name="one"; filename="a.bin")", tricky) +
                           part(R"(form-data; name="two")", "") +
                           "--XyZ\r\nContent-Type: text/plain\r\n\r\nthird\r\n--XyZ--\r\nepilogue";
  // A size of 1 splits each delimiter at each position; 1 << 20 hands over the whole body at once.
  for (size_t chunk : {1u, 2u, 3u, 7u, 64u, 1000u, 1u << 20}) {
    ReadBody read = read_in_chunks(body, chunk);
    ASSERT_EQ(read.ending, "end") << chunk;
    ASSERT_EQ(read.parts.size(), 3u) << chunk;
    EXPECT_EQ(read.parts[0].head.name, "one");
    EXPECT_EQ(read.parts[0].head.file_name, "a.bin");
    EXPECT_EQ(read.parts[0].bytes, tricky) << chunk;
    EXPECT_EQ(read.parts[1].head.name, "two");
    EXPECT_EQ(read.parts[1].head.file_name, std::nullopt);
    EXPECT_EQ(read.parts[1].bytes, "");
    EXPECT_EQ(read.parts[2].head.content_type, "text/plain");
    EXPECT_EQ(read.parts[2].bytes, "third");
  }
}

TEST(MultipartReaderTest, LargePartsStreamThrough) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The values repeat every 251 bytes. A lost or swapped 65536-byte read would shift the pattern
  // by 25 (65536 mod 251), so it can't go unnoticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  ReadBody read = read_in_chunks(part("form-data; name=f", big) + "--XyZ--", 65536);
  ASSERT_EQ(read.ending, "end");
  ASSERT_EQ(read.parts.size(), 1u);
  EXPECT_TRUE(read.parts[0].bytes == big);
}

TEST(MultipartReaderTest, BoundaryLinesAndHeads) {
  struct Case {
    const char* what;
    std::string body;
    // Counts a part once its head was returned, even when its data then fails: the body cut off
    // after partial gives 1, the one cut off in the head gives 0.
    size_t parts;
    std::string ending;
  };
  const Case cases[] = {
      {"no parts", "--XyZ--\r\n", 0, "end"},
      {"an empty body", "", 0, "no boundary in the body"},
      {"no boundary at all", "just text\r\n", 0, "no boundary in the body"},
      {"another boundary", part("form-data; name=a", "x", "Other") + "--Other--", 0, "no boundary in the body"},
      {"blanks end a boundary line", "--XyZ \t\r\n\r\nx\r\n--XyZ--", 1, "end"},
      {"a part without headers", "--XyZ\r\n\r\nx\r\n--XyZ--", 1, "end"},
      {"junk after a boundary", "--XyZjunk\r\n\r\nx\r\n--XyZ--", 0, "malformed boundary line"},
      {"a head line without a colon", "--XyZ\r\nnot a header\r\n\r\nx\r\n--XyZ--", 0, "malformed part head"},
      {"the body ends in a head", "--XyZ\r\nContent-Type: a", 0, "the body ended inside a part head"},
      {"the body ends after a boundary", "--XyZ", 0, "the body ended after a boundary"},
      {"the body ends inside a part", "--XyZ\r\n\r\npartial", 1, "chunk: the body ended inside a part"},
      {"no closing boundary", part("form-data; name=a", "x"), 1, "chunk: the body ended inside a part"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {1u, 1000u}) {
      ReadBody read = read_in_chunks(c.body, chunk);
      EXPECT_EQ(read.parts.size(), c.parts) << c.what;
      EXPECT_EQ(read.ending, c.ending) << c.what;
    }
  }
}

TEST(MultipartReaderTest, AHeadOverItsLimitFails) {
  const std::string body = "--XyZ\r\nX-Long: " + std::string(20000, 'h') + "\r\n\r\nx\r\n--XyZ--";
  EXPECT_EQ(read_in_chunks(body, 4096).ending, "part head too large");
}

TEST(MultipartReaderTest, ABodyOverItsLimitFailsThePartBeingRead) {
  const std::string body = part("form-data; name=f", std::string(5000, 'x')) + "--XyZ--";
  MemoryBody source(body, std::nullopt, 512);
  // The limit counts the whole body, head included. The head fits and the 5000 bytes of data
  // don't, so the error surfaces from next_chunk with the part already begun.
  LimitedBody limited(source, 3000);
  ReadBody read = run_sync(read_all(limited, "XyZ"));
  ASSERT_EQ(read.parts.size(), 1u);
  EXPECT_EQ(read.ending, "chunk: length limit exceeded");
  EXPECT_LE(read.parts[0].bytes.size(), 3000u);
}

TEST(MultipartReaderTest, NextPartSkipsWhatIsLeftOfAPart) {
  const std::string body =
      part("form-data; name=a", std::string(100000, 'a')) + part("form-data; name=b", "bee") + "--XyZ--";
  MemoryBody source(body, std::nullopt, 333);
  // The closure is a temporary that lives to the end of the full expression, so its reference to
  // source stays valid while run_sync drives the coroutine. No next_chunk is called: next_part
  // itself must read past the 100000 bytes of the first part.
  auto names = run_sync([&]() -> asio::awaitable<std::vector<std::string>> {
    MultipartReader reader(source, "XyZ");
    std::vector<std::string> seen;
    for (;;) {
      util::Result<std::optional<PartHead>> head = co_await reader.next_part();
      if (!head || !*head) co_return seen;
      seen.push_back((*head)->name);
    }
  }());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(PartHeadTest, DispositionParameters) {
  struct Case {
    const char* lines;
    std::string name;
    std::optional<std::string> file_name;
  };
  // Backslashes in a quoted file name are data, not escapes, and a semicolon inside quotes doesn't
  // end the value. Parameter names match in any case. An empty filename stays apart from a missing
  // one, and a head without a disposition is still a valid head.
  const Case cases[] = {
      {R"(Content-Disposition: form-data; name="file"; filename="logo.png")", "file", "logo.png"},
      {R"(content-disposition: form-data; filename="C:\Users\me\logo.png"; name=f)", "f", R"(C:\Users\me\logo.png)"},
      {R"(Content-Disposition: form-data; name="a;b"; filename="x y.txt")", "a;b", "x y.txt"},
      {R"(Content-Disposition: form-data; name=""; filename="")", "", ""},
      {R"(Content-Disposition: form-data; NAME="up"; FileName="ü.txt")", "up", "\xC3\xBC.txt"},
      {"Content-Disposition: form-data", "", std::nullopt},
      {"X-Other: 1", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<PartHead> head = parse_part_head(c.lines);
    ASSERT_TRUE(head) << c.lines;
    EXPECT_EQ(head->name, c.name) << c.lines;
    EXPECT_EQ(head->file_name, c.file_name) << c.lines;
  }
  // A line needs a colon with a name before it, else the whole head is refused; the empty head
  // above is accepted.
  EXPECT_FALSE(parse_part_head("no colon here"));
  EXPECT_FALSE(parse_part_head(": no name"));
}

}  // namespace
}  // namespace api

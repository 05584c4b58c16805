// api::MultipartReader: the parts of a multipart/form-data body, read as the body arrives. It
// holds one read's worth of the body (and one part's head) at a time, never a whole part, so an
// upload's size is bounded by its route's body limit, not by memory.
//
//   MultipartReader reader(*request.body_stream, boundary);
//   for (;;) {
//     util::Result<std::optional<PartHead>> head = co_await reader.next_part();
//     if (!head || !*head) break;  // malformed there, or no more parts
//     for (;;) {
//       util::Result<std::string_view> chunk = co_await reader.next_chunk();
//       if (!chunk) return failure(chunk.error());
//       if (chunk->empty()) break;  // the part is complete
//       consume(*chunk);
//     }
//   }
//
// The body: what comes before the first boundary is skipped; each part opens with a line
// "--{boundary}" (blanks and tabs may end it), then its head (header lines and an empty line),
// then its bytes up to CRLF "--{boundary}"; "--{boundary}--" closes the body, and whatever
// follows is read and dropped. next_part skips what is left of the current part.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "util/pending_file.h"
#include "util/result.h"

namespace api {

// The reply text of the upload routes when a part cannot be read.
inline constexpr std::string_view kMultipartParseError = "Error parsing `multipart/form-data` request";

// What a part's head says of it (Content-Disposition's `name` and `filename`, Content-Type).
struct PartHead {
  std::string name;                      // empty when not given
  std::optional<std::string> file_name;  // as given, quotes removed, nothing else decoded
  std::optional<std::string> content_type;
};

class MultipartReader {
 public:
  // `boundary` as the Content-Type gave it (extract.h: multipart_boundary).
  MultipartReader(BodySource& body, std::string_view boundary);

  // The next part's head; none when the body has closed its parts. Fails when the body is
  // malformed there, ends, or cannot be read (its read error).
  asio::awaitable<util::Result<std::optional<PartHead>>> next_part();

  // The next bytes of the current part, valid until the next call; empty once the part is
  // complete. Fails when the body ends or cannot be read before the part's closing boundary.
  asio::awaitable<util::Result<std::string_view>> next_chunk();

 private:
  enum class State { Preamble, Data, AfterBoundary, Done, Failed };

  // Reads more of the body behind the bytes kept; false once the body has ended.
  asio::awaitable<util::Result<bool>> fill();
  std::string_view kept() const { return {buffer_.data() + begin_, end_ - begin_}; }
  // Fails the reader for good with `error`.
  util::Error fail(std::string error);
  asio::awaitable<util::Result<std::optional<PartHead>>> read_head();

  BodySource& body_;
  std::string delimiter_;  // CRLF "--" boundary
  std::vector<char> buffer_;
  size_t begin_ = 0;  // the bytes kept are [begin_, end_)
  size_t end_ = 0;
  State state_ = State::Preamble;
  std::string error_;  // Failed: why
};

// Reads the current part of `reader` to its end into `file`, a pending file or the reason it
// could not be made. None when the part could not be read (the reader's failure); otherwise
// `file` with the part's bytes, or the first failure to make or write it, found once the whole
// part has been read.
asio::awaitable<std::optional<util::Result<util::PendingFile>>> receive_part(MultipartReader& reader,
                                                                             util::Result<util::PendingFile> file);

// The head of a part from its header lines (without the empty line that ends them); none when
// a line is not a header.
std::optional<PartHead> parse_part_head(std::string_view lines);

}  // namespace api

/*
 * Splits a multipart body into parts while it arrives, holding only a bounded window of it in
 * `buffer_`. next_part moves to the next part and returns its head, next_chunk hands out that
 * part's data until it returns an empty view, and receive_part uses it to write one part to a
 * file. `state_` goes from Preamble to AfterBoundary, then alternates between Data and
 * AfterBoundary until Done; a failure is kept and returned again by later calls. Chunks are views
 * into the buffer, so each must be used before the reader is called again.
 */
#include "api/multipart.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace api {
namespace {

constexpr size_t kReadSize = 512 * 1024;
constexpr size_t kHeadLimit = 16 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Where `needle` first occurs in `haystack`, or npos.
size_t find_bytes(std::string_view haystack, std::string_view needle) {
  const void* hit = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - haystack.data()) : std::string_view::npos;
}

// `name` and `filename` of a Content-Disposition value ("form-data; name="f"; filename="a.png"").
// A quoted value runs to the next quote: browsers send file names without backslash escapes, so
// a Windows path keeps its backslashes.
void read_disposition(std::string_view value, PartHead& head) {
  size_t semicolon = value.find(';');
  // What precedes the first semicolon, such as "form-data", is skipped unchecked; without a
  // semicolon there are no parameters.
  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
  bool have_name = false;
  while (!rest.empty()) {
    rest = trim_blanks(rest);
    const size_t stop = rest.find_first_of("=;");
    const std::string key = util::ascii_lower(trim_blanks(rest.substr(0, stop)));
    // A parameter without "=" is passed over.
    if (stop == std::string_view::npos || rest[stop] == ';') {
      rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop + 1);
      continue;
    }
    rest = trim_blanks(rest.substr(stop + 1));
    std::string_view text;
    if (rest.starts_with('"')) {
      const size_t close = rest.find('"', 1);
      // `close` counts from the opening quote: in "f" with its quotes it is 2, which leaves one
      // character. Without a closing quote the text runs to the end of the value.
      text = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
      // The search starts after the closing quote, so a semicolon inside a quoted file name does
      // not end it.
      const size_t next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    } else {
      const size_t next = rest.find(';');
      text = trim_blanks(rest.substr(0, next));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    // The first occurrence wins. The flag lets an empty name count as given, and filename=""
    // likewise yields a file name that is present but empty.
    if (key == "name" && !have_name) {
      head.name = std::string(text);
      have_name = true;
    } else if (key == "filename" && !head.file_name) {
      head.file_name = std::string(text);
    }
  }
}

}  // namespace

// `lines` comes without the blank line that ends the head. Headers other than the two used are
// ignored, yet each line must have a colon after at least one character, or the whole head is
// rejected.
std::optional<PartHead> parse_part_head(std::string_view lines) {
  PartHead head;
  while (!lines.empty()) {
    const size_t end = lines.find(kLineEnd);
    const std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + kLineEnd.size());
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string name = util::ascii_lower(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (name == "content-disposition") {
      read_disposition(value, head);
    } else if (name == "content-type") {
      head.content_type = std::string(value);
    }
  }
  return head;
}

// The line end belongs to the delimiter, so the one before a boundary is not taken for part data.
// For the boundary "X" the delimiter is five bytes long.
MultipartReader::MultipartReader(BodySource& body, std::string_view boundary)
    : body_(body), delimiter_("\r\n--" + std::string(boundary)) {
  // Callers of fill leave at most a head's limit or a delimiter less one byte unread, so a full
  // read always fits. Without room, a read of zero bytes would pass for the end of the body.
  buffer_.resize(kReadSize + kHeadLimit + delimiter_.size());
  // The body is read as if a line end came before it, so that a first boundary at its very
  // start is found like every later one.
  std::copy(kLineEnd.begin(), kLineEnd.end(), buffer_.begin());
  end_ = kLineEnd.size();
}

util::Error MultipartReader::fail(std::string error) {
  state_ = State::Failed;
  error_ = error;
  return util::Error{std::move(error)};
}

// Moves the unread bytes to the front and reads more behind them, which invalidates earlier views.
// False means the body has ended.
asio::awaitable<util::Result<bool>> MultipartReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const size_t room = std::min(buffer_.size() - end_, kReadSize);
  util::Result<size_t> n = co_await body_.read_some(std::span<char>(buffer_.data() + end_, room));
  if (!n) co_return util::Error{n.error()};
  end_ += *n;
  co_return *n > 0;
}

asio::awaitable<util::Result<std::string_view>> MultipartReader::next_chunk() {
  if (state_ == State::Failed) co_return util::Error{error_};
  if (state_ != State::Data) co_return std::string_view();
  const size_t hold = delimiter_.size() - 1;  // bytes that may be the start of a delimiter
  for (;;) {
    const std::string_view data = kept();
    const size_t at = find_bytes(data, delimiter_);
    // A delimiter at the front ends the part. One found further on stays in the buffer after the
    // data before it is handed out, and the next call meets it here; that way an empty view always
    // means there is no more data.
    if (at == 0) {
      begin_ += delimiter_.size();
      state_ = State::AfterBoundary;
      co_return std::string_view();
    }
    if (at != std::string_view::npos) {
      begin_ += at;
      co_return data.substr(0, at);
    }
    if (data.size() > hold) {
      // The last bytes are held back because a delimiter may be split between two reads. With a
      // five-byte delimiter, ten bytes without a match give six and keep four.
      const size_t give = data.size() - hold;
      begin_ += give;
      co_return data.substr(0, give);
    }
    util::Result<bool> more = co_await fill();
    if (!more) co_return fail(more.error());
    if (!*more) co_return fail("the body ended inside a part");
  }
}

asio::awaitable<util::Result<std::optional<PartHead>>> MultipartReader::next_part() {
  if (state_ == State::Failed) co_return util::Error{error_};
  if (state_ == State::Done) co_return std::nullopt;

  // Data the caller left unread is dropped first, so a part may be skipped by calling next_part
  // again.
  while (state_ == State::Data) {
    util::Result<std::string_view> rest = co_await next_chunk();
    if (!rest) co_return util::Error{rest.error()};
    if (rest->empty()) break;
  }

  while (state_ == State::Preamble) {
    const std::string_view data = kept();
    const size_t at = find_bytes(data, delimiter_);
    if (at != std::string_view::npos) {
      begin_ += at + delimiter_.size();
      state_ = State::AfterBoundary;
      break;
    }
    // Text before the first boundary is dropped, except for a tail that may begin a delimiter: of
    // ten bytes, four stay when the delimiter has five.
    begin_ += data.size() - std::min(data.size(), delimiter_.size() - 1);
    util::Result<bool> more = co_await fill();
    if (!more) co_return fail(more.error());
    if (!*more) co_return fail("no boundary in the body");
  }

  // After a boundary: "--" closes the body; otherwise blanks, tabs and a line end open a part.
  for (;;) {
    std::string_view data = kept();
    while (!data.empty() && (data.front() == ' ' || data.front() == '\t') && !data.starts_with("--")) {
      ++begin_;
      data.remove_prefix(1);
    }
    // Two bytes are needed to tell the closing "--" from a line end; with fewer, more is read.
    if (data.size() >= 2) {
      if (data.starts_with("--")) {
        state_ = State::Done;
        for (;;) {  // the epilogue is read and dropped, so that the connection can go on
          begin_ = end_;
          util::Result<bool> more = co_await fill();
          // A read error here is ignored, since the closing boundary has already been seen and the
          // parts are complete.
          if (!more || !*more) break;
        }
        co_return std::nullopt;
      }
      // This also rejects a line that merely begins with the boundary, such as "--Xyz" for the
      // boundary "X".
      if (!data.starts_with(kLineEnd)) co_return fail("malformed boundary line");
      begin_ += kLineEnd.size();
      co_return co_await read_head();
    }
    util::Result<bool> more = co_await fill();
    if (!more) co_return fail(more.error());
    if (!*more) co_return fail("the body ended after a boundary");
  }
}

asio::awaitable<util::Result<std::optional<PartHead>>> MultipartReader::read_head() {
  for (;;) {
    const std::string_view data = kept();
    // Checked before the search for a blank line, which would otherwise run on into the part's
    // data.
    if (data.starts_with(kLineEnd)) {  // a part without headers
      begin_ += kLineEnd.size();
      state_ = State::Data;
      co_return PartHead{};
    }
    const size_t at = find_bytes(data, "\r\n\r\n");
    // Until the end of the head is found, everything buffered counts against the limit, so an
    // endless head fails instead of filling the buffer.
    if ((at == std::string_view::npos ? data.size() : at) > kHeadLimit) co_return fail("part head too large");
    if (at != std::string_view::npos) {
      std::optional<PartHead> head = parse_part_head(data.substr(0, at));
      if (!head) co_return fail("malformed part head");
      begin_ += at + 4;
      state_ = State::Data;
      co_return head;
    }
    util::Result<bool> more = co_await fill();
    if (!more) co_return fail(more.error());
    if (!*more) co_return fail("the body ended inside a part head");
  }
}

// An empty optional means the body could not be read on; a result inside it tells how the file
// fared. `file` may already hold an error, in which case the part is still consumed.
asio::awaitable<std::optional<util::Result<util::PendingFile>>> receive_part(MultipartReader& reader,
                                                                             util::Result<util::PendingFile> file) {
  std::optional<util::Error> write_error;
  if (!file) write_error = util::Error{file.error()};
  for (;;) {
    util::Result<std::string_view> chunk = co_await reader.next_chunk();
    if (!chunk) co_return std::nullopt;
    if (chunk->empty()) break;
    // Reading on to the end leaves the reader at the next boundary, so the parts that follow can
    // still be read after a failed write.
    if (write_error) continue;  // the rest of the part is read and dropped
    if (util::Status written = file->write(*chunk); !written) write_error = util::Error{written.error()};
  }
  if (write_error) co_return util::Result<util::PendingFile>(std::move(*write_error));
  co_return std::move(file);
}

}  // namespace api

// The multipart/form-data reader on any request. The input's first byte picks how many bytes each
// read of the body hands over, its first line (after that byte) is the Content-Type header and
// the rest is the body. Whatever the reads' sizes, the reader must find the same parts with the
// same bytes and end the same way as when the whole body comes in one read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/extract.h"
#include "api/multipart.h"
#include "api/test_helpers.h"
#include "fuzz_check.h"

namespace {

namespace asio = boost::asio;

// The parts as one text: each head and its bytes, then how the body ended.
asio::awaitable<std::string> read_all(api::MultipartReader& reader, size_t body_size) {
  std::string seen;
  for (size_t parts = 0;; ++parts) {
    fuzz::require(parts <= body_size, "every part takes some of the body");
    util::Result<std::optional<api::PartHead>> head = co_await reader.next_part();
    if (!head) co_return seen + "failed: " + head.error();
    if (!*head) co_return seen + "done";
    const api::PartHead& part = **head;
    seen += "part name=[" + part.name + "] file=[" + part.file_name.value_or("(none)") + "] type=[" +
            part.content_type.value_or("(none)") + "]\n";
    // Only some parts are read: next_part must skip the rest of the others.
    if (parts % 3 == 2) continue;
    for (;;) {
      util::Result<std::string_view> chunk = co_await reader.next_chunk();
      if (!chunk) co_return seen + "failed inside: " + chunk.error();
      if (chunk->empty()) break;
      seen += *chunk;
    }
    seen += "\n";
  }
}

std::string parts_of(const std::string& body, std::string_view boundary, size_t read_size) {
  api_test::MemoryBody source(body, body.size(), read_size);
  api::MultipartReader reader(source, boundary);
  return api_test::run_sync(read_all(reader, body.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t read_size = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  api::Request request;
  request.headers.add("Content-Type", std::string(input.substr(0, line_end)));
  api::Extracted<std::string> boundary = api::multipart_boundary(request);
  if (!boundary) return 0;
  const std::string body(input.substr(line_end + 1));

  const std::string whole = parts_of(body, *boundary, body.size() + 1);
  const std::string piecewise = parts_of(body, *boundary, read_size);
  fuzz::require(whole == piecewise, "the parts do not depend on how the body arrives",
                "in one read:\n" + whole + "\nin reads of " + std::to_string(read_size) + ":\n" + piecewise);
  return 0;
}

#include "api/resource_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "api/extract.h"
#include "api/multipart.h"
#include "api/query.h"
#include "api/reply.h"
#include "api/token.h"
#include "api/upload_parts.h"
#include "api/web_dist.h"
#include "store/edits.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/text.h"

namespace api {
namespace {

namespace fs = std::filesystem;

// A NUL would end the path early for the system and so name another file than the one checked.
bool is_plain_file_name(std::string_view name) {
  return name.find_first_of("/\\") == std::string_view::npos && name.find("..") == std::string_view::npos &&
         !util::has_nul(name);
}

// The file at `path` when it is a regular file of at most `limit` bytes.
enum class ReadOutcome { Read, Unreadable, TooLarge };
ReadOutcome read_regular_file(const fs::path& path, size_t limit, std::string& bytes) {
  // Not blocking on a FIFO, not following a link planted after the path was checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return ReadOutcome::Unreadable;
  struct stat st {};
  ReadOutcome outcome = ReadOutcome::Read;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    outcome = ReadOutcome::Unreadable;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    outcome = ReadOutcome::TooLarge;
  } else {
    bytes.resize(limit + 1);  // one byte more tells a file that grew meanwhile
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome = ReadOutcome::Unreadable;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got > limit) outcome = ReadOutcome::TooLarge;
    bytes.resize(outcome == ReadOutcome::Read ? got : 0);
  }
  ::close(fd);
  return outcome;
}

}  // namespace

asio::awaitable<Response> get_resource(const ApiState& state, Request& request) {
  Extracted<ResourceQuery> query = query_record<ResourceQuery>(request);
  if (!query) co_return std::move(query).refusal();
  const std::string token = token_of(state);
  const bool by_query = query->t && !query->t->empty() && token_matches(*query->t, token);
  if (!check_auth(request.headers, token) && !by_query) co_return unauthorized();
  if (!is_plain_file_name(query->file)) co_return text_reply(400, "invalid file");

  // The folder and the id come from the caller and are only joined: this check is what keeps
  // the path in the library, textually and where its links lead.
  const fs::path root = store::buttons_dir();
  const fs::path path = store::bundle_dir(query->folder, query->id) / query->file;
  util::Result<fs::path> real = util::resolve_links(path);
  util::Result<fs::path> real_root = util::resolve_links(root);
  if (util::has_nul(query->folder) || util::has_nul(query->id) ||
      !util::lexically_within(path.lexically_normal(), root.lexically_normal()) || !real || !real_root ||
      !util::lexically_within(*real, *real_root))
    co_return text_reply(400, "invalid path");

  std::string bytes;
  switch (read_regular_file(*real, store::kMaxResourceBytes, bytes)) {
    case ReadOutcome::Unreadable:
      co_return text_reply(404, "not found");
    case ReadOutcome::TooLarge:
      co_return text_reply(413, "too large");
    case ReadOutcome::Read:
      break;
  }
  // A bundle may hold any file (uploads, downloads): served inert, so that an HTML or SVG file
  // opened from here runs no script on the API's origin, nor is taken for another type.
  // Pictures still display in an <img>, which these headers do not restrict.
  Response response;
  response.headers.add("Content-Type", std::string(content_type_for(query->file)));
  response.headers.add("X-Content-Type-Options", "nosniff");
  response.headers.add("Content-Security-Policy", "sandbox");
  response.body = std::move(bytes);
  co_return response;
}

asio::awaitable<Response> post_resource_upload(const ApiState& state, Request& request) {
  Extracted<ResourceUploadQuery> query = query_record<ResourceUploadQuery>(request);
  if (!query) co_return std::move(query).refusal();
  Extracted<std::string> boundary = multipart_boundary(request);
  if (!boundary) co_return std::move(boundary).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  const bool own_names = query->file == "*";
  if (query->file.empty() || !is_plain_file_name(query->file)) co_return error_reply(400, "invalid file");

  MultipartReader reader(*request.body_stream, *boundary);
  std::optional<std::string> last;
  const StorePart put = [&](const PartHead& head, util::PendingFile& file) -> std::optional<Response> {
    if (file.size() > store::kMaxResourceBytes) return error_reply(413, store::kResourceTooLarge);
    std::string name = query->file;
    if (own_names) name = store::upload_name(head.file_name.value_or("")).value_or("upload.bin");
    if (util::Status stored = store::put_resource(query->folder, query->id, name, file); !stored)
      return error_reply(400, stored.error());
    last = std::move(name);
    return std::nullopt;
  };
  if (std::optional<Response> refused = co_await store_upload_parts(reader, put)) co_return std::move(*refused);
  if (!last) co_return error_reply(400, "no file field");
  co_return json_reply(util::Json{{"file", *last}});
}

}  // namespace api

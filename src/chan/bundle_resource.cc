/*
 * Answers a phone's request for one file of a button's folder, whole as base64 or as a chunk.
 * get_resource first checks the file name as text and then locates the folder from its folder and
 * id parameters. read_bundle_resource then resolves links and confirms that the real file lies
 * below the real folder. Both stages are needed, because the text check cannot see where a link
 * leads.
 */
#include "chan/bundle_resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "artifact/formats.h"
#include "chan/regular_file.h"
#include "chan/rpc_params.h"
#include "store/paths.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/rpc_chunk.h"
#include "util/text.h"

namespace chan {
namespace {

namespace fs = std::filesystem;
using util::Json;

const util::Error kNotFound{"not found"};

// Extensions must be in lower case here, as extension_of returns them. The table is separate from
// the one for artifacts and differs from it: md is text/plain, heic is image/heic, and svg is
// present.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMediaTypes = {{
    {"md", "text/plain"},         {"txt", "text/plain"},        {"log", "text/plain"},       {"csv", "text/csv"},
    {"json", "application/json"}, {"yaml", "application/yaml"}, {"yml", "application/yaml"}, {"xml", "application/xml"},
    {"pdf", "application/pdf"},   {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},       {"heic", "image/heic"},      {"svg", "image/svg+xml"},
    {"mp4", "video/mp4"},         {"mov", "video/quicktime"},   {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},
}};

// The parts of a text split at "/" and "\".
bool has_parent_part(std::string_view text) {
  size_t start = 0;
  while (true) {
    const size_t end = text.find_first_of("/\\", start);
    // "a/../b" gives "a", then ".." and so true; "a..b" is one part and passes. At the last part
    // end is npos, and substr cuts the oversized length to the end of the text.
    if (text.substr(start, end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// True when `path` lies below `dir` (not at it), compared component by component.
bool strictly_inside(const fs::path& path, const fs::path& dir) {
  // Two equal paths lie within each other, so the second test rules out dir itself.
  return util::lexically_within(path, dir) && !util::lexically_within(dir, path);
}

// The bundle folder of a library folder and id, when it is one (see the header).
std::optional<fs::path> library_bundle(std::string_view folder, std::string_view id) {
  if (has_parent_part(folder) || has_parent_part(id)) return std::nullopt;
  const fs::path bundle = store::bundle_dir(folder, id);
  const fs::path library = store::buttons_dir();
  // Tested on the path as written and again below with links resolved, since a link under the
  // library may lead elsewhere.
  if (!strictly_inside(bundle, library)) return std::nullopt;
  util::Result<fs::path> real = util::resolve_links(bundle);
  util::Result<fs::path> real_library = util::resolve_links(library);
  if (!real || !real_library || !strictly_inside(*real, *real_library)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(bundle / "button.yml", ec)) return std::nullopt;
  return bundle;
}

// The rest of an open file, from where it stands.
util::Result<std::string> read_rest(int fd) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is repeated. Zero bytes, not a short read, mark the end.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kNotFound;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

util::Result<Json> whole_resource(const fs::path& file, std::string_view name) {
  util::Result<int> fd = open_regular_file(file, O_RDONLY);
  if (!fd) return kNotFound;
  struct stat st {};
  // The size comes from the open descriptor, so it belongs to the file being read even if the name
  // is replaced meanwhile. 5,242,880 bytes pass, one more does not.
  if (::fstat(*fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxWholeResourceBytes) {
    ::close(*fd);
    return util::Error{"too large"};
  }
  util::Result<std::string> bytes = read_rest(*fd);
  ::close(*fd);
  if (!bytes) return util::Error{bytes.error()};

  Json reply = {{"data", util::base64_encode(*bytes)}, {"mime", resource_mime(name)}, {"size", bytes->size()}};
  // Base64 turns 3 bytes into 4 characters, so this limit is reached long before the one on raw
  // size: 200,000 raw bytes become 266,668 characters, over 261,632.
  const size_t encoded = util::to_compact(reply).size();
  if (encoded <= kMaxWholeResourceReply) return reply;
  util::log_err("[chan] get_resource whole-file refused: " + util::log_safe(name) + " (" +
                std::to_string(bytes->size()) + " raw bytes, " + std::to_string(encoded) + " encoded bytes, limit " +
                std::to_string(util::kDataChannelMessageLimit) + ")");
  return util::Error{"too large \u2014 use offset/len chunks"};
}

}  // namespace

util::Status resource_file_guard(std::string_view file) {
  const util::Error invalid{"invalid file"};
  if (util::is_blank(file) || file.find('\0') != std::string_view::npos || file.find('\\') != std::string_view::npos ||
      file.starts_with('/') || has_parent_part(file))
    return invalid;
  return {};
}

util::Result<Json> read_bundle_resource(const fs::path& bundle, std::string_view file, std::optional<uint64_t> offset,
                                        std::optional<uint64_t> len) {
  std::error_code ec;
  const fs::path real_file = fs::canonical(bundle / std::string(file), ec);
  if (ec) return kNotFound;
  fs::path real_bundle = fs::canonical(bundle, ec);
  if (ec) real_bundle = bundle;
  // The file name "." passes the text check but resolves to the bundle itself, and is refused
  // here.
  if (!strictly_inside(real_file, real_bundle)) return kNotFound;

  if (!offset && !len) return whole_resource(real_file, file);
  util::Result<int> fd = open_regular_file(real_file, O_RDONLY);
  if (!fd) return kNotFound;
  // A len without an offset starts at 0. The media type follows the requested name, not the name a
  // link leads to.
  return util::read_rpc_chunk(*fd, offset.value_or(0), len, resource_mime(file));
}

std::string resource_mime(std::string_view file_name) {
  if (std::optional<std::string> extension = artifact::extension_of(file_name)) {
    for (const auto& [known, type] : kMediaTypes)
      if (*extension == known) return std::string(type);
  }
  return "application/octet-stream";
}

namespace methods {

util::Result<Json> get_resource(const std::string&, const Json& params) {
  const std::string id = text_param(params, "id");
  const std::string folder = text_param(params, "folder");
  const std::string file = text_param(params, "file");
  // Checked before the bundle, so a bad file name gives "invalid file" even when the button is
  // unknown too.
  if (util::Status guard = resource_file_guard(file); !guard) return util::Error{guard.error()};
  std::optional<fs::path> bundle = library_bundle(folder, id);
  if (!bundle) return util::Error{"unknown button"};
  return read_bundle_resource(*bundle, file, count_param(params, "offset"), count_param(params, "len"));
}

}  // namespace methods
}  // namespace chan

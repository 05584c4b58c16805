// The resource files of a button bundle (icons, pictures and the like) for phones:
//
//   get_resource  id folder file [offset len]
//     without offset and len: {"data": base64 of the whole file, "mime", "size"}, for files of
//       at most 5 MiB whose reply fits one data-channel message ("too large", or "too large — use
//       offset/len chunks" and a log line when the encoded reply would exceed 261,632 bytes);
//     with either: a chunk of util::read_rpc_chunk with "mime".
//
// The bundle must be a bundle of the library (a folder below the library root holding
// button.yml, reached without ".." or links leading out): "unknown button" otherwise. The file
// must be a plain relative name inside the bundle, links included ("invalid file" for a bad name,
// "not found" for anything missing, outside the bundle, unreadable or not a regular file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace chan {

// The largest whole file, and the largest whole-file reply as compact JSON.
inline constexpr uint64_t kMaxWholeResourceBytes = 5242880;
inline constexpr uint64_t kMaxWholeResourceReply = 261632;

// "invalid file" for a name that is blank, holds a NUL or a backslash, is absolute, or has a ".."
// part; a relative name of plain parts (leading "." included) passes.
util::Status resource_file_guard(std::string_view file);

// The file `file` of the bundle folder `bundle`, whole or as a chunk, as described above.
util::Result<util::Json> read_bundle_resource(const std::filesystem::path& bundle, std::string_view file,
                                              std::optional<uint64_t> offset, std::optional<uint64_t> len);

// The media type by the file name's extension, letter case aside: text/plain for md, txt and log,
// text/csv, application/json, application/yaml (yaml, yml), application/xml, application/pdf,
// image/png, image/jpeg (jpg, jpeg), image/gif, image/webp, image/heic, image/svg+xml,
// video/mp4, video/quicktime (mov), audio/mpeg (mp3), audio/mp4 (m4a); application/octet-stream
// for every other name.
std::string resource_mime(std::string_view file_name);

namespace methods {

util::Result<util::Json> get_resource(const std::string& dev_id, const util::Json& params);

}  // namespace methods
}  // namespace chan

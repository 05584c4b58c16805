// One chunk of a file as phones receive it: a single read of at most 131,072 bytes, sent as
// base64 so that the reply fits in one data-channel message (262,144 bytes). The phone file
// browser, bundle resources and the output spool answer with it.
//
//   int fd = ::open(path, O_RDONLY | O_CLOEXEC);
//   util::Result<util::Json> chunk = util::read_rpc_chunk(fd, offset, len, std::nullopt);
//   // {"data": "...", "eof": false, "size": 300000}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace util {

// Default and largest chunk length.
inline constexpr uint64_t kRpcChunkMax = 131072;
// The single data-channel message limit that the clamp line names.
inline constexpr uint64_t kDataChannelMessageLimit = 262144;

// The length of one chunk: `len` when given, else kRpcChunkMax, never more than kRpcChunkMax.
// The first clamp in the process writes
// "[chan] rpc chunk len clamped to 131072 (requested {len}; single data-channel message limit is 262144)"
// to stderr; later clamps write nothing.
uint64_t clamp_rpc_chunk_len(std::optional<uint64_t> len);

// Reads one chunk of the open file `fd` from `offset` and closes `fd` in every case.
// Answers {"data": base64 of the bytes read, "eof", "size": the file's size (0 when unknown)}
// plus "mime" when `mime` is given. A single read is made: a short read is not completed.
// "eof" is true when fewer bytes than asked came back and offset + bytes read reaches the size.
// A failed seek or read answers that error's text.
Result<Json> read_rpc_chunk(int fd, uint64_t offset, std::optional<uint64_t> len, std::optional<std::string> mime);

}  // namespace util

// Opening the files that phones read and write. The channel answers phones one request at a
// time on one thread, so a FIFO, a terminal or another device must never be opened for waiting
// on it: only regular files are opened, and the open itself never blocks.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "util/result.h"

namespace chan {

// Opens `path` (links followed) with `flags` (O_CLOEXEC added; `mode` when O_CREAT creates it)
// and answers the descriptor, which the caller closes. Refuses with "{path}: not a regular file"
// anything else found there, before opening it when it is already there and again after opening
// (it may have been swapped); a failed open answers "{path}: {system's text}". O_TRUNC must not
// be passed: truncate after the file has been found regular.
util::Result<int> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

}  // namespace chan

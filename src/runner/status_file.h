// Internal: status.json at a known path. A run finds its bundle once and then reads and writes
// its status there; the public routines (status_path_for, write_status_for, ...) find the file
// through the library on every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/runner.h"

namespace runner::detail {

// None when the file cannot be read, is not UTF-8 or does not parse.
std::optional<RunStatus> read_status_file(const std::filesystem::path& file);

// Writes the status over the file; failures are ignored. Serialised with every other write of
// the same file in this process.
void write_status_file(const std::filesystem::path& file, const RunStatus& status);

// When the file still names `run_id`: state "done" with `exit_code`, every other field kept;
// true when it was rewritten. The read and the write are one step for the other writers of the
// file, so a later run's "running" status written in between is never overwritten.
bool finish_status_file(const std::filesystem::path& file, std::string_view run_id, std::optional<int32_t> exit_code);

// decode_child_output that keeps the buffer when it is valid UTF-8 already.
std::string decode_child_output_owned(std::string&& bytes);

}  // namespace runner::detail

// Internal: the run files of a bundle at a known folder. A run looks its bundle up once, at its
// start, and then reads and writes its status and live tail there; the public routines
// (status_path_for, write_status_for, Runner::append_tail, ...) find the bundle through a full
// listing of the library on every call.
//
// Every write of one of these files, and every read-modify-write (finishing a status, cutting
// tail.log back), is serialised with the other writers of the same file in this process
// (util::PathLock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/runner.h"

namespace runner::detail {

// The bundle folder of the first listed button with this id; none when the library lists none.
std::optional<std::filesystem::path> listed_bundle_dir(std::string_view button_id);

// None when the file cannot be read, is not UTF-8 or does not parse.
std::optional<RunStatus> read_status_file(const std::filesystem::path& file);

// Writes the status over the file; failures are ignored.
void write_status_file(const std::filesystem::path& file, const RunStatus& status);

// When the file still names the run of `running` (the status the run wrote): state "done" with
// `exit_code`, every other field as the file has it; true when it was rewritten. The read and the
// write are one step for the other writers of the file, so a later run's "running" status written
// in between is never overwritten.
bool finish_status_file(const std::filesystem::path& file, const RunStatus& running, std::optional<int32_t> exit_code);

// Appends a chunk to a tail.log (created with mode 0666 less the umask) and cuts the file back
// to its last 100,000 bytes, from a character boundary, when it grew past them. Failures are
// ignored.
void append_tail_to(const std::filesystem::path& tail_file, std::string_view chunk);

}  // namespace runner::detail

// The output spool: the whole output of phone-started runs too large for one reply, kept in
// {program folder}/run-output as two files per run:
//   "{run_id}.log"   the merged output as bytes;
//   "{run_id}.owner" one compact JSON object {"at","dev_id","invoked_by","run_id","size"}
//                    naming the device that may read the log.
// Files are written whole through a temporary file and a rename. Only the owning device reads a
// log, and only when it resolves strictly inside the spool folder. A sweep keeps the spool within
// its age, size and count limits and clears half-written pairs and leftover temporary files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace run_output {

inline constexpr uint64_t kMaxAgeSecs = 604800;        // 7 days
inline constexpr uint64_t kMaxTotalBytes = 209715200;  // 200 MiB of logs
inline constexpr uint64_t kMaxRuns = 200;              // ".log" files
inline constexpr uint64_t kOrphanGraceSecs = 300;      // a lone file younger than this is left alone
inline constexpr uint64_t kSweepPeriodSecs = 3600;

// {program folder}/run-output
std::filesystem::path run_output_dir();

// ("{run_id}.log", "{run_id}.owner"); none unless the id has 1 to 64 bytes, each an ASCII
// letter, digit, "-" or "_". This is what keeps a run id from naming any other file.
std::optional<std::pair<std::string, std::string>> spool_names(std::string_view run_id);

// The owner record of a run as written to "{run_id}.owner": compact JSON with "at" (now, UTC,
// "+00:00"), "dev_id" (null when none), "invoked_by", "run_id" and "size" (bytes of the log).
std::string owner_record(std::optional<std::string_view> dev_id, std::string_view invoked_by, std::string_view run_id,
                         uint64_t size);

// Content handed over in pieces: calls `piece` with each in order, stopping when it answers false;
// answers false when not every piece could be made (or `piece` refused one).
using Pieces = std::function<bool(const std::function<bool(std::string_view)>& piece)>;

// Writes `target` whole or not at all: ".{name}.{pid}.{seq}.tmp" beside it (mode 0600), then a
// rename over it. A failed write leaves the temporary file for the sweep; a failed rename
// removes it. Answers the I/O error's text on failure.
util::Status atomic_write(const std::filesystem::path& target, std::string_view bytes);
// The same for content in pieces, so a large file is never held whole.
util::Status atomic_write(const std::filesystem::path& target, const Pieces& content);

// Spools the whole output of a phone's run: makes the spool folder (mode 0700, with its parents)
// when it is not a folder, then writes "{run_id}.log" with `log` and "{run_id}.owner" naming
// `dev_id`, in that order, each through atomic_write. Stops at the first failure and answers its
// text ("invalid run_id" for an id that spool_names refuses).
util::Status write_spool(std::string_view run_id, std::string_view dev_id, std::string_view invoked_by,
                         std::string_view log);
// The same for a log of `size` bytes in pieces (a run's whole output, read from its own spool).
util::Status write_spool(std::string_view run_id, std::string_view dev_id, std::string_view invoked_by, uint64_t size,
                         const Pieces& log);

// The spooled log of `run_id` in `dir`, resolved to its canonical path, when the owner record
// reads, parses and names `device_id` as "dev_id", and the log resolves strictly inside the
// canonical `dir`; none otherwise.
std::optional<std::filesystem::path> owned_log_in(const std::filesystem::path& dir, std::string_view run_id,
                                                  std::string_view device_id);

// True when `dir` holds a spool file of `run_id` (log or owner record) that is not the spool of
// `device_id` by owned_log_in: a run of that id would write over another device's output.
bool foreign_spool_in(const std::filesystem::path& dir, std::string_view run_id, std::string_view device_id);

// One chunk of the spooled log of `run_id` for `device_id` (see util::read_rpc_chunk):
// {"data", "eof", "size"}. Every refusal (invalid id, unreadable or foreign owner record, a log
// that is missing or resolves outside the spool folder) is the text "not found".
util::Result<util::Json> read_run_output(std::string_view run_id, std::string_view device_id,
                                         std::optional<uint64_t> offset, std::optional<uint64_t> len);

// Removes the two files of `run_id` in `dir`; true when at least one was removed.
bool delete_spool_in(const std::filesystem::path& dir, std::string_view run_id);

// Removes the spooled files of every history record line (JSON with a "run_id" text) from
// `dir`; lines that are not such records are passed over. Answers how many records had a file
// removed.
uint64_t delete_spooled_outputs(const std::filesystem::path& dir, const std::vector<std::string>& record_lines);

struct SweepCounts {
  uint64_t scanned = 0;  // ".log" files seen
  uint64_t deleted = 0;  // runs deleted for age, size or count
  uint64_t bytes = 0;    // log bytes of the deleted runs
  uint64_t orphans = 0;  // lone logs, lone owner records and leftover temporary files removed
  bool operator==(const SweepCounts&) const = default;
};

// One sweep of the spool folder. Writes
// "[run-output] sweep: scanned={} deleted={} bytes={} orphans={}" to stdout when it removed
// anything.
SweepCounts sweep_run_output();

// Starts a detached thread that sweeps every hour, the first time an hour from now.
void spawn_periodic_sweep();

}  // namespace run_output

// runner::Runner: the one process-wide runner of button commands, shared by reference counting
// between everything that runs buttons (window commands, REST API, phone channel, scheduler,
// the --run mode).
//
// A run starts the rendered command as `sh -c` in the button's bundle folder, in a session of
// its own, with the button's environment; records it as "running" in the bundle's status.json,
// copies the output into tail.log as it arrives, kills the whole process group when the timeout
// passes, waits for the child, marks status.json "done" (unless a later run took it over),
// appends the run to the button's history and returns a RunResult. Status, live tail and history
// live in files found through a full library listing; the runner itself holds only four maps,
// each behind its own lock: running services, their process ids, the buttons with a one-shot run
// in flight, and the restart supervision of services.
//
// Lock order: an operation takes one map lock at a time and never holds one across a wait; the
// one nesting is supervision, then pids, then services (recording a restarted service).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "artifact/artifact.h"
#include "model/button_def.h"
#include "platform/process.h"
#include "runner/output_text.h"
#include "util/json.h"
#include "util/once_cell.h"
#include "util/result.h"
#include "util/time.h"

namespace runner {

// --- Records -----------------------------------------------------------------------------------

// The content of a bundle's status.json.
struct RunStatus {
  std::string button_id;
  std::string run_id;
  std::string mode;  // the run mode's name as the caller gave it; "service" for services
  uint32_t pid = 0;  // 0 when the child reported none
  util::SystemTime started_at;
  std::string state;                 // "running" or "done" ("" when the file had none)
  std::optional<int32_t> exit_code;  // absent while running and for a run without one
  std::string invoked_by;
  // The process as a later start of the program recognises it: the exact command line a service
  // was started with (absent for one-shot runs), and the process's start time
  // (platform::process_start_ticks) with the boot it counts from (platform::boot_id).
  std::optional<std::string> command;
  std::optional<uint64_t> start_ticks;
  std::optional<std::string> boot_id;

  // Compact JSON, keys in field order, "exit_code" null when absent, "started_at" with "Z";
  // "command", "start_ticks" and "boot_id" are written only when present.
  std::string to_json_text() const;
  // Keys in any order, unknown keys ignored; button_id, run_id, mode, pid and started_at are
  // required, a key given twice fails.
  static util::Result<RunStatus> parse(std::string_view text);

  bool operator==(const RunStatus&) const = default;
};

// The outcome of one run as returned to every caller.
struct RunResult {
  std::string run_id;
  std::string button_id;
  std::optional<int32_t> exit_code;  // only after a normal exit: 0 to 255
  OutputText stdout_text;            // JSON key "stdout"
  OutputText stderr_text;            // JSON key "stderr"
  bool timed_out = false;
  uint64_t duration_ms = 0;
  std::string invoked_by;
  std::optional<artifact::Artifact> artifact;
  bool output_truncated = false;        // set only by the phone channel
  std::optional<uint64_t> output_size;  // set only by the phone channel

  // {"run_id","button_id","exit_code","stdout","stderr","timed_out","duration_ms","invoked_by"}
  // then "artifact" when set, "output_truncated" when true, "output_size" when set. These take a
  // spooled output whole; RunResultJson writes the same text piece by piece.
  util::OrderedJson to_ordered_json() const;
  std::string to_json_text() const;  // compact, same key order
  util::Json to_json() const;

  bool operator==(const RunResult&) const = default;
};

// What the caller of a one-shot run supplies. The command is already rendered and the timeout
// already chosen (model::ButtonDef::render_command, model::RunMode::effective_timeout).
struct RunRequest {
  std::string button_id;
  std::string folder;  // the bundle's library folder, "" for the root
  std::string command;
  std::optional<uint64_t> timeout_secs;  // none: no limit
  std::string mode;                      // stored as status.json's "mode"
  std::string invoked_by;
  model::ParamValues values;  // only the history step uses them (output path)
  std::optional<std::string> push_id;
  std::optional<std::string> device_id;
  // Where the library lists the button (its first bundle of this id), when the caller has just
  // looked it up: the run then writes its status there without a lookup of its own.
  std::optional<std::filesystem::path> listed_bundle;
};

// The live record of a service button.
struct ServiceHandle {
  enum class State { Running, Stopped };
  std::string button_id;
  util::SystemTime started_at;
  State state = State::Running;
  std::optional<int32_t> last_exit;
  std::optional<uint32_t> pid;

  // {"button_id","started_at","state","last_exit","pid"}: "state" is "running" or "stopped",
  // "started_at" as in status.json, "last_exit" and "pid" null when absent.
  util::OrderedJson to_ordered_json() const;
  util::Json to_json() const;

  bool operator==(const ServiceHandle&) const = default;
};

// "running" or "stopped".
std::string_view service_state_name(ServiceHandle::State state);

// The restart bookkeeping of one service button.
struct ServiceSupervision {
  uint64_t generation = 0;
  bool stop_requested = false;
  std::vector<std::chrono::steady_clock::time_point> restart_times;
  std::optional<std::string> stop_reason;
};

// The answer of the restart decision.
struct ServiceExitAction {
  enum class Kind { NoRestart, Restart, GiveUp };
  Kind kind = Kind::NoRestart;
  uint32_t attempt = 0;     // Restart: 1 for the first restart
  uint64_t delay_secs = 0;  // Restart: the back-off before spawning again
  uint32_t restarts = 0;    // GiveUp: restarts within the window

  bool operator==(const ServiceExitAction&) const = default;
};

// --- Process-wide settings ---------------------------------------------------------------------

// The notify endpoint handed to children ("http://127.0.0.1:{port}/api/notify"); set once by the
// GUI start-up, unset in every other mode.
extern util::OnceCell<std::string> NOTIFY_URL;

// --- The runner ----------------------------------------------------------------------------------

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

using ServicesMap = Guarded<std::unordered_map<std::string, ServiceHandle>>;
// Button id to the pid of the service process this runner started. Beside it, under the same
// lock, the process's start time (platform::process_start_ticks): a pid and its start time name one
// process, so a pid whose process ended unnoticed and was then given to another process is never
// taken for ours.
struct PidsMap : Guarded<std::unordered_map<std::string, uint32_t>> {
  std::unordered_map<std::string, std::optional<uint64_t>> start_ticks;
};
using ActiveSet = Guarded<std::unordered_set<std::string>>;
using SupervisionMap = Guarded<std::unordered_map<std::string, ServiceSupervision>>;

// Keeps a button id in the active set for the life of one one-shot run.
class RunGuard {
 public:
  // Inserts the id (no change when it is there already).
  static RunGuard register_run(std::shared_ptr<ActiveSet> active, std::string button_id);
  RunGuard(RunGuard&& other) noexcept = default;
  RunGuard& operator=(RunGuard&&) = delete;
  ~RunGuard();  // removes the id

 private:
  RunGuard(std::shared_ptr<ActiveSet> active, std::string button_id);
  std::shared_ptr<ActiveSet> active_;
  std::string button_id_;
};

// A history folder to be trimmed to a limit.
struct HistoryTrim {
  std::filesystem::path history_dir;
  uint64_t limit = 0;
};

// The trims runs have still to do after their reply: counted up before the reply goes, down
// once the trim is done.
class PendingTrims {
 public:
  void add();
  void done();
  void wait_for_none();

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  size_t count_ = 0;
};

class Runner : public std::enable_shared_from_this<Runner> {
 public:
  // Makes the four maps empty, then takes back the services still running from an earlier
  // process of the program and ends what is left of one-shot runs that such a process left
  // running (reads every status file, and loads the library once when one says "running").
  static std::shared_ptr<Runner> create();

  // --- One-shot runs (runner.cc) ---

  // Runs one command to its end and completes with its result on the awaiting coroutine's
  // executor; never fails (failures are inside the result). The run itself works on the runner's
  // own threads, so a started run is never abandoned when its caller goes away (a cancelled
  // wait ends with operation_aborted): it runs to its end or time-out and writes its final
  // status and history.
  boost::asio::awaitable<RunResult> run_once(RunRequest request);
  // The same with a run id wished by the caller, taken when is_valid_run_id holds for it.
  boost::asio::awaitable<RunResult> run_once_with_id(RunRequest request, std::optional<std::string> run_id);

  // Starts `sh -c command` in the bundle folder with the button's environment, its stdout and
  // stderr piped to us; watched on `executor`. Uses no state of the runner.
  static util::Result<platform::Child> spawn_tracked(const boost::asio::any_io_executor& executor,
                                                     std::string_view button_id, std::string_view folder,
                                                     std::string_view command,
                                                     const std::optional<std::string>& push_id,
                                                     const std::optional<std::string>& device_id);

  // SIGTERM to the group `pid`, up to 2 s for the process to go (a zombie counts as gone), then
  // SIGKILL; members of the group that outlive a dead leader get SIGKILL at the end of the 2 s as
  // well. Blocks for up to about 2.15 s.
  static void kill_tree(uint32_t pid);

  // Appends a chunk to the bundle's tail.log, keeping it at most 100,000 bytes.
  static void append_tail(std::string_view button_id, std::string_view chunk);
  // The last 4,096 bytes of tail.log as text, from a character boundary.
  static std::optional<std::string> run_tail(std::string_view button_id);
  static std::optional<RunStatus> run_status(std::string_view button_id);
  // run_status, only when it names `run_id`.
  static std::optional<RunStatus> status_of(std::string_view button_id, std::string_view run_id);

  // --- History (history.cc) ---

  // Writes the run's history record (collecting its output file) and trims the history to the
  // button's limit. Answers the collected artifact.
  std::optional<artifact::Artifact> append_log(const RunResult& result, std::string_view command,
                                               const model::ParamValues& values);
  // A one-shot run trims its history just after its caller has the result, off the reply's path.
  // Waits until every such trim of a run that has delivered its result is done: a program about
  // to exit calls it, so that it leaves each history at its limit.
  void wait_for_history_trims();

  // --- Services (services.cc) ---

  // `command` is the exact command line the process runs; it is recorded in status.json.
  void service_started(std::string_view button_id, uint32_t pid, std::string_view run_id, std::string_view invoked_by,
                       std::string_view command);
  void service_exited(std::string_view button_id, std::optional<int32_t> exit_code);
  // Stops a running service and records the stop request; true when its process went away.
  bool service_stop(std::string_view button_id);
  // The service's handle after a liveness check.
  std::optional<ServiceHandle> service_state(std::string_view button_id);
  std::vector<ServiceHandle> running_services();
  std::vector<std::string> active_button_ids();
  void append_service_log(std::string_view button_id, std::string_view run_id, std::string_view command,
                          std::string_view invoked_by, std::optional<int32_t> exit_code, std::string_view stdout_bytes,
                          std::string_view stderr_bytes, const model::ParamValues& values);
  uint64_t begin_service_supervision(std::string_view button_id);
  bool service_supervision_current(std::string_view button_id, uint64_t generation);
  bool service_stop_requested(std::string_view button_id);
  ServiceExitAction service_exit_action(std::string_view button_id, uint64_t generation,
                                        std::chrono::steady_clock::time_point now);
  bool service_restart_started(std::string_view button_id, uint64_t generation, uint32_t pid, std::string_view run_id,
                               std::string_view invoked_by, std::string_view command);
  void note_service_restart_gave_up(std::string_view button_id, std::string_view reason);
  uint32_t service_restart_count(std::string_view button_id);
  std::optional<std::string> service_restart_stop_reason(std::string_view button_id);

 private:
  Runner();
  // Takes back the services still running from an earlier process, and ends the runs it left
  // behind (services.cc).
  void take_back();
  // The body of one run, on the runner's own executor (runner.cc).
  static boost::asio::awaitable<RunResult> execute(std::shared_ptr<Runner> self, RunRequest request, std::string run_id,
                                                   std::chrono::steady_clock::time_point start,
                                                   std::shared_ptr<std::optional<HistoryTrim>> trim);
  // append_log without the trim: sets `trim` to the one still to do. `bundle` is the folder the
  // run found its button in, read first (history.cc).
  std::optional<artifact::Artifact> write_history_record(const RunResult& result, std::string_view command,
                                                         const model::ParamValues& values,
                                                         const std::optional<std::filesystem::path>& bundle,
                                                         std::optional<HistoryTrim>& trim);
  // Trims the history and counts the trim done (history.cc).
  void trim_after_reply(const HistoryTrim& trim);

  std::shared_ptr<ServicesMap> services_;
  std::shared_ptr<PidsMap> pids_;
  std::shared_ptr<ActiveSet> active_;
  std::shared_ptr<SupervisionMap> supervision_;
  std::shared_ptr<PendingTrims> pending_trims_;
};

// --- Status files (status.cc) ------------------------------------------------------------------

// The run files of the bundle folder `bundle`: status.json and tail.log.
inline std::filesystem::path status_file_in(const std::filesystem::path& bundle) { return bundle / "status.json"; }
inline std::filesystem::path tail_file_in(const std::filesystem::path& bundle) { return bundle / "tail.log"; }
// status.json of the bundle folder `bundle` as Runner::run_status reads it, for callers that have
// the folder from a listing already.
std::optional<RunStatus> read_status_in(const std::filesystem::path& bundle);

// The bundle's status.json, through a full listing; none for an id the library does not list.
std::optional<std::filesystem::path> status_path_for(std::string_view button_id);
// Writes status.json over the old one; failures are ignored.
void write_status_for(std::string_view button_id, const RunStatus& status);

// 1 to 64 characters, each an ASCII letter, a digit, "_" or "-".
bool is_valid_run_id(std::string_view run_id);
// Valid UTF-8 unchanged; otherwise every ill-formed sequence becomes U+FFFD.
std::string decode_child_output(std::string_view bytes);

// True when the status's process is the service process we started for it. A status that
// records the process's start time and boot matches while this boot runs a live process with
// that pid and that start time, whatever program the shell has since become (a single simple
// command replaces the shell). An older status without them matches a session leader running
// exactly `sh -c <status.command>`; one without a command never matches. So a recycled pid of
// someone else's process is never signalled (services.cc).
bool pid_is_ours(const RunStatus& status);

// --- History (history.cc) ------------------------------------------------------------------------

// stdout, then (when stderr is not empty) a line break if needed, "[stderr]\n" and stderr.
std::string merged_run_output(std::string_view stdout_text, std::string_view stderr_text);
// What merged_run_output puts between stdout and stderr, for callers that merge outputs piece by
// piece: the line break and the marker (each empty when not written), and the merged size.
struct MergeSeparators {
  std::string_view out_break;
  std::string_view err_marker;
  uint64_t merged_size = 0;
};
MergeSeparators merge_separators(const OutputText& stdout_text, const OutputText& stderr_text);
// The merged output handed to `piece` in order (see OutputText::read_pieces); true when all of it
// was handed over and taken.
bool read_merged_output(const OutputText& stdout_text, const OutputText& stderr_text,
                        const std::function<bool(std::string_view)>& piece);
// The text cut to its last n bytes (from a character boundary) after "…(truncated)\n".
std::string cap_log_tail_n(std::string_view text, size_t n);
// The non-blank lines of a record file; empty when it is missing, unreadable or not UTF-8.
std::vector<std::string> read_record_lines(const std::filesystem::path& file);
// The text of a record file; none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_record_file(const std::filesystem::path& file);
// The record lines of such a text, as views into it: split at "\n", one "\r" before it dropped,
// blank lines left out.
std::vector<std::string_view> record_lines_in(std::string_view text);
// The names of the record files of a history folder, "*.jsonl" (a name that is all extension,
// ".jsonl", is not one), in no particular order; none when the folder cannot be read.
std::vector<std::string> record_file_names(const std::filesystem::path& history_dir);

struct HistoryTarget {
  model::ButtonDef button;
  std::filesystem::path bundle_dir;
  uint64_t history_limit = 100;
};

struct HistoryTrimPlan {
  std::vector<std::string> keep;                          // files kept whole
  std::vector<std::pair<std::string, uint64_t>> rewrite;  // files and the records each keeps
  std::vector<std::string> remove;                        // files deleted
  uint64_t kept = 0;
  uint64_t removed = 0;
};

struct HistoryTrimCounts {
  uint64_t files_deleted = 0;
  uint64_t files_rewritten = 0;
  uint64_t records_kept = 0;
  uint64_t records_removed = 0;
  uint64_t outputs_deleted = 0;  // artifact files
  uint64_t spooled_deleted = 0;  // spooled phone outputs

  bool operator==(const HistoryTrimCounts&) const = default;
};

struct HistorySweepTotals {
  uint64_t buttons_with_history = 0;
  uint64_t buttons_trimmed = 0;
  uint64_t files_deleted = 0;
  uint64_t files_rewritten = 0;
  uint64_t records_removed = 0;

  bool operator==(const HistorySweepTotals&) const = default;
};

// The plan for files (name, record count) under `limit`: newest kept first.
HistoryTrimPlan plan_history_trim(std::vector<std::pair<std::string, uint64_t>> files, uint64_t limit);
HistoryTrimCounts enforce_history_limit(const std::filesystem::path& history_dir, uint64_t limit);
HistorySweepTotals sweep_history_limits();

}  // namespace runner

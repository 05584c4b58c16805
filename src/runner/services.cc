// Service buttons: their live records, the restart supervision, and the take-back of services
// left running by an earlier process of the program.
//
// Which process is a service's? A process this runner started is known by its pid and start time
// (the pids map). A process started by an earlier run of the program is known only through
// status.json, which records the same pid, start time and boot (pid_is_ours); an older status
// without them counts only while its pid leads its own session running exactly
// `sh -c <recorded command>`. Anything else is never signalled, so a pid that the system has
// given to another process since is left alone.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "runner/run_files.h"
#include "runner/runner.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/path_lock.h"
#include "util/time.h"

namespace runner {
namespace {

constexpr auto kRestartWindow = std::chrono::seconds(600);
constexpr size_t kMaxRestartsInWindow = 5;
// Seconds to wait before a restart, by the number of restarts already in the window.
constexpr std::array<uint64_t, kMaxRestartsInWindow> kBackoffSecs = {1, 2, 4, 8, 16};

const char kServiceMode[] = "service";
const char kRunning[] = "running";
const char kDone[] = "done";

// A service process as the pids map records it.
struct RecordedProcess {
  uint32_t pid = 0;
  std::optional<uint64_t> start_ticks;
};

// True while the recorded process runs: its pid is alive and still has the start time it had when
// it was recorded. A process whose start time was never known cannot be told from a stranger that
// took its pid over, and counts as gone.
bool still_running(const RecordedProcess& process) {
  if (!process.start_ticks || platform::process_gone(process.pid)) return false;
  return platform::process_start_ticks(process.pid) == process.start_ticks;
}

// A one-shot run that status.json says is running, as a new runner finds it.
enum class LeftRun {
  Owned,     // a copy of the program that is still running runs it (or waits for its end)
  Orphaned,  // its program has ended, and its process, or what is left of its group, runs on
  Gone,      // nothing of it runs, or nothing can be told to be its
};

// A run's process is known by its pid, start time and boot, as a service's is. Once the shell
// has gone, members of its group that started no earlier than it did are what is left of it:
// the pid cannot have been given to another process while a group of that id lives.
LeftRun left_run(const RunStatus& status) {
  if (!status.start_ticks || !status.boot_id || platform::boot_id() != status.boot_id) return LeftRun::Gone;
  std::optional<platform::ProcessStat> shell = platform::process_stat(status.pid);
  if (shell && shell->start_ticks == *status.start_ticks) {
    if (platform::is_this_program(shell->ppid)) return LeftRun::Owned;
    if (shell->running()) return LeftRun::Orphaned;
  } else if (shell) {
    return LeftRun::Gone;  // the pid names another process now, and the group is that one's
  }
  return platform::group_has_members_since(status.pid, *status.start_ticks) ? LeftRun::Orphaned : LeftRun::Gone;
}

template <class JsonValue>
JsonValue handle_json(const ServiceHandle& handle) {
  JsonValue value = JsonValue::object();
  value["button_id"] = handle.button_id;
  value["started_at"] = util::format_rfc3339(handle.started_at, util::UtcSuffix::kZ);
  value["state"] = service_state_name(handle.state);
  value["last_exit"] = handle.last_exit ? JsonValue(*handle.last_exit) : JsonValue(nullptr);
  value["pid"] = handle.pid ? JsonValue(*handle.pid) : JsonValue(nullptr);
  return value;
}

}  // namespace

std::string_view service_state_name(ServiceHandle::State state) {
  return state == ServiceHandle::State::Running ? "running" : "stopped";
}

util::OrderedJson ServiceHandle::to_ordered_json() const { return handle_json<util::OrderedJson>(*this); }
util::Json ServiceHandle::to_json() const { return handle_json<util::Json>(*this); }

bool pid_is_ours(const RunStatus& status) {
  if (status.start_ticks && status.boot_id) {
    if (platform::boot_id() != status.boot_id || platform::process_gone(status.pid)) return false;
    return platform::process_start_ticks(status.pid) == status.start_ticks;
  }
  if (!status.command || status.command->empty()) return false;
  return platform::is_own_shell_process(status.pid, *status.command);
}

namespace {

// Whether any folder of the library holds a status.json that says "running": a superset of the
// listed buttons' statuses, found without reading a definition.
bool any_run_recorded_running() {
  for (const std::filesystem::path& dir : store::library_dirs(store::buttons_dir())) {
    std::optional<RunStatus> status = detail::read_status_file(status_file_in(dir));
    if (status && status->state == kRunning) return true;
  }
  return false;
}

}  // namespace

void Runner::take_back() {
  // Nearly every start finds nothing to take back; the listing, which reads every definition, is
  // made only when there is.
  if (!any_run_recorded_running()) return;
  for (const store::LoadedButton& button : store::load_all().buttons) {
    std::filesystem::path file = status_file_in(store::bundle_dir(button.folder, button.def.id));
    std::optional<RunStatus> status = detail::read_status_file(file);
    if (!status || status->state != kRunning) continue;
    if (status->mode != kServiceMode) {
      switch (left_run(*status)) {
        case LeftRun::Owned:
          continue;  // its program still runs and records its end
        case LeftRun::Orphaned:
          util::log_err("[runner] run " + status->run_id + " of " + status->button_id +
                        " outlived the program that started it: ending it");
          kill_tree(status->pid);
          break;
        case LeftRun::Gone:
          break;
      }
      status->state = kDone;
      detail::write_status_file(file, *status);
      continue;
    }
    if (pid_is_ours(*status)) {
      // Its exit was never watched by this process: it is not restarted, and its liveness is
      // checked through status.json whenever somebody asks.
      std::lock_guard lock(services_->mutex);
      services_->value.insert_or_assign(status->button_id, ServiceHandle{.button_id = status->button_id,
                                                                         .started_at = status->started_at,
                                                                         .state = ServiceHandle::State::Running,
                                                                         .last_exit = std::nullopt,
                                                                         .pid = std::nullopt});
    } else {
      // A run that ended while no runner watched it (or a process that is not ours).
      status->state = kDone;
      detail::write_status_file(file, *status);
    }
  }
}

void Runner::service_started(std::string_view button_id, uint32_t pid, std::string_view run_id,
                             std::string_view invoked_by, std::string_view command) {
  const std::string id(button_id);
  // Read before anything else: the caller has not reaped its child yet, so the pid is still that
  // child's (alive or a zombie).
  RecordedProcess started{pid, platform::process_start_ticks(pid)};
  std::optional<RecordedProcess> previous;
  {
    std::lock_guard lock(pids_->mutex);
    auto [entry, inserted] = pids_->value.try_emplace(id, pid);
    std::optional<uint64_t>& ticks = pids_->start_ticks[id];
    if (!inserted) previous = RecordedProcess{entry->second, ticks};
    entry->second = pid;
    ticks = started.start_ticks;
  }
  if (previous && previous->pid != pid && still_running(*previous)) kill_tree(previous->pid);

  util::SystemTime now = std::chrono::system_clock::now();
  write_status_for(id, RunStatus{.button_id = id,
                                 .run_id = std::string(run_id),
                                 .mode = kServiceMode,
                                 .pid = pid,
                                 .started_at = now,
                                 .state = kRunning,
                                 .exit_code = std::nullopt,
                                 .invoked_by = std::string(invoked_by),
                                 .command = std::string(command),
                                 .start_ticks = started.start_ticks,
                                 .boot_id = started.start_ticks ? platform::boot_id() : std::nullopt});

  std::lock_guard lock(services_->mutex);
  services_->value.insert_or_assign(id, ServiceHandle{.button_id = id,
                                                      .started_at = now,
                                                      .state = ServiceHandle::State::Running,
                                                      .last_exit = std::nullopt,
                                                      .pid = pid});
}

void Runner::service_exited(std::string_view button_id, std::optional<int32_t> exit_code) {
  const std::string id(button_id);
  {
    std::lock_guard lock(pids_->mutex);
    pids_->value.erase(id);
    pids_->start_ticks.erase(id);
  }
  if (std::optional<std::filesystem::path> file = status_path_for(id)) {
    util::PathLock lock(*file);
    if (std::optional<RunStatus> status = detail::read_status_file(*file)) {
      status->state = kDone;
      status->exit_code = exit_code;
      (void)util::overwrite_file_in_place(*file, status->to_json_text());
    }
  }
  std::lock_guard lock(services_->mutex);
  if (auto handle = services_->value.find(id); handle != services_->value.end()) {
    handle->second.state = ServiceHandle::State::Stopped;
    handle->second.last_exit = exit_code;
    handle->second.pid = std::nullopt;
  }
}

bool Runner::service_stop(std::string_view button_id) {
  const std::string id(button_id);
  {
    std::lock_guard lock(supervision_->mutex);
    ServiceSupervision& supervision = supervision_->value[id];
    supervision.stop_requested = true;
    supervision.restart_times.clear();
  }

  // The live process to stop, if any: the one this runner recorded, else one that an earlier
  // process of the program left running and status.json still names.
  std::optional<uint32_t> live_pid;
  std::optional<RecordedProcess> recorded;
  {
    std::lock_guard lock(pids_->mutex);
    if (auto entry = pids_->value.find(id); entry != pids_->value.end()) {
      recorded = RecordedProcess{entry->second, pids_->start_ticks[id]};
      pids_->value.erase(entry);
      pids_->start_ticks.erase(id);
    }
  }
  if (recorded) {
    if (still_running(*recorded)) live_pid = recorded->pid;
  } else if (std::optional<RunStatus> status = run_status(id); status && pid_is_ours(*status)) {
    live_pid = status->pid;
  }

  bool stopped = false;
  if (live_pid) {
    util::log_err("[runner] service_stop " + id + " pid=" + std::to_string(*live_pid) +
                  " (children-removed, TERM→SIGKILL)");
    kill_tree(*live_pid);
    stopped = platform::process_gone(*live_pid);
  }

  if (std::optional<std::filesystem::path> file = status_path_for(id)) {
    util::PathLock lock(*file);
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
  }

  std::lock_guard lock(services_->mutex);
  if (auto handle = services_->value.find(id); handle != services_->value.end()) {
    handle->second.state = ServiceHandle::State::Stopped;
    handle->second.pid = std::nullopt;
  }
  return stopped;
}

std::optional<ServiceHandle> Runner::service_state(std::string_view button_id) {
  const std::string id(button_id);
  std::optional<ServiceHandle> handle;
  {
    std::lock_guard lock(services_->mutex);
    auto found = services_->value.find(id);
    if (found == services_->value.end()) return std::nullopt;
    handle = found->second;
  }
  if (handle->state == ServiceHandle::State::Stopped) return handle;

  // The process to probe: the one in the pids map (the newest this runner started), else the
  // handle's own. A pid without a known start time cannot be told from a stranger's.
  std::optional<RecordedProcess> process;
  {
    std::lock_guard lock(pids_->mutex);
    if (auto entry = pids_->value.find(id); entry != pids_->value.end()) {
      process = RecordedProcess{entry->second, pids_->start_ticks[id]};
    }
  }
  if (!process && handle->pid) process = RecordedProcess{*handle->pid, std::nullopt};

  bool running = false;
  if (process) {
    running = still_running(*process);
  } else {
    // Taken back from an earlier process of the program: status.json tells.
    std::optional<RunStatus> status = run_status(id);
    running = !status || pid_is_ours(*status);
  }
  if (running) return handle;

  service_exited(id, std::nullopt);
  std::lock_guard lock(services_->mutex);
  auto found = services_->value.find(id);
  if (found == services_->value.end()) return std::nullopt;
  return found->second;
}

std::vector<ServiceHandle> Runner::running_services() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(services_->mutex);
    for (const auto& [id, handle] : services_->value) {
      if (handle.state == ServiceHandle::State::Running) ids.push_back(id);
    }
  }
  std::vector<ServiceHandle> running;
  for (const std::string& id : ids) {
    std::optional<ServiceHandle> handle = service_state(id);
    if (handle && handle->state == ServiceHandle::State::Running) running.push_back(std::move(*handle));
  }
  return running;
}

std::vector<std::string> Runner::active_button_ids() {
  std::vector<std::string> ids;
  for (ServiceHandle& handle : running_services()) ids.push_back(std::move(handle.button_id));
  {
    std::lock_guard lock(active_->mutex);
    ids.insert(ids.end(), active_->value.begin(), active_->value.end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void Runner::append_service_log(std::string_view button_id, std::string_view run_id, std::string_view command,
                                std::string_view invoked_by, std::optional<int32_t> exit_code,
                                std::string_view stdout_bytes, std::string_view stderr_bytes,
                                const model::ParamValues& values) {
  RunResult result;
  result.run_id = std::string(run_id);
  result.button_id = std::string(button_id);
  result.exit_code = exit_code;
  result.stdout_text = decode_child_output(stdout_bytes);
  result.stderr_text = decode_child_output(stderr_bytes);
  result.timed_out = false;
  result.duration_ms = 0;
  result.invoked_by = std::string(invoked_by);
  (void)append_log(result, command, values);
}

uint64_t Runner::begin_service_supervision(std::string_view button_id) {
  std::lock_guard lock(supervision_->mutex);
  ServiceSupervision& supervision = supervision_->value[std::string(button_id)];
  supervision.generation += 1;
  supervision.stop_requested = false;
  supervision.restart_times.clear();
  supervision.stop_reason.reset();
  return supervision.generation;
}

bool Runner::service_supervision_current(std::string_view button_id, uint64_t generation) {
  std::lock_guard lock(supervision_->mutex);
  auto found = supervision_->value.find(std::string(button_id));
  return found != supervision_->value.end() && found->second.generation == generation;
}

bool Runner::service_stop_requested(std::string_view button_id) {
  std::lock_guard lock(supervision_->mutex);
  auto found = supervision_->value.find(std::string(button_id));
  return found != supervision_->value.end() && found->second.stop_requested;
}

ServiceExitAction Runner::service_exit_action(std::string_view button_id, uint64_t generation,
                                              std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(supervision_->mutex);
  auto found = supervision_->value.find(std::string(button_id));
  if (found == supervision_->value.end() || found->second.generation != generation || found->second.stop_requested) {
    return {.kind = ServiceExitAction::Kind::NoRestart};
  }
  std::vector<std::chrono::steady_clock::time_point>& restarts = found->second.restart_times;
  std::erase_if(restarts,
                [now](std::chrono::steady_clock::time_point at) { return now > at && now - at >= kRestartWindow; });
  if (restarts.size() >= kMaxRestartsInWindow) {
    return {.kind = ServiceExitAction::Kind::GiveUp, .restarts = static_cast<uint32_t>(restarts.size())};
  }
  size_t earlier = restarts.size();
  restarts.push_back(now);
  return {.kind = ServiceExitAction::Kind::Restart,
          .attempt = static_cast<uint32_t>(earlier + 1),
          .delay_secs = kBackoffSecs[earlier]};
}

bool Runner::service_restart_started(std::string_view button_id, uint64_t generation, uint32_t pid,
                                     std::string_view run_id, std::string_view invoked_by, std::string_view command) {
  // The supervision lock stays held while the process is recorded, so that a start or stop in
  // between cannot leave the restarted process running unsupervised.
  std::lock_guard lock(supervision_->mutex);
  auto found = supervision_->value.find(std::string(button_id));
  if (found == supervision_->value.end() || found->second.generation != generation || found->second.stop_requested) {
    return false;
  }
  service_started(button_id, pid, run_id, invoked_by, command);
  return true;
}

void Runner::note_service_restart_gave_up(std::string_view button_id, std::string_view reason) {
  std::lock_guard lock(supervision_->mutex);
  auto found = supervision_->value.find(std::string(button_id));
  if (found != supervision_->value.end()) found->second.stop_reason = std::string(reason);
}

uint32_t Runner::service_restart_count(std::string_view button_id) {
  std::lock_guard lock(supervision_->mutex);
  auto found = supervision_->value.find(std::string(button_id));
  return found == supervision_->value.end() ? 0 : static_cast<uint32_t>(found->second.restart_times.size());
}

std::optional<std::string> Runner::service_restart_stop_reason(std::string_view button_id) {
  std::lock_guard lock(supervision_->mutex);
  auto found = supervision_->value.find(std::string(button_id));
  if (found == supervision_->value.end()) return std::nullopt;
  return found->second.stop_reason;
}

}  // namespace runner

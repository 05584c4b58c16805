// One-shot runs: starting a button's command, pumping its output under the timeout, killing its
// process group, and recording the run's status and history.
//
// A run works as a task of its own on the runner's executor (a small pool of threads that lives
// as long as the process), on a strand of its own, holding the runner. Its caller only awaits the
// result, so a caller that goes away (a cancelled coroutine, a destroyed execution context) never
// stops a started run half-way: the run still ends, or times out, and writes its final status
// and its history record. The blocking steps of a run (library lookups, file writes, the history)
// run on the runner's threads, never on the caller's.
#include "runner/runner.h"

#include <signal.h>

#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/handoff.h"
#include "runner/output_pump.h"
#include "runner/result_json.h"
#include "runner/run_files.h"
#include "runner/tree_kill.h"
#include "store/hub.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/path_lock.h"
#include "util/text.h"
#include "util/uuid.h"

namespace runner {

util::OnceCell<std::string> NOTIFY_URL;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// After the group kill of a timed-out run, how long the pipes and then the child are still
// waited for. Whatever keeps them open longer (a process that left the group) is left behind.
constexpr auto kAfterKillGrace = std::chrono::seconds(1);
constexpr unsigned kRunThreads = 2;

// The executor every run works on: threads that live as long as the process.
asio::io_context& run_context() {
  static asio::io_context* context = [] {
    auto* ctx = new asio::io_context;  // never destroyed: runs may still be going at exit
    // Never released either: the threads wait for runs for the life of the process.
    [[maybe_unused]] auto* idle = new asio::executor_work_guard<asio::io_context::executor_type>(ctx->get_executor());
    for (unsigned i = 0; i < kRunThreads; ++i) std::thread([ctx] { ctx->run(); }).detach();
    return ctx;
  }();
  return *context;
}

uint64_t elapsed_ms(Clock::time_point start) {
  auto elapsed = Clock::now() - start;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The bearer token handed to children: desktop_token trimmed, when readable as UTF-8 and not blank.
std::optional<std::string> notify_token() {
  util::Result<std::string> text = util::read_file(store::knobulate_dir() / "desktop_token");
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  std::string_view token = util::trim(*text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::vector<std::pair<std::string, std::string>> child_environment(std::string_view button_id, const fs::path& bundle,
                                                                   const std::optional<std::string>& push_id,
                                                                   const std::optional<std::string>& device_id) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"KNB_ID", std::string(button_id)},
      {"KNB_RES", bundle.string()},
      {"KNB_HUB_URL", store::default_hub()},
  };
  auto add_trimmed = [&](const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    std::string_view trimmed = util::trim(*value);
    if (!trimmed.empty()) env.emplace_back(name, std::string(trimmed));
  };
  add_trimmed("KNB_PUSH_ID", push_id);
  add_trimmed("KNB_DEVICE_ID", device_id);
  if (const std::string* url = NOTIFY_URL.get()) {
    env.emplace_back("KNB_NOTIFY_URL", *url);
    if (std::optional<std::string> token = notify_token()) env.emplace_back("KNB_NOTIFY_TOKEN", std::move(*token));
  }
  return env;
}

// `sh -c command` in the bundle folder with the button's environment, its output piped to us.
platform::SpawnOptions child_options(std::string_view button_id, std::string_view folder, std::string_view command,
                                     const std::optional<std::string>& push_id,
                                     const std::optional<std::string>& device_id) {
  const fs::path bundle = store::bundle_dir(folder, button_id);
  platform::SpawnOptions options = platform::shell_command(std::string(command));
  options.working_dir = bundle;
  options.extra_env = child_environment(button_id, bundle, push_id, device_id);
  options.pipe_stdout = options.pipe_stderr = true;
  return options;
}

// The child's end; none when the wait failed.
asio::awaitable<std::optional<platform::ExitStatus>> wait_for_child(platform::Child& child) {
  util::Result<platform::ExitStatus> status = co_await child.async_wait();
  if (!status) co_return std::nullopt;
  co_return *status;
}

// The group kill of a timed-out run, waiting on a timer between its probes instead of sleeping.
asio::awaitable<void> kill_tree_async(uint32_t pid) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  detail::TreeKill kill(pid);
  while (std::optional<std::chrono::milliseconds> wait = kill.step()) {
    pause.expires_after(*wait);
    (void)co_await pause.async_wait(kNoThrow);
  }
}

// The deadline of a run: `timeout` seconds from now, or never (also when it cannot be represented).
Clock::time_point deadline_after(std::optional<uint64_t> timeout) {
  if (!timeout) return Clock::time_point::max();
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (*timeout >= static_cast<uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::seconds(*timeout);
}

}  // namespace

// --- RunResult --------------------------------------------------------------------------------------

util::OrderedJson RunResult::to_ordered_json() const {
  util::OrderedJson out = util::OrderedJson::object();
  out["run_id"] = run_id;
  out["button_id"] = button_id;
  out["exit_code"] = exit_code ? util::OrderedJson(*exit_code) : util::OrderedJson(nullptr);
  out["stdout"] = stdout_text.str();
  out["stderr"] = stderr_text.str();
  out["timed_out"] = timed_out;
  out["duration_ms"] = duration_ms;
  out["invoked_by"] = invoked_by;
  if (artifact) out["artifact"] = artifact->to_ordered_json();
  if (output_truncated) out["output_truncated"] = true;
  if (output_size) out["output_size"] = *output_size;
  return out;
}

std::string RunResult::to_json_text() const { return RunResultJson(*this, util::KeyOrder::kDeclared).text(); }

util::Json RunResult::to_json() const {
  util::Json out = {
      {"run_id", run_id},
      {"button_id", button_id},
      {"exit_code", exit_code ? util::Json(*exit_code) : util::Json(nullptr)},
      {"stdout", stdout_text.str()},
      {"stderr", stderr_text.str()},
      {"timed_out", timed_out},
      {"duration_ms", duration_ms},
      {"invoked_by", invoked_by},
  };
  if (artifact) out["artifact"] = artifact->to_json();
  if (output_truncated) out["output_truncated"] = true;
  if (output_size) out["output_size"] = *output_size;
  return out;
}

// --- RunGuard ------------------------------------------------------------------------------------------

RunGuard::RunGuard(std::shared_ptr<ActiveSet> active, std::string button_id)
    : active_(std::move(active)), button_id_(std::move(button_id)) {}

RunGuard RunGuard::register_run(std::shared_ptr<ActiveSet> active, std::string button_id) {
  {
    std::lock_guard lock(active->mutex);
    active->value.insert(button_id);
  }
  return RunGuard(std::move(active), std::move(button_id));
}

RunGuard::~RunGuard() {
  if (!active_) return;  // moved from
  std::lock_guard lock(active_->mutex);
  active_->value.erase(button_id_);
}

// --- Runner ------------------------------------------------------------------------------------------------

Runner::Runner()
    : services_(std::make_shared<ServicesMap>()),
      pids_(std::make_shared<PidsMap>()),
      active_(std::make_shared<ActiveSet>()),
      supervision_(std::make_shared<SupervisionMap>()),
      pending_trims_(std::make_shared<PendingTrims>()) {}

std::shared_ptr<Runner> Runner::create() {
  std::shared_ptr<Runner> runner(new Runner());
  runner->take_back();
  return runner;
}

util::Result<platform::Child> Runner::spawn_tracked(const asio::any_io_executor& executor, std::string_view button_id,
                                                    std::string_view folder, std::string_view command,
                                                    const std::optional<std::string>& push_id,
                                                    const std::optional<std::string>& device_id) {
  return platform::spawn(executor, child_options(button_id, folder, command, push_id, device_id));
}

asio::awaitable<RunResult> Runner::run_once(RunRequest request) {
  co_return co_await run_once_with_id(std::move(request), std::nullopt);
}

asio::awaitable<RunResult> Runner::run_once_with_id(RunRequest request, std::optional<std::string> run_id) {
  const Clock::time_point start = Clock::now();
  std::string id = run_id && is_valid_run_id(*run_id) ? std::move(*run_id) : util::uuid_v4();
  auto handoff = std::make_shared<detail::Handoff<RunResult>>();
  RunResult failed;  // what the caller gets should the run's task itself fail
  failed.run_id = id;
  failed.button_id = request.button_id;
  failed.invoked_by = request.invoked_by;
  // The history is trimmed once the caller has the result: the trim rewrites a file, and the
  // caller need not wait for that.
  auto trim = std::make_shared<std::optional<HistoryTrim>>();
  asio::co_spawn(asio::make_strand(run_context()),
                 execute(shared_from_this(), std::move(request), std::move(id), start, trim),
                 [self = shared_from_this(), handoff, trim, failed = std::move(failed)](std::exception_ptr error,
                                                                                        RunResult result) mutable {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       failed.stderr_text = std::string("run failed: ") + e.what();
                     } catch (...) {
                       failed.stderr_text = "run failed";
                     }
                     result = std::move(failed);
                   }
                   handoff->deliver(std::move(result));
                   if (*trim) self->trim_after_reply(**trim);
                 });
  co_return co_await handoff->async_wait(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<RunResult> Runner::execute(std::shared_ptr<Runner> self, RunRequest request, std::string run_id,
                                           Clock::time_point start, std::shared_ptr<std::optional<HistoryTrim>> trim) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  RunResult result;
  result.run_id = std::move(run_id);
  result.button_id = request.button_id;
  result.invoked_by = request.invoked_by;

  platform::SpawnOptions options =
      child_options(request.button_id, request.folder, request.command, request.push_id, request.device_id);
  // The run's shell ends with the program, however the program ends (a service's outlives it).
  // Runs start on the runner's own threads, which live as long as the program.
  options.parent_death_signal = SIGKILL;
  util::Result<platform::Child> child = platform::spawn(executor, options);
  if (!child) {
    result.stderr_text = "spawn failed: " + child.error();
    result.duration_ms = elapsed_ms(start);
    co_return result;
  }
  RunGuard guard = RunGuard::register_run(self->active_, request.button_id);
  const uint32_t pid = child->pid();
  const util::SystemTime started_at = std::chrono::system_clock::now();

  {
    const fs::path tail = tail_file_in(store::bundle_dir(request.folder, request.button_id));
    util::PathLock lock(tail);
    (void)util::write_file_in_place(tail, "", 0666);
  }
  // The bundle is looked up once; its status and live tail are written there for the whole run.
  const std::optional<fs::path> bundle =
      request.listed_bundle ? request.listed_bundle : detail::listed_bundle_dir(request.button_id);
  std::optional<RunStatus> running;
  if (bundle) {
    // The process's start time and boot let a later start of the program tell whether it still
    // runs, should this program end before the run does.
    const std::optional<uint64_t> start_ticks = platform::process_start_ticks(pid);
    RunStatus status{.button_id = request.button_id,
                     .run_id = result.run_id,
                     .mode = request.mode,
                     .pid = pid,
                     .started_at = started_at,
                     .state = "running",
                     .exit_code = std::nullopt,
                     .invoked_by = request.invoked_by,
                     .command = std::nullopt,
                     .start_ticks = start_ticks,
                     .boot_id = start_ticks ? platform::boot_id() : std::nullopt};
    detail::write_status_file(status_file_in(*bundle), status);
    running = std::move(status);
  }

  OutputPump pump(child->take_stdout(), child->take_stderr(),
                  bundle ? std::optional<fs::path>(tail_file_in(*bundle)) : std::nullopt);
  pump.collect_text(store::knobulate_dir().string());
  asio::steady_timer deadline(executor);
  deadline.expires_at(deadline_after(request.timeout_secs));

  // The deadline bounds the output and the wait for the child alike.
  std::optional<platform::ExitStatus> ended;
  bool timed_out = !co_await pump.run(deadline);
  if (!timed_out) {
    // Once its pipes close, the child has nearly always ended already: it is reaped at once,
    // without the race against the deadline.
    util::Result<std::optional<platform::ExitStatus>> now = child->try_wait();
    if (now && *now) {
      ended = **now;
    } else {
      auto first = co_await (wait_for_child(*child) || wait_until(deadline));
      if (first.index() == 0) {
        ended = std::get<0>(first);
      } else {
        timed_out = true;
      }
    }
  }
  if (timed_out) {
    co_await kill_tree_async(pid);
    // Output still on its way is taken, for a short while: a process that left the group may
    // hold the pipes open for as long as it likes.
    deadline.expires_after(kAfterKillGrace);
    co_await pump.run(deadline);
    pump.abandon();
    deadline.expires_after(kAfterKillGrace);
    (void)co_await (wait_for_child(*child) || wait_until(deadline));
  }

  result.exit_code = !timed_out && ended ? ended->exit_code() : std::nullopt;
  result.timed_out = timed_out;
  result.stdout_text = pump.take_stdout_text();
  result.stderr_text = pump.take_stderr_text();
  result.duration_ms = elapsed_ms(start);

  if (running) detail::finish_status_file(status_file_in(*bundle), *running, result.exit_code);
  std::optional<HistoryTrim> history_trim;
  result.artifact = self->write_history_record(result, request.command, request.values, bundle, history_trim);
  if (history_trim) self->pending_trims_->add();
  *trim = std::move(history_trim);
  co_return result;
}

}  // namespace runner

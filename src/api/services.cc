#include "api/services.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/blocking.h"
#include "api/run_routes.h"
#include "runner/output_pump.h"
#include "runner/runner.h"
#include "store/paths.h"
#include "util/log.h"
#include "util/uuid.h"

namespace api {
namespace {

// Output of the current run kept in memory: a little more than the 100,000 bytes of merged
// output that its history record keeps, so the record is the same as with everything kept.
constexpr size_t kKeptOutputBytes = 128 * 1024;

// Why a button that exited is not restarted at all; none when it may be.
std::optional<std::string> not_restartable(const model::ButtonDef& def) {
  if (def.run_mode() != model::RunMode::Service) return "not a service-mode button";
  if (!def.enabled) return "button is disabled";
  return std::nullopt;
}

// Why a reloaded definition may not be started again after the backoff; none when it may.
std::optional<std::string> restart_refusal(const model::ButtonDef& def) {
  if (std::optional<std::string> reason = not_restartable(def)) return reason;
  if (!def.restart_on_exit) return "restart_on_exit is false";
  if (std::optional<model::OutOfRange> out = def.first_out_of_range(def.default_values())) return out->message;
  return std::nullopt;
}

// Reads both pipes of the current run into the live tail and memory until both have ended, then
// waits for the process. The exit code of a normal exit; none after a signal or a failed wait.
asio::awaitable<std::optional<int32_t>> drain_service_child(Supervision& s, runner::OutputPump& pump) {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await pump.run(never);
  util::Result<platform::ExitStatus> ended = co_await s.child.async_wait();
  if (!ended) co_return std::nullopt;
  co_return ended->exit_code();
}

std::filesystem::path tail_of(const store::LoadedButton& button) {
  return runner::tail_file_in(store::bundle_dir(button.folder, button.def.id));
}

}  // namespace

ServiceClock ServiceClock::real() {
  return {.now = [] { return std::chrono::steady_clock::now(); },
          .sleep = [](std::chrono::seconds delay) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            co_await timer.async_wait(asio::use_awaitable);
          }};
}

asio::awaitable<util::Result<ServiceStart>> start_service_fire_forget(
    std::shared_ptr<runner::Runner> runner, store::LoadedButton button, std::string invoked_by,
    std::optional<std::string> run_id, std::optional<std::string> push_id, std::optional<std::string> device_id,
    ServiceClock clock) {
  const model::ButtonDef& def = button.def;
  const std::string id = def.id;
  if (!def.enabled) co_return util::Error{disabled_text(def)};
  if (std::optional<model::OutOfRange> out = def.first_out_of_range(def.default_values()))
    co_return util::Error{out->message};

  // Stopping the old instance may wait up to two seconds for its process to go.
  auto stop_old = [&] { runner->service_stop(id); };
  co_await run_blocking(stop_old);
  const uint64_t generation = runner->begin_service_supervision(id);
  std::string command = def.render_command({});
  std::string run = run_id && runner::is_valid_run_id(*run_id) ? std::move(*run_id) : util::uuid_v4();

  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  util::Result<platform::Child> child =
      runner::Runner::spawn_tracked(strand, id, button.folder, command, push_id, device_id);
  if (!child) {
    runner->service_exited(id, std::nullopt);
    util::log_err("[service] spawn failed for " + id + ": " + child.error());
    co_return util::Error{"spawn failed: " + child.error()};
  }
  const uint32_t pid = child->pid();
  runner->service_started(id, pid, run, invoked_by, command);
  util::log_err("[runner] service spawn " + id + " pid=" + std::to_string(pid) + " by=" + invoked_by);
  asio::co_spawn(strand,
                 supervise_service(Supervision{.runner = runner,
                                               .button = std::move(button),
                                               .child = std::move(*child),
                                               .generation = generation,
                                               .run_id = run,
                                               .command = std::move(command),
                                               .invoked_by = std::move(invoked_by),
                                               .push_id = std::move(push_id),
                                               .device_id = std::move(device_id),
                                               .clock = std::move(clock)}),
                 asio::detached);
  co_return ServiceStart{pid, std::move(run)};
}

asio::awaitable<void> supervise_service(Supervision s) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  runner::Runner& runner = *s.runner;
  const std::string id = s.button.def.id;
  auto still_ours = [&] {
    return runner.service_supervision_current(id, s.generation) && !runner.service_stop_requested(id);
  };

  for (;;) {
    runner::OutputPump pump(s.child.take_stdout(), s.child.take_stderr(), tail_of(s.button));
    pump.keep_last(kKeptOutputBytes);
    const std::optional<int32_t> exit_code = co_await drain_service_child(s, pump);

    // A stop removed the status file and a newer start replaced it: then the run is not ours to
    // record.
    if (runner::Runner::status_of(id, s.run_id)) {
      runner.service_exited(id, exit_code);
      runner.append_service_log(id, s.run_id, s.command, s.invoked_by, exit_code, pump.stdout_bytes(),
                                pump.stderr_bytes(), {});
    }

    if (!still_ours()) co_return;
    std::optional<store::LoadedButton> reloaded = find_button(id);
    if (!reloaded) {
      util::log_err("[runner] service " + id + " no longer exists \u2014 supervision stopped");
      co_return;
    }
    if (std::optional<std::string> reason = not_restartable(reloaded->def)) {
      util::log_err("[runner] service " + id + " not restarted: " + *reason);
      co_return;
    }
    if (!reloaded->def.restart_on_exit) co_return;

    const runner::ServiceExitAction action = runner.service_exit_action(id, s.generation, s.clock.now());
    if (action.kind == runner::ServiceExitAction::Kind::NoRestart) co_return;
    if (action.kind == runner::ServiceExitAction::Kind::GiveUp) {
      const std::string reason = "restart loop: gave up after " + std::to_string(action.restarts) + " attempts";
      util::log_err("[runner] service " + id + " " + reason + " \u2014 left stopped (not supervised anymore)");
      runner.note_service_restart_gave_up(id, reason);
      co_return;
    }
    util::log_err("[runner] service restart " + id + " attempt " + std::to_string(action.attempt) + " (backoff " +
                  std::to_string(action.delay_secs) + "s)");
    co_await s.clock.sleep(std::chrono::seconds(action.delay_secs));

    // The wait may have seen a stop, a newer start or an edit of the button.
    if (!still_ours()) co_return;
    reloaded = find_button(id);
    if (!reloaded) co_return;
    if (std::optional<std::string> refusal = restart_refusal(reloaded->def)) {
      util::log_err("[runner] service " + id + " restart cancelled: " + *refusal);
      co_return;
    }
    std::string command = reloaded->def.render_command({});
    util::Result<platform::Child> child =
        runner::Runner::spawn_tracked(executor, id, reloaded->folder, command, s.push_id, s.device_id);
    if (!child) {
      util::log_err("[service] restart spawn failed for " + id + ": " + child.error());
      runner.service_exited(id, std::nullopt);
      co_return;
    }
    const uint32_t pid = child->pid();
    std::string run_id = util::uuid_v4();
    if (!runner.service_restart_started(id, s.generation, pid, run_id, s.invoked_by, command)) {
      // A stop or a newer start came in while the process was being started.
      auto kill = [pid] { runner::Runner::kill_tree(pid); };
      co_await run_blocking(kill);
      co_return;
    }
    util::log_err("[runner] service spawn " + id + " pid=" + std::to_string(pid) + " by=" + s.invoked_by +
                  " (restart)");
    s.button = std::move(*reloaded);
    s.child = std::move(*child);
    s.run_id = std::move(run_id);
    s.command = std::move(command);
  }
}

}  // namespace api

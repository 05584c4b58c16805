// Service buttons: starting one under supervision, and the supervisor that keeps it running.
//
// A start stops the button's previous process, opens a new supervision generation in the runner,
// starts the command rendered from the parameter defaults and hands the process to a supervisor
// task on the caller's run time, then returns at once with the process id and run id:
//
//   util::Result<ServiceStart> started =
//       co_await api::start_service_fire_forget(runner, button, "phone Pixel", run_id, push_id, device_id);
//
// The supervisor copies the output into the live tail as it comes, records each exit in the run
// history, and starts the command again after 1, 2, 4, 8 and then 16 s while the button (as it
// is on disk at that moment) is still an enabled service with restart_on_exit, giving up when an
// exit finds 5 restarts within the last 600 s. A stop, or a newer start of the same button, ends
// it at its next step without a restart or a log line. All process, status and restart state
// belongs to the runner; the supervisor only decides when to call it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "platform/process.h"
#include "store/library.h"
#include "util/result.h"

namespace runner {
class Runner;
}

namespace api {

// The body of POST /api/service/start and /api/service/stop.
struct IdRequest {
  static constexpr std::string_view kRecordName = "IdRequest";
  std::string id;
  template <class Members>
  void members(Members& m) {
    m.required("id", id);
  }
};

// A started service: its process id (0 when the system gave none) and the run id used.
struct ServiceStart {
  uint32_t pid = 0;
  std::string run_id;
};

// How a supervisor tells the time and waits out a backoff. Tests put in a clock of their own so
// that a restart loop takes no minutes.
struct ServiceClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Completes after `delay`, on the awaiting coroutine's executor.
  std::function<asio::awaitable<void>(std::chrono::seconds delay)> sleep;

  // The steady clock and a timer.
  static ServiceClock real();
};

// Starts `button` as a service; must be awaited from a coroutine, on whose executor the supervisor
// then runs. Errors, in this order, each leaving a running instance alone: the disabled text, the
// bounds message of the first parameter default out of range; then, after the old instance was
// stopped, "spawn failed: {e}". The run id is `run_id` when runner::is_valid_run_id accepts it,
// else a new UUID. The process's environment gets `push_id` and `device_id`.
asio::awaitable<util::Result<ServiceStart>> start_service_fire_forget(
    std::shared_ptr<runner::Runner> runner, store::LoadedButton button, std::string invoked_by,
    std::optional<std::string> run_id, std::optional<std::string> push_id, std::optional<std::string> device_id,
    ServiceClock clock = ServiceClock::real());

// One supervision: the process of the current run and what every restart keeps.
struct Supervision {
  std::shared_ptr<runner::Runner> runner;
  store::LoadedButton button;  // as at the start (a restart reloads it from disk)
  platform::Child child;       // with its stdout and stderr pipes
  uint64_t generation = 0;     // from runner::Runner::begin_service_supervision
  std::string run_id;
  std::string command;
  std::string invoked_by;
  std::optional<std::string> push_id;
  std::optional<std::string> device_id;
  ServiceClock clock;
};

// The supervisor task: runs until supervision ends.
asio::awaitable<void> supervise_service(Supervision supervision);

}  // namespace api

// One scheduled run: the detached task that a pass starts for a due button. It runs the rendered
// command through the shared runner, writes the "finished" line, and reports a run that did not
// succeed (no exit code, a non-zero code, or a time-out) in the notifications list and as a
// banner. Nobody awaits it; the run's own records are written by the runner.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "model/button_def.h"
#include "runner/runner.h"

namespace scheduler {

// Everything one fire needs, copied out of the pass so that the task owns it.
struct FireTask {
  std::string button_id;
  std::string title;
  std::string folder;                    // the bundle's library folder, "" for the root
  std::string command;                   // already rendered
  std::optional<uint64_t> timeout_secs;  // none: no limit
  std::string mode;                      // "scheduled"
  model::ParamValues values;
  std::string description;  // the schedule in words, the notification's subtitle
  std::shared_ptr<runner::Runner> runner;
};

// Runs the task's command to its end on the awaiting coroutine's executor.
boost::asio::awaitable<void> fire(FireTask task);

// "Some(3)" or "None": how the scheduler's lines and texts write an optional exit code.
std::string exit_code_text(std::optional<int32_t> code);

// The body of the notification for a run that did not succeed: "timed out after {secs}s"
// (0 without a timeout) or "exit {code}", then " — " and the first 200 characters of the
// trimmed stderr when that is not empty.
std::string failure_text(const runner::RunResult& result, std::optional<uint64_t> timeout_secs);

// Adds "Scheduled run failed: {title}" with `body` to the notifications list, the schedule's
// description as subtitle, and shows the entry as a banner.
void notify_failure(std::string_view title, std::string body, std::string_view description, std::string_view button_id);

}  // namespace scheduler

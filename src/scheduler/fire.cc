/*
 * Runs one scheduled command and reports its failure. fire turns its task into a run request,
 * awaits the shared runner and logs the outcome; a success ends there. Otherwise failure_text
 * words the cause and notify_failure puts it in the notifications list and then on a banner. No
 * state is kept here between fires.
 */
#include "scheduler/fire.h"

#include <utility>

#include "notify/notify.h"
#include "util/log.h"
#include "util/text.h"

namespace scheduler {
namespace {

// How much of a failed run's stderr goes into its notification, in characters.
constexpr size_t kStderrExcerpt = 200;

}  // namespace

std::string exit_code_text(std::optional<int32_t> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::string failure_text(const runner::RunResult& result, std::optional<uint64_t> timeout_secs) {
  // The time-out takes precedence over an exit code: with a limit of 30 the text starts "timed out
  // after 30s" whatever the code, and without a time-out a code of 3 gives "exit Some(3)".
  std::string text = result.timed_out ? "timed out after " + std::to_string(timeout_secs.value_or(0)) + "s"
                                      : "exit " + exit_code_text(result.exit_code);
  std::string excerpt = runner::trimmed_excerpt(result.stderr_text, kStderrExcerpt);
  if (!excerpt.empty()) {
    text += " — ";
    text += excerpt;
  }
  return text;
}

void notify_failure(std::string_view title, std::string body, std::string_view description,
                    std::string_view button_id) {
  // Built before the list is tried, so that a complete entry is left for the banner if adding
  // fails. `body` is moved into it and must be read from there afterwards.
  notify::DesktopNotification entry{.title = "Scheduled run failed: " + std::string(title),
                                    .body = std::move(body),
                                    .subtitle = std::string(description),
                                    .button_id = std::string(button_id)};
  util::Result<notify::DesktopNotification> added =
      notify::add(entry.title, entry.body, entry.subtitle, entry.button_id, std::nullopt);
  // The banner still tells the user of the failed run when the list could not keep it.
  if (!added) util::log_err("[notify] " + added.error());
  // Prefers the entry that the list returned over the local one.
  notify::show_banner(added ? *added : entry);
}

boost::asio::awaitable<void> fire(FireTask task) {
  runner::RunRequest request;
  request.button_id = task.button_id;
  request.folder = task.folder;
  request.command = task.command;
  request.timeout_secs = task.timeout_secs;
  request.mode = task.mode;
  request.invoked_by = "schedule";
  request.values = task.values;
  runner::RunResult result = co_await task.runner->run_once(std::move(request));

  // Logged for successes too, ahead of the early return.
  util::log_err("[schedule] " + task.button_id + " finished exit=" + exit_code_text(result.exit_code) + " timed_out=" +
                (result.timed_out ? "true" : "false") + " " + std::to_string(result.duration_ms) + "ms");

  // An absent exit code does not equal 0, so it counts as failure, as does a timed-out run that
  // still reported 0.
  bool succeeded = result.exit_code == 0 && !result.timed_out;
  if (succeeded) co_return;
  notify_failure(task.title, failure_text(result, task.timeout_secs), task.description, task.button_id);
}

}  // namespace scheduler

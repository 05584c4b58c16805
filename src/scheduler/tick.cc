/*
 * Takes each button of the library through a fixed chain of checks for one local minute and starts
 * a detached task for those that are due. The claimed minutes and the ids already warned about
 * live in two process-wide records, each behind its own mutex, so they carry over from pass to
 * pass. A button that is due but cannot start is logged and reported to the user instead of
 * started.
 */
#include "scheduler/tick.h"

#include <optional>
#include <unordered_set>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "scheduler/fire.h"
#include "settings/device_id.h"
#include "util/log.h"
#include "util/text.h"

namespace scheduler {
namespace {

struct WarnedIds {
  std::mutex mutex;
  std::unordered_set<std::string> ids;
};

// Both process-wide records are made on first use and never destroyed: the scheduler thread
// may still be using them while the process exits.
WarnedIds& warned() {
  static WarnedIds* ids = new WarnedIds();
  return *ids;
}

void log_line(std::string_view id, std::string_view rest) {
  util::log_err("[schedule] " + std::string(id) + " " + std::string(rest));
}

// Stores `key` as the id's last fired minute; false when it was stored already.
bool claim_minute(const std::string& id, std::string_view key) {
  FiredMinutes& minutes = fired();
  // One lock covers both the comparison and the store, so of two callers with the same id and key
  // only one gets true.
  std::lock_guard lock(minutes.mutex);
  // A new id gets an empty string here, which differs from a key such as "2024-06-01T09:30", so
  // its first claim succeeds.
  std::string& last = minutes.keys[id];
  if (last == key) return false;
  last = std::string(key);
  return true;
}

// A due button that cannot start: its line, then a notification and a banner.
void fail_to_start(const model::ButtonDef& def, std::string_view description, std::string message) {
  // The line is written first because the message is moved away in the next call.
  log_line(def.id, "skipped — " + message);
  notify_failure(def.title, std::move(message), description, def.id);
}

// A button without a status counts as not running.
bool run_in_progress(const std::string& id) {
  std::optional<runner::RunStatus> status = runner::Runner::run_status(id);
  return status && status->state == "running";
}

void consider(const std::shared_ptr<runner::Runner>& runner, const boost::asio::any_io_executor& fires,
              const store::LoadedButton& loaded, const model::LocalDateTime& when, std::string_view key) {
  const model::ButtonDef& def = loaded.def;
  model::RunMode mode = def.run_mode();
  if (mode != model::RunMode::Scheduled) return;
  if (!def.enabled) {
    log_line(def.id, "skipped (disabled)");
    return;
  }
  // An unset schedule_enabled counts as on; only an explicit false turns the schedule off.
  if (!def.schedule_enabled.value_or(true) || !def.schedule) return;
  const model::Schedule& schedule = *def.schedule;
  if (!schedule.errors.empty() || !schedule.cron) {
    warn_once(def.id, [&] {
      // The reason is "no minutes" when parsing reported no error and yet left no cron.
      std::string reason = schedule.errors.empty() ? "no minutes" : util::join(schedule.errors, "; ");
      log_line(def.id, "cannot parse the schedule — not running: " + reason);
    });
    return;
  }
  if (!schedule.matches(when)) return;
  // This comes before the claim, so a minute skipped here is not recorded as fired.
  if (run_in_progress(def.id)) {
    log_line(def.id, "skipped — previous run still in progress");
    return;
  }
  // Claiming ahead of the parameter checks means that a button that fails them is reported once
  // for this minute, not again under the same key.
  if (!claim_minute(def.id, key)) return;

  std::string description = schedule.describe();
  std::vector<std::string> missing = def.schedule_missing_params();
  if (!missing.empty()) {
    fail_to_start(def, description, "cannot run — missing parameter defaults: " + util::join(missing, ", "));
    return;
  }
  model::ParamValues values = def.default_values();
  // Device parameters are filled in before the range check and the rendering, so both see the
  // final values.
  store::fill_device_params(def, values);
  if (std::optional<model::OutOfRange> bad = def.first_out_of_range(values)) {
    fail_to_start(def, description, "cannot run — " + bad->message);
    return;
  }

  FireTask task;
  task.button_id = def.id;
  task.title = def.title;
  task.folder = loaded.folder;
  task.command = def.render_command(values);
  // A scheduled button always has a limit of at least one second.
  if (std::optional<int64_t> timeout = mode.effective_timeout(def.timeout); timeout && *timeout > 0) {
    // The test for a positive number keeps a negative limit from wrapping to a huge unsigned one.
    task.timeout_secs = static_cast<uint64_t>(*timeout);
  }
  task.mode = std::string(mode.word());
  task.values = std::move(values);
  task.description = description;
  // The task shares ownership of the runner, which therefore stays alive while the detached fire
  // needs it.
  task.runner = runner;

  log_line(def.id, "started (" + description + ")");
  boost::asio::co_spawn(fires, fire(std::move(task)), boost::asio::detached);
}

}  // namespace

FiredMinutes& fired() {
  static FiredMinutes* minutes = new FiredMinutes();
  return *minutes;
}

void warn_once(std::string_view button_id, const std::function<void()>& report) {
  WarnedIds& set = warned();
  std::lock_guard lock(set.mutex);
  // The id is stored before the report runs. The report must not call warn_once itself, because
  // the mutex is held and is not recursive.
  if (!set.ids.emplace(button_id).second) return;
  report();
}

void tick(const std::shared_ptr<runner::Runner>& runner, const boost::asio::any_io_executor& fires,
          const model::LocalDateTime& when, std::string_view key) {
  tick_buttons(runner, fires, store::load_all().buttons, when, key);
}

void tick_buttons(const std::shared_ptr<runner::Runner>& runner, const boost::asio::any_io_executor& fires,
                  const std::vector<store::LoadedButton>& buttons, const model::LocalDateTime& when,
                  std::string_view key) {
  // Entries that share an id also share one claim, so a second one cannot fire in the same minute.
  for (const store::LoadedButton& loaded : buttons) consider(runner, fires, loaded, when, key);
}

}  // namespace scheduler

// One pass of the scheduler over the library, made once per local minute by the scheduler
// thread. Each scheduled button is checked in turn; the first check that fails ends its turn:
//
//   1. run mode scheduled (else silent)
//   2. enabled (else "[schedule] {id} skipped (disabled)", every pass)
//   3. schedule_enabled not false and a schedule present (else silent)
//   4. the schedule parsed (else "... cannot parse the schedule — not running: {reason}", once per
//      process and button)
//   5. the schedule matches this minute (else silent)
//   6. no run in progress by status.json (else "... skipped — previous run still in progress")
//   7. this minute not yet fired for the id; from here on the minute counts as fired
//   8. every placeholder has a default, 9. device parameters get this desktop's id,
//   10. no value out of bounds (8 and 10 fail with a line, a notification and a banner)
//   11. render the command, 12. "[schedule] {id} started ({description})" and start the fire
//       as a detached task on `fires`, without waiting for it.
//
// Nothing in a pass stops the pass: a problem of one button ends only that button's turn.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "model/schedule.h"
#include "runner/runner.h"
#include "store/library.h"

namespace scheduler {

// Button id to the minute key of that button's last fire. Process-wide, never cleared.
struct FiredMinutes {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> keys;
};
FiredMinutes& fired();

// Runs `report` only the first time this process passes `button_id` here; the id is then
// remembered for the life of the process. The report runs while the set's lock is held.
void warn_once(std::string_view button_id, const std::function<void()>& report);

// One pass over the library listing for the local time `when`, whose minute key is `key`
// ("%Y-%m-%dT%H:%M"). Fires are started on `fires`.
void tick(const std::shared_ptr<runner::Runner>& runner, const boost::asio::any_io_executor& fires,
          const model::LocalDateTime& when, std::string_view key);

// The same pass over `buttons`, in their order.
void tick_buttons(const std::shared_ptr<runner::Runner>& runner, const boost::asio::any_io_executor& fires,
                  const std::vector<store::LoadedButton>& buttons, const model::LocalDateTime& when,
                  std::string_view key);

}  // namespace scheduler

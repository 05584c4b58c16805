/*
 * Ends a process group with SIGTERM and, if something outlasts the grace period, SIGKILL.
 * Constructing a TreeKill sends the SIGTERM; each step() then probes without sleeping and returns
 * the pause before the next call, or nothing once it is over. Runner::kill_tree is the blocking
 * caller that sleeps through those pauses.
 */
#include <signal.h>

#include <string>
#include <thread>

#include "platform/process.h"
#include "runner/runner.h"
#include "runner/tree_kill.h"
#include "util/log.h"

namespace runner {
namespace detail {

TreeKill::TreeKill(uint32_t pid) : pid_(pid), start_(std::chrono::steady_clock::now()) {
  (void)platform::signal_group(pid_, SIGTERM);
}

long long TreeKill::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

std::optional<std::chrono::milliseconds> TreeKill::step() {
  const std::string pid = std::to_string(pid_);
  // Counted from the SIGTERM in both phases, so processes that outlive the leader get only the
  // rest of the grace period.
  const bool past_grace = std::chrono::steady_clock::now() - start_ >= kGrace;
  switch (phase_) {
    case Phase::Term:
      if (platform::process_gone(pid_)) {
        util::log_err("[runner] kill_tree " + pid + " died on SIGTERM after " + std::to_string(elapsed_ms()) + "ms");
        phase_ = Phase::Stragglers;
        // Probes the group at once, so one that died with its leader ends without a pause.
        return step();
      }
      if (past_grace) {
        util::log_err("[runner] kill_tree " + pid + " ignored SIGTERM (" + std::to_string(elapsed_ms()) +
                      "ms) — SIGKILL");
        (void)platform::signal_group(pid_, SIGKILL);
        // Set before the pause is returned, so the next step() ends the caller's loop.
        phase_ = Phase::Done;
        return kAfterKill;
      }
      return kProbeEvery;
    case Phase::Stragglers:
      if (platform::group_gone(pid_)) {
        phase_ = Phase::Done;
        return std::nullopt;
      }
      if (past_grace) {
        util::log_err("[runner] kill_tree " + pid + " group outlived its leader (" + std::to_string(elapsed_ms()) +
                      "ms) — SIGKILL");
        (void)platform::signal_group(pid_, SIGKILL);
        phase_ = Phase::Done;
        return kAfterKill;
      }
      return kProbeEvery;
    case Phase::Done:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace detail

void Runner::kill_tree(uint32_t pid) {
  detail::TreeKill kill(pid);
  while (std::optional<std::chrono::milliseconds> pause = kill.step()) std::this_thread::sleep_for(*pause);
}

}  // namespace runner

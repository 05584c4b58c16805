// Internal: the steps of killing a process group, shared by the blocking Runner::kill_tree and the
// asynchronous kill of a timed-out run, which waits on a timer instead of sleeping.
//
// SIGTERM goes to the group; the leader is then probed every 100 ms for up to 2 s. A leader that
// went away (a zombie counts as gone) is logged as having died on SIGTERM; one that is still
// there after 2 s is logged as ignoring it and the group gets SIGKILL, followed by a pause of
// 150 ms. Members that outlive a dead leader (a grandchild that ignores SIGTERM) get the rest of
// the 2 s and then SIGKILL as well, so the whole tree is gone at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace runner::detail {

class TreeKill {
 public:
  static constexpr std::chrono::milliseconds kGrace{2000};
  static constexpr std::chrono::milliseconds kProbeEvery{100};
  static constexpr std::chrono::milliseconds kAfterKill{150};

  // Takes the start instant and sends SIGTERM to the group `pid`.
  explicit TreeKill(uint32_t pid);

  // Does the next probe (and signal); answers how long to wait before calling again, or none
  // when the kill is over.
  std::optional<std::chrono::milliseconds> step();

 private:
  enum class Phase { Term, Stragglers, Done };
  long long elapsed_ms() const;

  uint32_t pid_;
  std::chrono::steady_clock::time_point start_;
  Phase phase_ = Phase::Term;
};

}  // namespace runner::detail

// One running instance per home folder.
//
// The first launch holds an exclusive lock on {program folder}/instance.lock for its whole life
// and listens on the Unix socket {program folder}/instance.sock. A later launch finds the lock
// taken, connects, asks the running instance to show its window, and then exits 0 without
// starting anything. Only the user's own processes are heard (the socket has mode 0600 and the
// peer's user is checked). A lock file or socket left behind by a crashed instance blocks
// nothing: the kernel drops a lock with its holder, and the next first launch replaces the
// socket. The check comes before any other thread or port of the program exists.
//
//   auto instance = app::claim_single_instance(store::knobulate_dir(), [] { show the window; });
//   if (!instance) return 0;   // another instance runs and was asked to show itself
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace app {

// Held by the first instance for the life of the process. Destroying it stops listening,
// removes the socket and releases the lock.
class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  struct State;
  explicit InstanceGuard(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Claims the program folder `program_dir` (made when missing). Returns the guard when this
// process is the one instance: `on_second_launch` then runs on a thread of the guard's own
// each time a later launch asks. Returns null when another instance holds the folder; it has
// been asked to show its window (a line on stderr says so) and this process should exit 0.
// When no lock can be taken at all (an unwritable folder), a line on stderr says so and the
// process runs as the first instance without the guarantee.
std::unique_ptr<InstanceGuard> claim_single_instance(const std::filesystem::path& program_dir,
                                                     std::function<void()> on_second_launch);

}  // namespace app

// Child processes, signals and process probes: the layer beneath the runner and the service
// supervision.
//
// A child is started as posix_spawnp starts one (a clone that shares our memory until its exec,
// the program looked up through our PATH) in a session and process group of its own (its pid is
// also its group id), with an empty signal mask, SIGTERM, SIGINT, SIGHUP and SIGPIPE at their
// default actions, no inherited descriptor above 2, our environment plus extra variables,
// optionally its stdout and stderr as pipes to us, and optionally a signal for its end when
// ours comes. Waiting holds no thread: a pidfd taken right
// after the spawn is watched by Asio, and the child is reaped through that pidfd alone (there is
// no global waitpid(-1) reaper, so other code's children are never reaped here).
//
// One run, as the runner does it (inside a coroutine on `executor`):
//
//   platform::SpawnOptions options = platform::shell_command(command_line);
//   options.working_dir = bundle_folder;
//   options.extra_env = {{"KNB_ID", id}, ...};
//   options.pipe_stdout = options.pipe_stderr = true;
//   util::Result<platform::Child> child = platform::spawn(executor, options);
//   if (!child) return failure("spawn failed: " + child.error());
//   std::optional<platform::ReadPipe> out = child->take_stdout(), err = child->take_stderr();
//   ... pump: co_await (out->async_wait_readable() || err->async_wait_readable()), then
//       readable_now() on both to choose fairly, then co_await async_read_some(buffer) on the
//       chosen one (0 bytes: end of file). A deadline is a steady_timer raced against the pump.
//   ... on timeout: platform::signal_group(child->pid(), SIGTERM), probe with
//       platform::process_gone(child->pid()), then SIGKILL to the group.
//   util::Result<platform::ExitStatus> status = co_await child->async_wait();
//
// The asynchronous operations are coroutines on the caller's executor. Asio's per-operation
// cancellation (a deadline raced with `||`) ends them with an error and leaves the child and its
// pipes usable. util::Result is not default-constructible, which co_spawn's completion tokens
// require of a coroutine's value: co_await these operations from a coroutine of your own.
//
// A Child destroyed before it was waited for kills the shell process with SIGKILL (an abandoned
// run), unless it was released first: a service's process is released so that it outlives the
// program and can be taken back by the next start through is_own_shell_process. Either way the
// child is reaped through its pidfd once it has ended, at a later spawn or handle destruction.
//
// Process ids are unsigned 32-bit numbers as the runner stores them. An id of 0 or above
// INT_MAX is never a process: such an id is refused before it reaches kill(), where it would
// name a process group or every process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "util/result.h"

namespace platform {

// What to start and how.
struct SpawnOptions {
  // Looked up through our own PATH unless it holds a "/".
  std::string program;
  // The whole argument vector, argv[0] included. Empty means {program}.
  std::vector<std::string> args;
  // The child's working folder; empty keeps ours. A folder that cannot be entered fails the spawn.
  std::filesystem::path working_dir;
  // Added to our own environment; a name we have already is overridden, and of two equal names
  // the later wins. Names must be non-empty and hold no "=" or NUL; values hold no NUL.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Pipes to us; without one the child shares our stream. stdin is always shared.
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // When not 0, the signal the child gets once the thread that started it has ended, so also
  // when the program ends, killed or not (the child's own children are not told). Start such a
  // child only from a thread that lives as long as the program.
  int parent_death_signal = 0;
};

// `sh -c <command>` with argv[0] exactly "sh", the form is_own_shell_process recognises.
SpawnOptions shell_command(std::string command);

// How a child ended.
struct ExitStatus {
  bool exited = false;  // true: it exited with `code`; false: a signal ended it
  int code = 0;         // 0 to 255, when exited
  int signal = 0;       // the signal's number, when not exited

  // The exit status when it exited normally, else none.
  std::optional<int> exit_code() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Child;

// Our reading end of a child's stdout or stderr pipe, watched by Asio. Move-only; closing or
// destroying it closes the pipe (a child that writes on gets SIGPIPE or EPIPE).
class ReadPipe {
 public:
  ReadPipe(ReadPipe&&) noexcept = default;
  ReadPipe& operator=(ReadPipe&&) noexcept = default;

  // Waits until a read would not block, then reads at most buffer.size() bytes (never 0).
  // Completes with the number of bytes read; 0 means end of file. The buffer must stay valid
  // until the operation completes.
  boost::asio::awaitable<util::Result<std::size_t>> async_read_some(std::span<char> buffer);

  // Waits until a read would not block: data, end of file or an error is waiting.
  boost::asio::awaitable<util::Status> async_wait_readable();

  // True when a read would not block now. Lets a pump that woke for one pipe see whether the
  // other can be read as well.
  bool readable_now();

  bool is_open() const { return descriptor_.is_open(); }
  void close();

 private:
  friend util::Result<Child> spawn(const boost::asio::any_io_executor&, const SpawnOptions&);
  // Takes ownership of `fd`, a pipe's reading end; closes it on failure.
  static util::Result<ReadPipe> adopt(const boost::asio::any_io_executor& executor, int fd);
  explicit ReadPipe(boost::asio::posix::stream_descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  boost::asio::posix::stream_descriptor descriptor_;
};

// A started child. Move-only, not thread-safe: one owner uses it at a time, and it must outlive
// its pending operations.
class Child {
 public:
  Child(Child&& other) noexcept;
  // Assigning over a handle treats the child it held as destruction does.
  Child& operator=(Child&& other) noexcept;
  ~Child();

  // The child's pid, which is also its process group id and its session id.
  std::uint32_t pid() const { return pid_; }

  // The pipes asked for in SpawnOptions; each can be taken once, none when not asked for.
  std::optional<ReadPipe> take_stdout() { return std::exchange(stdout_, std::nullopt); }
  std::optional<ReadPipe> take_stderr() { return std::exchange(stderr_, std::nullopt); }

  // Completes when the child has ended, reaping it; again later, it gives the same status.
  // Cancelling it (for example a deadline raced against it) leaves the child unreaped and
  // waitable. Holds no thread while the child runs.
  boost::asio::awaitable<util::Result<ExitStatus>> async_wait();

  // Reaps the child when it has ended; none while it still runs. Never blocks.
  util::Result<std::optional<ExitStatus>> try_wait();

  // Blocks the calling thread until the child has ended, then reaps it.
  util::Result<ExitStatus> wait();

  // True once the child has been reaped by one of the waits.
  bool waited() const { return status_.has_value(); }

  // From now on destroying this handle leaves the child running; the handle can still be
  // waited for. A released child that nobody waits for is reaped once it has ended, at a later
  // spawn or handle destruction.
  void release() { released_ = true; }

 private:
  friend util::Result<Child> spawn(const boost::asio::any_io_executor&, const SpawnOptions&);
  Child(std::uint32_t pid, boost::asio::posix::stream_descriptor pidfd, std::optional<ReadPipe> out,
        std::optional<ReadPipe> err);

  void record(ExitStatus status);
  void abandon();

  std::uint32_t pid_ = 0;
  boost::asio::posix::stream_descriptor pidfd_;  // closed once reaped, and when moved from
  std::optional<ReadPipe> stdout_;
  std::optional<ReadPipe> stderr_;
  std::optional<ExitStatus> status_;
  bool released_ = false;
};

// Starts a child. Its pipes and its exit are watched on `executor`. A failure gives the system's
// text, for example "No such file or directory (os error 2)" for a missing working folder or
// program.
util::Result<Child> spawn(const boost::asio::any_io_executor& executor, const SpawnOptions& options);

// A finished child and what it wrote.
struct Captured {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs a child to its end on a private event loop, collecting both of its output streams, and
// blocks the calling thread meanwhile. For short helper commands (the host name lookup), not for
// button runs. Fails like spawn, or when the wait fails.
util::Result<Captured> run_and_capture(SpawnOptions options);

// Sends `signal` to every process of the group `pgid` (killpg). Refuses ids that are not a
// process (see above), group 1, and our own process group. Callers that ignore failures say so by
// dropping the Status.
util::Status signal_group(std::uint32_t pgid, int signal);

// True when no process of the group `pgid` is alive: the group is empty, holds nothing we may
// signal, or every member has ended and waits to be reaped. Lets a kill see members that outlived
// the group's leader (a grandchild that ignores SIGTERM) while the leader is already gone. Scans
// /proc. Ids that are not a process are gone.
bool group_gone(std::uint32_t pgid);

// True when the process `pid` has gone: the null signal cannot reach it (it does not exist or
// may not be signalled), or it has ended and waits to be reaped. A zombie still answers the
// null signal, so it is recognised by its state in /proc; a child that exits on SIGTERM is
// therefore gone at once, before anyone reaps it. Ids that are not a process are gone.
bool process_gone(std::uint32_t pid);

// The opposite of process_gone.
inline bool process_alive(std::uint32_t pid) { return !process_gone(pid); }

// What /proc/<pid>/stat tells of a process.
struct ProcessStat {
  char state = 0;  // 'R', 'S', ... 'Z' for a zombie, 'X' for a dead one
  std::uint32_t ppid = 0;
  std::uint32_t pgrp = 0;
  std::uint32_t session = 0;
  std::uint64_t start_ticks = 0;  // see process_start_ticks
  bool running() const { return state != 'Z' && state != 'X'; }
};
// None for an id that is not a process and for a process that is gone or cannot be read.
std::optional<ProcessStat> process_stat(std::uint32_t pid);

// When the process `pid` started, in clock ticks after boot, as the kernel keeps it for the whole
// life of the process (an unreaped zombie included). A pid and its start time name one process:
// once the pid has been given to another process, the start time differs. None for an id that is
// not a process and for a process that is gone or cannot be read.
std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid);

// True when some live process of the group `pgid` is also in the session `pgid` and started at
// `since_ticks` or later: what is left of a group whose leader has gone, as long as the leader's
// start time was `since_ticks`. Scans /proc.
bool group_has_members_since(std::uint32_t pgid, std::uint64_t since_ticks);

// True when the process `pid` runs the same program as we do (its executable's path, also when
// the file has been replaced on disk since it started).
bool is_this_program(std::uint32_t pid);

// The kernel's random id of the current boot (/proc/sys/kernel/random/boot_id, without its line
// end). Start ticks count from boot, so a pid and start ticks name one process only together
// with the boot they were read in. None when it cannot be read.
std::optional<std::string> boot_id();

// True when `pid` is a shell that we would have started for `command`: it leads its own session
// and its command line is exactly "sh", "-c", `command`. An empty command never matches, nor does
// a zombie. Used to recognise a service's process after a restart of the program, so that a
// recycled pid of an unrelated process is never signalled. In the first moments after a spawn
// the kernel may still be setting up the new program and its command line reads empty, so a
// child asked about at once may not match yet.
bool is_own_shell_process(std::uint32_t pid, std::string_view command);

}  // namespace platform

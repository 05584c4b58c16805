#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/fs.h"
#include "util/os_error.h"
#include "util/text.h"

extern char** environ;

namespace platform {
namespace {

namespace asio = boost::asio;
using asio::posix::descriptor_base;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Ids above INT_MAX turn negative as pid_t, and kill() reads a negative id as a process group
// (or, for -1, as every process we may signal).
bool is_process_id(std::uint32_t pid) { return pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

// Closes a descriptor on every path out of spawn() unless it was handed on.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  OwnedFd read_end;
  OwnedFd write_end;
};

// Keeps a new descriptor clear of 0, 1 and 2, which can be free when our own standard streams
// were closed: the child's dup2 onto 1 or 2 must never meet one of our pipe ends there.
util::Status move_above_stdio(OwnedFd& fd) {
  if (fd.get() > 2) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return util::Error{util::last_os_error_text()};
  fd = OwnedFd(moved);
  return {};
}

util::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::Error{util::last_os_error_text()};
  Pipe pipe;
  pipe.read_end = OwnedFd(fds[0]);
  pipe.write_end = OwnedFd(fds[1]);
  if (util::Status s = move_above_stdio(pipe.read_end); !s) return util::Error{s.error()};
  if (util::Status s = move_above_stdio(pipe.write_end); !s) return util::Error{s.error()};
  // Only our end is non-blocking; the child's end is a separate open file and stays blocking. A
  // new pipe's end has no other status flag to keep, so there is nothing to read first.
  if (::fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK) != 0) return util::Error{util::last_os_error_text()};
  return pipe;
}

// Our environment with `extra` laid over it, as "NAME=value" entries.
util::Result<std::vector<std::string>> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  for (const auto& [name, value] : extra) {
    if (name.empty() || name.find('=') != std::string::npos || util::has_nul(name)) {
      return util::Error{"invalid environment variable name: " + name};
    }
    if (util::has_nul(value)) return util::Error{"environment variable " + name + " holds a NUL byte"};
  }
  auto overridden = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& variable : extra) {
      if (variable.first == name) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!overridden(*entry)) entries.emplace_back(*entry);
  }
  for (std::size_t i = 0; i < extra.size(); ++i) {
    bool later_wins = false;
    for (std::size_t j = i + 1; j < extra.size(); ++j) later_wins |= extra[j].first == extra[i].first;
    if (!later_wins) entries.push_back(extra[i].first + "=" + extra[i].second);
  }
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The paths to try for `program`, as execvp would: the program itself when it holds a "/", else
// each folder of our PATH (an empty entry is the current folder) followed by it.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    std::string_view folder = folders.substr(0, folders.find(':'));
    candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (folder.size() == folders.size()) break;
    folders.remove_prefix(folder.size() + 1);
  }
  return candidates;
}

// What the child does between its creation and the exec, prepared in the parent: the child
// shares the parent's memory until it execs (or fails), so it only reads this and makes system
// calls, and reports a failure through `error`.
struct ChildSetup {
  char* const* candidates;
  char* const* argv;
  char* const* envp;
  int stdout_fd = -1;
  int stderr_fd = -1;
  const char* working_dir = nullptr;
  int parent_death_signal = 0;
  pid_t parent = 0;
  int error = 0;  // written by the child when a step fails
};

[[noreturn]] void child_fails(ChildSetup& setup, int error) {
  setup.error = error;
  ::_exit(127);
}

// The value of a "Name:\t<hex>" line of a /proc status text, or none.
std::optional<uint64_t> status_mask(std::string_view status, std::string_view name) {
  const size_t at = status.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = status.substr(at + name.size());
  digits = digits.substr(0, digits.find('\n'));
  uint64_t mask = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return mask;
}

// The child's signals that are caught and those that are ignored, from its own /proc status: the
// table of dispositions it was created with, read with system calls only and no allocation.
struct SignalMasks {
  uint64_t caught = 0;
  uint64_t ignored = 0;
};
std::optional<SignalMasks> own_signal_masks() {
  char text[8192];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t size = 0;
  for (ssize_t n; size < sizeof text && (n = ::read(fd, text + size, sizeof text - size)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  const std::string_view status(text, size);
  const std::optional<uint64_t> caught = status_mask(status, "\nSigCgt:\t");
  const std::optional<uint64_t> ignored = status_mask(status, "\nSigIgn:\t");
  if (size == sizeof text || !caught || !ignored) return std::nullopt;
  return SignalMasks{*caught, *ignored};
}

// Handlers of the parent would run on memory the child shares with it: every caught signal goes
// back to its default before signals are let through. SIGPIPE joins the three that must be at
// their defaults anyway: an ignored SIGPIPE would survive the exec and make `producer | head` in
// a command write on into a closed pipe. The dispositions are read from /proc in one go where
// it can be read (a system call per signal is a large share of a spawn), else one by one.
void reset_signal_dispositions() {
  const std::optional<SignalMasks> masks = own_signal_masks();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    const bool must_default = signal == SIGTERM || signal == SIGINT || signal == SIGHUP || signal == SIGPIPE;
    if (masks && signal <= 64) {
      const uint64_t bit = uint64_t{1} << (signal - 1);
      if (!(masks->caught & bit) && !(must_default && (masks->ignored & bit))) continue;
    } else {
      struct sigaction action {};
      if (::sigaction(signal, nullptr, &action) != 0) continue;
      if (!must_default && (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL)) continue;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
}

int start_child(void* argument) {
  ChildSetup& setup = *static_cast<ChildSetup*>(argument);
  reset_signal_dispositions();
  if (::setsid() < 0) child_fails(setup, errno);
  if (setup.parent_death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, setup.parent_death_signal) != 0) child_fails(setup, errno);
    // The parent may have ended before the signal was asked for.
    if (::getppid() != setup.parent) ::_exit(127);
  }
  for (auto [from, to] : {std::pair{setup.stdout_fd, STDOUT_FILENO}, std::pair{setup.stderr_fd, STDERR_FILENO}}) {
    if (from >= 0 && ::dup2(from, to) < 0) child_fails(setup, errno);
  }
  if (setup.working_dir != nullptr && ::chdir(setup.working_dir) != 0) child_fails(setup, errno);
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) child_fails(setup, errno);
    for (rlim_t fd = STDERR_FILENO + 1; fd < limit.rlim_cur; ++fd) ::close(static_cast<int>(fd));
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As execvp: a candidate that is missing or not a folder passes to the next one; one that may
  // not be run is remembered.
  int error = ENOENT;
  for (char* const* candidate = setup.candidates; *candidate != nullptr; ++candidate) {
    ::execve(*candidate, setup.argv, setup.envp);
    if (errno == EACCES) {
      error = EACCES;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV && errno != ETIMEDOUT) {
      child_fails(setup, errno);
    }
  }
  child_fails(setup, error);
}

struct Started {
  pid_t pid = -1;
  int pidfd = -1;
};

// The stack a child runs on until its exec: one per spawning thread, mapped at the thread's first
// spawn and kept, since the thread waits while its child uses it. A spawn then neither faults its
// pages in again nor unmaps them, which interrupts every core the program's threads run on.
class ChildStack {
 public:
  ChildStack() = default;
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (base_ != nullptr) ::munmap(base_, kSize);
  }

  // The stack's top (it grows down); null, with errno set, when it cannot be mapped.
  char* top() {
    if (base_ == nullptr) {
      void* mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (mapped == MAP_FAILED) return nullptr;
      base_ = static_cast<char*>(mapped);
    }
    return base_ + kSize;
  }

 private:
  static constexpr size_t kSize = 64 * 1024;
  char* base_ = nullptr;
};

// Starts a child by clone with a small stack of its own and our memory until it execs, the way
// posix_spawn starts one, plus what posix_spawn cannot ask for (the parent-death signal); its
// pidfd comes with it. Returns the pid and pidfd, or an error number.
std::variant<Started, int> clone_child(ChildSetup& setup) {
  thread_local ChildStack child_stack;
  char* const stack_top = child_stack.top();
  if (stack_top == nullptr) return errno;
  // No handler may run in the child before it has reset them: every signal waits meanwhile.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  setup.parent = ::getpid();
  int pidfd = -1;
  pid_t pid = ::clone(start_child, stack_top, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &pidfd);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return clone_error;
  if (setup.error != 0) {
    // The child has ended (it never got to the exec); nobody else reaps our children.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    return setup.error;
  }
  return Started{pid, pidfd};
}

std::optional<ExitStatus> exit_status_of(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;  // WNOHANG and still running
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.exited = true;
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// Children whose handle was destroyed unwaited: their pidfds, kept until the child can be reaped.
// Each is one of our own children, so reaping it touches nobody else's.
class Orphans {
 public:
  void adopt(int pidfd) {
    std::lock_guard lock(mutex_);
    pidfds_.push_back(pidfd);
    reap_locked();
  }
  void reap() {
    std::lock_guard lock(mutex_);
    reap_locked();
  }

 private:
  void reap_locked() {
    std::erase_if(pidfds_, [](int pidfd) {
      siginfo_t info{};
      int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
      if (rc == 0 && info.si_pid == 0) return false;  // still running
      ::close(pidfd);                                 // reaped, or no longer waitable at all
      return true;
    });
  }

  std::mutex mutex_;
  std::vector<int> pidfds_;
};

Orphans& orphans() {
  static Orphans* instance = new Orphans;  // never destroyed: handles may die during exit
  return *instance;
}

// Reads a small file of /proc; none, with the error number in `error`, when it cannot be read.
std::optional<std::string> read_proc(std::uint32_t pid, const char* name, int& error) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session ... starttime ...". comm may hold blanks
// and parentheses, so the fields are counted after the last ")"; the start time is the 20th.
std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  std::string_view fields[20];
  for (std::string_view& field : fields) {
    std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    std::size_t end = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  auto number = [](std::string_view field, auto& out) {
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), out);
    return ec == std::errc() && end == field.data() + field.size();
  };
  ProcessStat stat;
  stat.state = fields[0].size() == 1 ? fields[0][0] : '?';
  if (!number(fields[1], stat.ppid) || !number(fields[2], stat.pgrp) || !number(fields[3], stat.session) ||
      !number(fields[19], stat.start_ticks)) {
    return std::nullopt;
  }
  return stat;
}

// Calls `visit` with every process of /proc whose stat can be read, until it answers false.
template <class Visit>
void for_each_process(Visit&& visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) continue;
    int error = 0;
    std::optional<std::string> text = read_proc(static_cast<std::uint32_t>(pid), "stat", error);
    if (!text) continue;  // ended meanwhile
    std::optional<ProcessStat> stat = parse_process_stat(*text);
    if (stat && !visit(static_cast<std::uint32_t>(pid), *stat)) break;
  }
  ::closedir(proc);
}

}  // namespace

// ---- SpawnOptions, ExitStatus ---------------------------------------------------------------

SpawnOptions shell_command(std::string command) {
  SpawnOptions options;
  options.program = "sh";
  options.args = {"sh", "-c", std::move(command)};
  return options;
}

std::optional<int> ExitStatus::exit_code() const {
  if (!exited) return std::nullopt;
  return code;
}

// ---- ReadPipe -------------------------------------------------------------------------------

util::Result<ReadPipe> ReadPipe::adopt(const asio::any_io_executor& executor, int fd) {
  asio::posix::stream_descriptor descriptor(executor);
  boost::system::error_code ec;
  descriptor.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return util::Error{util::os_error_text(ec.value())};
  }
  return ReadPipe(std::move(descriptor));
}

asio::awaitable<util::Result<std::size_t>> ReadPipe::async_read_some(std::span<char> buffer) {
  if (buffer.empty()) co_return util::Error{"empty read buffer"};
  auto [ec, n] = co_await descriptor_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kNoThrow);
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return util::Error{ec.message()};
  co_return n;
}

asio::awaitable<util::Status> ReadPipe::async_wait_readable() {
  auto [ec] = co_await descriptor_.async_wait(descriptor_base::wait_read, kNoThrow);
  if (ec) co_return util::Error{ec.message()};
  co_return util::Status{};
}

bool ReadPipe::readable_now() {
  if (!is_open()) return false;
  pollfd entry{};
  entry.fd = descriptor_.native_handle();
  entry.events = POLLIN;
  int rc;
  do {
    rc = ::poll(&entry, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;  // POLLIN, POLLHUP and POLLERR all mean a read returns at once
}

void ReadPipe::close() {
  boost::system::error_code ignored;
  descriptor_.close(ignored);
}

// ---- Child ----------------------------------------------------------------------------------

Child::Child(std::uint32_t pid, asio::posix::stream_descriptor pidfd, std::optional<ReadPipe> out,
             std::optional<ReadPipe> err)
    : pid_(pid), pidfd_(std::move(pidfd)), stdout_(std::move(out)), stderr_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)),
      status_(std::exchange(other.status_, std::nullopt)),
      released_(std::exchange(other.released_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    abandon();
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::move(other.pidfd_);
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
    status_ = std::exchange(other.status_, std::nullopt);
    released_ = std::exchange(other.released_, false);
  }
  return *this;
}

Child::~Child() { abandon(); }

void Child::abandon() {
  if (status_ || !pidfd_.is_open()) return;  // reaped already, or moved from
  int pidfd = pidfd_.release();
  // The child is unreaped, so its pid cannot have been given to another process yet.
  if (!released_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
  orphans().adopt(pidfd);
}

void Child::record(ExitStatus status) {
  status_ = status;
  boost::system::error_code ignored;
  pidfd_.close(ignored);
}

util::Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return std::optional<ExitStatus>(status_);
  if (!pidfd_.is_open()) return util::Error{"no child to wait for"};
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.native_handle()), &info, WEXITED | WNOHANG) !=
      0) {
    return util::Error{util::last_os_error_text()};
  }
  std::optional<ExitStatus> status = exit_status_of(info);
  if (status) record(*status);
  return status;
}

util::Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (!pidfd_.is_open()) return util::Error{"no child to wait for"};
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.native_handle()), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return util::Error{util::last_os_error_text()};
  std::optional<ExitStatus> status = exit_status_of(info);
  if (!status) return util::Error{"the wait reported no child"};
  record(*status);
  return *status;
}

asio::awaitable<util::Result<ExitStatus>> Child::async_wait() {
  for (;;) {
    util::Result<std::optional<ExitStatus>> now = try_wait();
    if (!now) co_return util::Error{now.error()};
    if (*now) co_return **now;
    // Asio re-arms the edge-triggered registration when it queues the wait, so an exit that
    // happened between try_wait and here still wakes us.
    auto [ec] = co_await pidfd_.async_wait(descriptor_base::wait_read, kNoThrow);
    if (ec) co_return util::Error{ec.message()};
  }
}

// ---- spawn ----------------------------------------------------------------------------------

util::Result<Child> spawn(const asio::any_io_executor& executor, const SpawnOptions& options) {
  orphans().reap();

  if (options.program.empty() || util::has_nul(options.program)) return util::Error{"invalid program name"};
  std::vector<std::string> args = options.args.empty() ? std::vector<std::string>{options.program} : options.args;
  for (const std::string& arg : args) {
    if (util::has_nul(arg)) return util::Error{"an argument holds a NUL byte"};
  }
  util::Result<std::vector<std::string>> env = child_environment(options.extra_env);
  if (!env) return util::Error{env.error()};

  std::optional<Pipe> out, err;
  if (options.pipe_stdout) {
    util::Result<Pipe> pipe = make_pipe();
    if (!pipe) return util::Error{pipe.error()};
    out = std::move(*pipe);
  }
  if (options.pipe_stderr) {
    util::Result<Pipe> pipe = make_pipe();
    if (!pipe) return util::Error{pipe.error()};
    err = std::move(*pipe);
  }

  std::vector<std::string> candidates = program_candidates(options.program);
  std::vector<char*> candidate_list = null_terminated(candidates);
  std::vector<char*> argv = null_terminated(args);
  std::vector<char*> envp = null_terminated(*env);
  ChildSetup setup{.candidates = candidate_list.data(),
                   .argv = argv.data(),
                   .envp = envp.data(),
                   .stdout_fd = out ? out->write_end.get() : -1,
                   .stderr_fd = err ? err->write_end.get() : -1,
                   .working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str(),
                   .parent_death_signal = options.parent_death_signal};
  std::variant<Started, int> started = clone_child(setup);
  if (const int* error = std::get_if<int>(&started)) return util::Error{util::os_error_text(*error)};
  const pid_t pid = std::get<Started>(started).pid;
  const int pidfd = std::get<Started>(started).pidfd;
  if (out) out->write_end.reset();
  if (err) err->write_end.reset();

  // Nobody else reaps our children, so the pid still names this child here.
  auto give_up = [pid](std::string error) -> util::Result<Child> {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return util::Error{std::move(error)};
  };
  asio::posix::stream_descriptor pidfd_descriptor(executor);
  boost::system::error_code ec;
  pidfd_descriptor.assign(pidfd, ec);
  if (ec) {
    ::close(pidfd);
    return give_up(util::os_error_text(ec.value()));
  }

  std::optional<ReadPipe> out_pipe, err_pipe;
  for (auto [pipe, target] : {std::pair{&out, &out_pipe}, std::pair{&err, &err_pipe}}) {
    if (!*pipe) continue;
    util::Result<ReadPipe> adopted = ReadPipe::adopt(executor, (*pipe)->read_end.release());
    if (!adopted) return give_up(adopted.error());
    *target = std::move(*adopted);
  }
  return Child(static_cast<std::uint32_t>(pid), std::move(pidfd_descriptor), std::move(out_pipe), std::move(err_pipe));
}

// ---- signals and probes ---------------------------------------------------------------------

util::Status signal_group(std::uint32_t pgid, int signal) {
  if (!is_process_id(pgid) || pgid == 1 || static_cast<pid_t>(pgid) == ::getpgrp()) {
    return util::Error{"refused to signal process group " + std::to_string(pgid)};
  }
  if (::killpg(static_cast<pid_t>(pgid), signal) != 0) return util::Error{util::last_os_error_text()};
  return {};
}

bool group_gone(std::uint32_t pgid) {
  if (!is_process_id(pgid)) return true;
  if (::killpg(static_cast<pid_t>(pgid), 0) != 0) return true;  // empty, or nothing we may signal
  // killpg also reaches zombies, so look for a member that still runs.
  bool gone = true;
  for_each_process([&](std::uint32_t, const ProcessStat& stat) {
    if (stat.pgrp == pgid && stat.running()) gone = false;
    return gone;
  });
  return gone;
}

bool group_has_members_since(std::uint32_t pgid, std::uint64_t since_ticks) {
  if (!is_process_id(pgid)) return false;
  bool found = false;
  for_each_process([&](std::uint32_t, const ProcessStat& stat) {
    found = stat.pgrp == pgid && stat.session == pgid && stat.running() && stat.start_ticks >= since_ticks;
    return !found;
  });
  return found;
}

bool process_gone(std::uint32_t pid) {
  if (!is_process_id(pid)) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  int error = 0;
  std::optional<std::string> text = read_proc(pid, "stat", error);
  if (!text) return error == ENOENT || error == ESRCH;  // reaped meanwhile; otherwise trust the signal
  std::optional<ProcessStat> stat = parse_process_stat(*text);
  return stat && !stat->running();
}

std::optional<ProcessStat> process_stat(std::uint32_t pid) {
  if (!is_process_id(pid)) return std::nullopt;
  int error = 0;
  std::optional<std::string> text = read_proc(pid, "stat", error);
  if (!text) return std::nullopt;
  return parse_process_stat(*text);
}

std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid) {
  std::optional<ProcessStat> stat = process_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_ticks;
}

bool is_this_program(std::uint32_t pid) {
  if (!is_process_id(pid)) return false;
  // A program replaced on disk while it runs reads as "{path} (deleted)".
  auto executable = [](const std::string& link) -> std::optional<std::string> {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink(link, ec).string();
    if (ec) return std::nullopt;
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
  };
  std::optional<std::string> theirs = executable("/proc/" + std::to_string(pid) + "/exe");
  return theirs && theirs == executable("/proc/self/exe");
}

std::optional<std::string> boot_id() {
  // Fixed for the life of the process.
  static const std::optional<std::string> id = []() -> std::optional<std::string> {
    util::Result<std::string> text = util::read_file("/proc/sys/kernel/random/boot_id");
    if (!text) return std::nullopt;
    std::string_view read = *text;
    while (!read.empty() && (read.back() == '\n' || read.back() == ' ')) read.remove_suffix(1);
    if (read.empty()) return std::nullopt;
    return std::string(read);
  }();
  return id;
}

bool is_own_shell_process(std::uint32_t pid, std::string_view command) {
  if (command.empty() || util::has_nul(command) || !is_process_id(pid)) return false;
  if (::getsid(static_cast<pid_t>(pid)) != static_cast<pid_t>(pid)) return false;
  int error = 0;
  std::optional<std::string> cmdline = read_proc(pid, "cmdline", error);
  if (!cmdline) return false;
  std::string expected = std::string("sh\0-c\0", 6);
  expected.append(command);
  expected.push_back('\0');
  return *cmdline == expected;
}

}  // namespace platform

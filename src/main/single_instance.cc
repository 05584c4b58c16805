#include "main/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "util/fs.h"
#include "util/log.h"
#include "util/os_error.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowReply = "ok\n";
constexpr auto kConnectPatience = 2s;  // a first instance may still be setting up its socket
constexpr timeval kIoTimeout{2, 0};

// A socket address for `path`. A path too long for sun_path is reached through the folder's
// descriptor under /proc, which names the same file; `folder_fd` must stay open while the
// address is in use.
std::optional<sockaddr_un> socket_address(const fs::path& path, int folder_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    text = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + path.filename().string();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One line of at most 64 bytes from `fd`, without its line feed; none on error or time-out.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

// The other instance's pid as its lock file holds it, for the message.
std::string holder_pid(int lock_fd) {
  char text[32] = {};
  ssize_t n = ::pread(lock_fd, text, sizeof text - 1, 0);
  std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() ? "?" : pid;
}

// Asks the instance listening on the socket to show its window; true when it said so.
bool ask_to_show(const sockaddr_un& address) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const bool answered = write_all(fd, kShowRequest) && read_line(fd) == "ok";
      ::close(fd);
      return answered;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

struct InstanceGuard::State {
  int folder_fd = -1;
  int lock_fd = -1;
  int listen_fd = -1;
  int wake_fd = -1;
  fs::path socket_path;
  std::function<void()> on_second_launch;
  std::thread listener;

  ~State() {
    for (int fd : {listen_fd, wake_fd, lock_fd, folder_fd})
      if (fd >= 0) ::close(fd);
  }

  // Answers one later launch: only our own user is heard, and only the one request.
  void serve(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout);
    if (read_line(connection) != "show") return;
    // The later launch only waits for the acknowledgement, not for the window.
    write_all(connection, kShowReply);
    if (on_second_launch) on_second_launch();
  }

  void listen_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      serve(connection);
      ::close(connection);
    }
  }

  // Listens on the socket, replacing one left behind by an earlier instance (we hold the lock,
  // so no live instance uses it).
  util::Status listen_for_later_launches() {
    std::optional<sockaddr_un> address = socket_address(socket_path, folder_fd);
    if (!address) return util::Error{"socket path too long"};
    wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) return util::Error{util::last_os_error_text()};
    ::unlink(address->sun_path);
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return util::Error{util::last_os_error_text()};
    if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      return util::Error{util::last_os_error_text()};
    }
    // Before listen() nobody can connect, so the socket is never open to other users.
    if (::chmod(address->sun_path, 0600) != 0 || ::listen(listen_fd, 8) != 0) {
      util::Error error{util::last_os_error_text()};
      ::unlink(address->sun_path);
      return error;
    }
    try {
      listener = std::thread([this] { listen_loop(); });
    } catch (const std::system_error& e) {
      ::unlink(address->sun_path);
      return util::Error{e.what()};
    }
    return {};
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceGuard::~InstanceGuard() {
  if (state_->listener.joinable()) {
    const uint64_t one = 1;
    (void)!::write(state_->wake_fd, &one, sizeof one);
    state_->listener.join();
    if (std::optional<sockaddr_un> address = socket_address(state_->socket_path, state_->folder_fd)) {
      ::unlink(address->sun_path);
    }
  }
}

std::unique_ptr<InstanceGuard> claim_single_instance(const fs::path& program_dir,
                                                     std::function<void()> on_second_launch) {
  auto state = std::make_unique<InstanceGuard::State>();
  state->on_second_launch = std::move(on_second_launch);
  state->socket_path = program_dir / kSocketName;

  std::error_code ec;
  fs::create_directories(program_dir, ec);
  state->folder_fd = ::open(program_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  state->lock_fd = ::open((program_dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state->folder_fd < 0 || state->lock_fd < 0) {
    util::log_err("[instance] cannot check for another instance: " + util::last_os_error_text());
    return std::make_unique<InstanceGuard>(std::move(state));
  }
  if (::flock(state->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      util::log_err("[instance] cannot check for another instance: " + util::last_os_error_text());
      return std::make_unique<InstanceGuard>(std::move(state));
    }
    const std::string pid = holder_pid(state->lock_fd);
    std::optional<sockaddr_un> address = socket_address(state->socket_path, state->folder_fd);
    if (address && ask_to_show(*address)) {
      util::log_err("[instance] already running (pid " + pid + "); asked it to show its window");
    } else {
      util::log_err("[instance] already running (pid " + pid + "); it did not answer");
    }
    return nullptr;
  }

  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(state->lock_fd, 0) == 0) (void)!::pwrite(state->lock_fd, pid.data(), pid.size(), 0);
  util::Status listening = state->listen_for_later_launches();
  if (!listening) util::log_err("[instance] later launches cannot reach this one: " + listening.error());
  return std::make_unique<InstanceGuard>(std::move(state));
}

}  // namespace app

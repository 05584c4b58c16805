// Helpers for tests that start the real program on a display (tests run under
// under_display.sh): starting and stopping it, finding its window, and reading and clicking its
// tray menu over the session bus, as a panel would.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace window_test {

using namespace std::chrono_literals;

// Runs a shell command of the test (never with outside input); its stdout, trimmed at the end.
inline std::string sh(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path home() { return std::getenv("HOME"); }

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline void add_bundle(const std::string& folder, const std::string& id, const std::string& title,
                       const std::string& extra = "") {
  std::filesystem::path dir = home() / ".knobulate" / "buttons";
  if (!folder.empty()) dir /= folder;
  write_file(dir / id / "button.yml", "id: " + id + "\ntitle: " + title + "\ncommand: 'true'\n" + extra);
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// One started program; killed when the test ends. It serves its REST API on a port of its own
// (KNB_PORT), so that tests running side by side do not meet.
class Program {
 public:
  Program(const std::string& binary, std::vector<std::string> args, const std::string& name = "program") {
    if (std::getenv("KNB_PORT") == nullptr) ::setenv("KNB_PORT", std::to_string(free_port()).c_str(), 1);
    log_ = home() / (name + ".log");
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  // What reached the outputs it was started with (a terminal, for a user).
  std::string terminal() const { return slurp(log_); }
  // What it wrote: to its own output until it took its log, then to its desktop log.
  std::string log() const { return slurp(log_) + slurp(home() / ".knobulate/logs/desktop.log"); }

  // The exit status once the program ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    wait_until(
        [&] {
          int status = 0;
          if (!exit_status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          }
          return exit_status_.has_value();
        },
        limit);
    return exit_status_;
  }
  bool running() { return !wait_exit(0ms).has_value(); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
  std::optional<int> exit_status_;
};

// The visible top-level window titled "Knobulator" (the tray's own hidden window does not
// count), or "".
inline std::string visible_window() { return sh("xdotool search --onlyvisible --name '^Knobulator$' | head -n 1"); }

// The tray menu of the program with this pid as the D-Bus menu interface returns it, or "".
inline std::string menu_layout_of(const std::string& name) {
  return sh("gdbus call --session --timeout 3 --dest " + name +
            " --object-path /org/ayatana/NotificationItem/knobulator_desktop_main/Menu --method "
            "com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
}

inline std::string tray_layout(pid_t pid, std::string* owner = nullptr) {
  // Other connections of the program may never answer; the one that did is asked first.
  static std::map<pid_t, std::string> known;
  if (auto found = known.find(pid); found != known.end()) {
    std::string layout = menu_layout_of(found->second);
    if (!layout.empty()) {
      if (owner != nullptr) *owner = found->second;
      return layout;
    }
  }
  std::string names =
      sh("gdbus call --session --timeout 3 --dest org.freedesktop.DBus --object-path / --method "
         "org.freedesktop.DBus.ListNames");
  std::regex unique("':[0-9.]+'");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), unique); it != std::sregex_iterator(); ++it) {
    std::string name = it->str().substr(1, it->str().size() - 2);
    std::string owner_pid =
        sh("gdbus call --session --timeout 3 --dest org.freedesktop.DBus --object-path / --method "
           "org.freedesktop.DBus.GetConnectionUnixProcessID " +
           name);
    if (owner_pid != "(uint32 " + std::to_string(pid) + ",)") continue;
    std::string layout = menu_layout_of(name);
    if (!layout.empty()) {
      known[pid] = name;
      if (owner != nullptr) *owner = name;
      return layout;
    }
  }
  return "";
}

// The tray icon's properties as a tray host reads them, or "".
inline std::string tray_properties(pid_t pid) {
  std::string owner;
  if (tray_layout(pid, &owner).empty()) return "";
  return sh("gdbus call --session --timeout 3 --dest " + owner +
            " --object-path /org/ayatana/NotificationItem/knobulator_desktop_main --method "
            "org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem");
}

// One text property of tray_properties(), or none.
inline std::optional<std::string> tray_property(const std::string& properties, const std::string& name) {
  std::smatch found;
  if (!std::regex_search(properties, found, std::regex("'" + name + "': <'([^']*)'>"))) return std::nullopt;
  return found[1].str();
}

// The window titled "Knobulator" that the window manager manages, visible or minimised, or "".
inline std::string managed_window() {
  std::string id = sh("wmctrl -l | awk '$NF == \"Knobulator\" {print $1; exit}'");
  return id;
}

// Chooses the tray item with this label, as a panel does when it is clicked.
inline bool click_tray_item(pid_t pid, const std::string& label) {
  std::string owner;
  std::string layout = tray_layout(pid, &owner);
  std::smatch found;
  std::regex item("\\(([0-9]+), \\{[^}]*'label': <'" + label + "'>");
  if (!std::regex_search(layout, found, item)) return false;
  sh("gdbus call --session --timeout 3 --dest " + owner +
     " --object-path /org/ayatana/NotificationItem/knobulator_desktop_main/Menu --method "
     "com.canonical.dbusmenu.Event " +
     found[1].str() + " clicked '<int32 0>' 0");
  return true;
}

}  // namespace window_test

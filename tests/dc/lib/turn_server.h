// A coturn relay on 127.0.0.1 for one test, with one long-term user; stopped when destroyed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// Runs a real TURN relay as a child process for the lifetime of one object. The constructor tries
// up to five ports: start() spawns the server, answers_stun() waits until it replies, and stop()
// ends a failed attempt before the next. pid_ and port_ carry the state between them, with 0
// meaning no child and no working relay. The environment declared here is passed on to the child.
extern char** environ;

namespace dc::testing {

// Owns both the child process and a directory named after this process's id, which holds the
// server's files. Check available() before creating one and port() afterwards.
class TurnServer {
 public:
  static constexpr const char* kBinary = "/usr/bin/turnserver";
  static bool available() { return ::access(kBinary, X_OK) == 0; }

  // Starts the relay on a free-looking port; port() is 0 when it did not answer in time.
  TurnServer() {
    dir_ = std::filesystem::temp_directory_path() / ("knb-turn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Seeded with the process id, so that test processes running side by side start from different
    // ports.
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      // Gives 20000 to 39999, below the relay ports chosen in start(), which begin at 40000.
      int port = 20000 + static_cast<int>(random() % 20000);
      if (start(port) && answers_stun(port)) {
        port_ = port;
      } else {
        stop();
      }
    }
  }
  ~TurnServer() {
    // The server must be gone before its directory is removed. The error code keeps a failed
    // removal from throwing out of the destructor.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  int port() const { return port_; }
  std::string url() const { return "turn:knb:secret@127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }

 private:
  bool start(int port) {
    // Port 23456 gives 40000 + 3456 * 2 = 46912, and relay ports up to 47012. The highest possible
    // end is 60098, still a valid port.
    std::string min_port = std::to_string(40000 + port % 10000 * 2);
    std::vector<std::string> args = {kBinary,
                                     "-n",
                                     "--listening-ip=127.0.0.1",
                                     "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port),
                                     "--min-port=" + min_port,
                                     "--max-port=" + std::to_string(std::stoi(min_port) + 100),
                                     "--lt-cred-mech",
                                     "--user=knb:secret",
                                     "--realm=knb.test",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "--allow-loopback-peers",
                                     "--userdb=" + (dir_ / "turndb").string(),
                                     "--pidfile=" + (dir_ / "turn.pid").string(),
                                     "--log-file=" + (dir_ / "turn.log").string(),
                                     "--no-stdout-log"};
    // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int failed = posix_spawn(&pid_, kBinary, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the value of pid_ is not defined, and stop() would signal whatever it
    // held.
    if (failed != 0) pid_ = 0;
    return pid_ != 0;
  }

  void stop() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Allows the server 50 * 20 ms, about a second, to end by itself.
    for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
    // If the loop has already reaped the child, this returns -1 rather than 0, and no signal goes
    // to a process id that is no longer ours.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }

  // A STUN binding request answered within 5 s.
  static bool answers_stun(int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    bool answered = false;
    // The request is sent again on each round, since a datagram sent before the server listens is
    // lost. 50 rounds of 100 ms make up the 5 s.
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
      ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      pollfd readable{fd, POLLIN, 0};
      answered = ::poll(&readable, 1, 100) == 1;
    }
    ::close(fd);
    return answered;
  }

  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace dc::testing

// The executable serving its API for a test or a benchmark: started in the background with HOME
// at `home` and a free port, without a display, and waited for until it listens; stopped with
// SIGTERM at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/http_client.h"
#include "support/running_program.h"
#include "util/fs.h"

namespace test_support {

class ServingProgram {
 public:
  ServingProgram(const std::string& binary, const std::filesystem::path& home) : home_(home), port_(free_port()) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("KNB_PORT", std::to_string(port_).c_str(), 1);
    for (const char* name : {"KNB_BIND", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    program_ = std::make_unique<RunningProgram>(binary, std::vector<std::string>{}, (home / "output").string());
    const std::string listening = "[api] listening on 127.0.0.1:" + std::to_string(port_);
    listening_ = program_->started() && eventually([&] { return log().find(listening) != std::string::npos; });
    if (listening_) token_ = text_of(home / ".knobulate/desktop_token");
  }
  ~ServingProgram() { program_->stop(SIGTERM); }
  ServingProgram(const ServingProgram&) = delete;
  ServingProgram& operator=(const ServingProgram&) = delete;

  // False when the program did not start listening in time.
  bool listening() const { return listening_; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return program_->pid(); }
  const std::string& token() const { return token_; }
  Fields bearer() const { return {{"Authorization", "Bearer " + token_}}; }
  std::string log() const { return text_of(home_ / ".knobulate/logs/desktop.log"); }

  // A field of /proc/{pid}/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
  long status_kib(const std::string& name) const {
    util::Result<std::string> status = util::read_file("/proc/" + std::to_string(pid()) + "/status");
    size_t at = status ? status->find(name + ":") : std::string::npos;
    return at == std::string::npos ? -1L : std::strtol(status->c_str() + at + name.size() + 1, nullptr, 10);
  }

 private:
  static std::string text_of(const std::filesystem::path& path) {
    util::Result<std::string> text = util::read_file(path);
    return text ? *text : std::string();
  }

  std::filesystem::path home_;
  uint16_t port_;
  std::unique_ptr<RunningProgram> program_;
  bool listening_ = false;
  std::string token_;
};

}  // namespace test_support

// The fixture of the tests that drive the real executable in its default mode: a temporary home,
// a free port, no display; the program started in the background and talked to over HTTP on
// 127.0.0.1, its log read from the home folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "util/fs.h"

namespace app {

using test_support::RunningProgram;

class ServingProgramTest : public ::testing::Test {
 protected:
  ServingProgramTest() : port_(test_support::free_port()) {
    ::setenv("KNB_PORT", std::to_string(port_).c_str(), 1);
    for (const char* name : {"KNB_BIND", "KNB_QUIT_REASON", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"})
      ::unsetenv(name);
  }

  std::unique_ptr<RunningProgram> start(std::vector<std::string> args = {}) {
    auto program = std::make_unique<RunningProgram>(KNB_BINARY, std::move(args), (home_.root() / "output").string());
    EXPECT_TRUE(program->started());
    return program;
  }

  // Starts the program and waits until it listens.
  std::unique_ptr<RunningProgram> start_serving(std::vector<std::string> args = {}) {
    auto program = start(std::move(args));
    const std::string banner = "=== knobulator-desktop pid=" + std::to_string(program->pid()) + " ";
    EXPECT_TRUE(test_support::eventually([&] {
      std::string text = log();
      size_t at = text.find(banner);
      return at != std::string::npos && text.find(listening_line(), at) != std::string::npos;
    })) << log();
    return program;
  }

  static size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  std::filesystem::path log_file() const { return home_.program_dir() / "logs/desktop.log"; }
  std::string log() const { return util::read_file(log_file()).ok() ? *util::read_file(log_file()) : ""; }
  bool log_has(const std::string& needle) const {
    return test_support::eventually([&] { return log().find(needle) != std::string::npos; });
  }
  std::string token() const { return *util::read_file(home_.program_dir() / "desktop_token"); }
  test_support::Fields bearer() const { return {{"Authorization", "Bearer " + token()}}; }
  std::string listening_line() const {
    return "[api] listening on 127.0.0.1:" + std::to_string(port_) + " (scope loopback)";
  }
  test_support::HttpReply get(const std::string& target) {
    return test_support::http_request(port_, "GET", target, bearer());
  }

  test_support::TempHome home_;
  uint16_t port_;
};

}  // namespace app

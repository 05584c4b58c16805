// Shared helpers of the runner tests: a temporary home folder with a small library, and ways to
// read what a run left behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "store/paths.h"
#include "support/temp_home.h"
#include "util/fs.h"

namespace runner::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous limits for a loaded machine; no test asserts on how long anything took.
constexpr auto kPollLimit = 60s;

// Polls `condition` every 10 ms until it holds or the poll limit passes.
inline bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kPollLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline std::string read_text(const fs::path& path) {
  util::Result<std::string> text = util::read_file(path);
  return text ? *text : std::string();
}

class LibraryTest : public ::testing::Test {
 protected:
  // A bundle with a minimal button.yml plus `extra_yaml` lines; returns its folder.
  fs::path bundle(const std::string& id, const std::string& folder = "", const std::string& extra_yaml = "") {
    std::string dir = ".knobulate/buttons/" + (folder.empty() ? "" : folder + "/") + id;
    return home.write(dir + "/button.yml", "id: " + id + "\ntitle: " + id + "\ncommand: 'true'\n" + extra_yaml)
        .parent_path();
  }

  test_support::TempHome home;
};

}  // namespace runner::testing

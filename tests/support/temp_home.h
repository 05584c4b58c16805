// A fresh, empty home folder for one test: HOME points at it while the test runs and it is
// removed afterwards. The variables it changes (HOME, USERPROFILE, KNB_HUB_URL, PATH) are put
// back as they were when it goes, so tests that run one after another in the same process do not
// inherit them.
//
// Programs a test starts keep their phone channel on this machine: its hub is a loopback address
// that refuses connections (tests that need a hub set KNB_HUB_URL again).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "knb-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    for (const char* name : {"HOME", "USERPROFILE", "KNB_HUB_URL", "PATH"}) {
      const char* value = ::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::setenv("KNB_HUB_URL", "http://127.0.0.1:9/hub", 1);
  }
  ~TempHome() {
    for (const auto& [name, value] : saved_env_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path program_dir() const { return root_ / ".knobulate"; }

  // Writes `content` to `relative` (below the home folder), creating its folders.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace test_support

// A fresh, empty home folder for one test: HOME points at it while the test runs and it is
// removed afterwards. Each test case runs in its own process under ctest, so changing the
// environment here touches no other test.
//
// Programs a test starts keep their phone channel on this machine: its hub is a loopback address
// that refuses connections (tests that need a hub set KNB_HUB_URL again).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "knb-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::setenv("KNB_HUB_URL", "http://127.0.0.1:9/hub", 1);
  }
  ~TempHome() {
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
};

}  // namespace test_support

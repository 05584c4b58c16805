// A fresh home folder per test: HOME points at a new temporary folder that holds the program
// folder and one button bundle, and is removed afterwards.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace artifact::testing {

namespace fs = std::filesystem;

// A new temporary folder under `parent`.
inline fs::path make_temp_dir(const fs::path& parent = "/tmp") {
  std::string pattern = (parent / "knb-artifact-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return fs::canonical(pattern);
}

inline void write_text(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder; empty when it does not exist.
inline std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = make_temp_dir();
    ASSERT_FALSE(home_.empty());
    ASSERT_EQ(::setenv("HOME", home_.c_str(), 1), 0);
    knobulate_ = home_ / ".knobulate";
    bundle_ = knobulate_ / "buttons" / "b1";
    history_ = bundle_ / "history";
    fs::create_directories(bundle_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  fs::path home_;
  fs::path knobulate_;
  fs::path bundle_;
  fs::path history_;
};

}  // namespace artifact::testing

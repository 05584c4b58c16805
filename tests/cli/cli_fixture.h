// A temporary home with a small button library made by the test, and the real executable run
// against it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_home.h"

namespace cli::testing {

namespace fs = std::filesystem;

// Every "{root}" in `text` replaced by the library root and every "{home}" by the home folder.
inline std::string fill(std::string text, const fs::path& home) {
  const std::pair<std::string, std::string> marks[] = {{"{root}", (home / ".knobulate/buttons").string()},
                                                       {"{home}", home.string()}};
  for (const auto& [mark, value] : marks)
    for (size_t pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + value.size()))
      text.replace(pos, mark.size(), value);
  return text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class CliTest : public ::testing::Test {
 protected:
  fs::path root() const { return home_.program_dir() / "buttons"; }
  fs::path bundle_dir(std::string_view relative) const { return root() / relative; }

  // Writes {library root}/{relative}/button.yml ("{root}" and "{home}" filled in).
  fs::path bundle(std::string_view relative, std::string_view yml) const {
    return home_.write(fs::path(".knobulate/buttons") / relative / "button.yml", fill(std::string(yml), home_.root()));
  }
  // Writes another file below the library root.
  fs::path file(std::string_view relative, std::string_view content) const {
    return home_.write(fs::path(".knobulate/buttons") / relative, content);
  }

  test_support::Outcome knb(const std::vector<std::string>& args, std::string_view stdin_text = {}) const {
    return test_support::run_binary(KNB_BINARY, args, stdin_text);
  }
  std::string expand(std::string_view text) const { return fill(std::string(text), home_.root()); }

  test_support::TempHome home_;
};

}  // namespace cli::testing

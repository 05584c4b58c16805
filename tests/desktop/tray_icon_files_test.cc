#include "platform/desktop/tray_icon_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"
#include "util/fs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(TrayIconFilesTest, TheFirstFolderThatTakesThePictureWinsElseTheFallbackName) {
  test_support::TempHome home;
  home.write("file", "a file where a folder should be");
  const TrayIcon icon{.name = "glyph-symbolic", .symbolic_svg = "<svg/>", .fallback_name = "utilities-terminal"};
  const fs::path broken = home.root() / "file" / "icons";
  const fs::path runtime = home.root() / "runtime" / "icons";
  const fs::path cache = home.root() / "cache" / "icons";

  struct Case {
    std::vector<fs::path> folders;
    PlacedTrayIcon placed;
    size_t complaints;
  };
  const Case cases[] = {
      {{runtime, cache}, {runtime.string(), "glyph-symbolic"}, 0},
      {{broken, cache}, {cache.string(), "glyph-symbolic"}, 1},
      {{broken, broken}, {"", "utilities-terminal"}, 2},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    PlacedTrayIcon placed = place_tray_icon(icon, c.folders);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(placed.theme_path, c.placed.theme_path);
    EXPECT_EQ(placed.name, c.placed.name);
    size_t lines = 0;
    for (size_t at = log.find("[tray] cannot write the tray icon to " + broken.string() + ": ");
         at != std::string::npos; at = log.find("[tray] cannot write the tray icon to", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.complaints) << log;
    if (!placed.theme_path.empty()) {
      EXPECT_EQ(*util::read_file(fs::path(placed.theme_path) / "glyph-symbolic.svg"), "<svg/>");
    }
  }
}

}  // namespace
}  // namespace platform

/*
 * Checks the text of a Linux desktop entry and the installation of that entry with its PNG icons.
 * The first test looks at the returned text alone; the others install into a temporary home and
 * inspect the files left there. With XDG_DATA_HOME unset, the data folder is .local/share under
 * that home, so the fixture clears the variable before each test.
 */
#include "platform/launcher.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.h"
#include "util/fs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

Image square(int size) { return Image{size, size, std::vector<uint8_t>(static_cast<size_t>(size * size * 4), 200)}; }

// The width and height a PNG file's header gives.
std::pair<int, int> png_size(const std::string& bytes) {
  // The signature fills bytes 0 to 7 and the first chunk's type bytes 12 to 15, so width starts at
  // 16 and height at 20. The 24 byte minimum covers both.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  // PNG numbers are big-endian: 00 00 00 30 in hexadecimal gives 48. The casts keep a byte of 0x80
  // or more from being sign-extended.
  auto number = [&](size_t at) {
    return (static_cast<uint8_t>(bytes[at]) << 24) | (static_cast<uint8_t>(bytes[at + 1]) << 16) |
           (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
  };
  return {number(16), number(20)};
}

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() { ::unsetenv("XDG_DATA_HOME"); }
  test_support::TempHome home_;
};

TEST_F(LauncherTest, TheEntryRunsTheProgramWithoutHiddenAndNamesItsIconAndWindows) {
  util::Result<std::string> entry = launcher_entry("/opt/My Apps/knobulator-desktop");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry,
            "[Desktop Entry]\nType=Application\nName=Knobulator\nComment=Local button runner\n"
            "Exec=\"/opt/My Apps/knobulator-desktop\"\nIcon=knobulator-desktop\n"
            "StartupWMClass=knobulator-desktop\nTerminal=false\nCategories=Utility;\n");
  EXPECT_FALSE(launcher_entry("relative/knobulator-desktop"));
  // Written as it stands, the line feed would end the Exec line and start a second key.
  EXPECT_FALSE(launcher_entry("/x/line\nExec=evil"));
}

TEST_F(LauncherTest, WritesWhatIsMissingUnderTheDataFolderAndKeepsTheUsersFiles) {
  const fs::path data = home_.root() / ".local/share";
  ASSERT_TRUE(install_launcher(home_.root(), "/opt/knb/knobulator-desktop", {square(16), square(48)}));
  const fs::path entry = data / "applications/knobulator-desktop.desktop";
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(png_size(*util::read_file(data / "icons/hicolor/16x16/apps/knobulator-desktop.png")),
            std::make_pair(16, 16));
  EXPECT_EQ(png_size(*util::read_file(data / "icons/hicolor/48x48/apps/knobulator-desktop.png")),
            std::make_pair(48, 48));

  // The user hid the launcher; a later start (from another folder) leaves the entry alone.
  home_.write(".local/share/applications/knobulator-desktop.desktop", "[Desktop Entry]\nNoDisplay=true\n");
  // With one icon gone and the entry edited, the second install has to decide file by file what is
  // missing.
  fs::remove(data / "icons/hicolor/16x16/apps/knobulator-desktop.png");
  ASSERT_TRUE(install_launcher(home_.root(), "/elsewhere/knobulator-desktop", {square(16), square(48)}));
  EXPECT_EQ(*util::read_file(entry), "[Desktop Entry]\nNoDisplay=true\n");
  EXPECT_TRUE(fs::exists(data / "icons/hicolor/16x16/apps/knobulator-desktop.png"));

  ::setenv("XDG_DATA_HOME", (home_.root() / "data").c_str(), 1);
  EXPECT_EQ(launcher_entry_path(home_.root()), home_.root() / "data/applications/knobulator-desktop.desktop");
  EXPECT_EQ(launcher_icon_path(home_.root(), 32),
            home_.root() / "data/icons/hicolor/32x32/apps/knobulator-desktop.png");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored
  EXPECT_EQ(launcher_entry_path(home_.root()), data / "applications/knobulator-desktop.desktop");
}

TEST_F(LauncherTest, AnUnwritableDataFolderOrABadImageIsAnError) {
  home_.write(".local/share", "a file where the folder should be");
  EXPECT_FALSE(install_launcher(home_.root(), "/opt/knb/knobulator-desktop", {square(16)}));
  // Clears the blocking file, so the next failure can come only from the image, which is not
  // square and has no pixels.
  fs::remove(home_.root() / ".local/share");
  EXPECT_FALSE(install_launcher(home_.root(), "/opt/knb/knobulator-desktop", {Image{16, 8, {}}}));
  // A 4 by 4 image needs 4 * 4 * 4 = 64 bytes, not 10.
  EXPECT_FALSE(encode_png(Image{4, 4, std::vector<uint8_t>(10)}));
  EXPECT_FALSE(fs::exists(home_.root() / ".local/share/applications"));
}

}  // namespace
}  // namespace platform

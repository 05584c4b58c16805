/*
 * Checks where the autostart entry is placed, how a program path is quoted into its Exec line, and
 * that enabling, checking and disabling act on the same file. The first two tests compare strings
 * only, while the last one writes under a temporary home. Tests that depend on the folder set or
 * clear XDG_CONFIG_HOME first, since a value left in the environment would move the entry.
 */
#include "platform/autostart.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.h"
#include "util/fs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(AutostartTest, TheEntryLivesInTheConfigFolder) {
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostart_entry_path("/home/u"), "/home/u/.config/autostart/knobulator-desktop.desktop");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(autostart_entry_path("/home/u"), "/cfg/autostart/knobulator-desktop.desktop");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // ignored, as the base directory rules say
  EXPECT_EQ(autostart_entry_path("/home/u"), "/home/u/.config/autostart/knobulator-desktop.desktop");
}

TEST(AutostartTest, ThePathIsOneQuotedArgumentWhateverItHolds) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Two layers of escaping add up. Inside the quotes `$`, a backquote, `"` and a backslash get a
  // backslash, and then each backslash is doubled for the desktop file's string value. So `$`
  // gains two backslashes, and one backslash in the path becomes four. Percent signs are doubled
  // so that %f is not read as a field code.
  const Case cases[] = {
      {"/usr/bin/knobulator-desktop", R"("/usr/bin/knobulator-desktop" --hidden)"},
      {"/opt/My Apps/knb", R"("/opt/My Apps/knb" --hidden)"},
      {R"(/x/a" --evil "b)", R"("/x/a\\" --evil \\"b" --hidden)"},
      {"/x/$(rm -rf ~)/`id`", R"("/x/\\$(rm -rf ~)/\\`id\\`" --hidden)"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash" --hidden)"},
      {"/x/100%/%f", R"("/x/100%%/%%f" --hidden)"},
      {"/x/'single'; ls", R"("/x/'single'; ls" --hidden)"},
      {"/x/ünï", R"("/x/ünï" --hidden)"},
  };
  for (const Case& c : cases) {
    util::Result<std::string> exec = autostart_exec_line(c.path);
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  // Refused are an empty path, a relative one, control characters and a byte that is not UTF-8.
  for (const char* refused : {"", "knobulator-desktop", "/x/line\nbreak", "/x/tab\there", "/x/\xff"}) {
    EXPECT_FALSE(autostart_exec_line(refused)) << refused;
  }
}

TEST(AutostartTest, EnableCheckAndDisable) {
  test_support::TempHome home;
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(autostart_enabled(home.root()));
  EXPECT_TRUE(disable_autostart(home.root()));  // nothing to remove

  ASSERT_TRUE(enable_autostart(home.root(), "/opt/knb/knobulator-desktop"));
  const fs::path entry = home.root() / ".config/autostart/knobulator-desktop.desktop";
  EXPECT_EQ(*util::read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Knobulator\nComment=Local button runner\n"
            "Exec=\"/opt/knb/knobulator-desktop\" --hidden\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(autostart_enabled(home.root()));

  // The file still exists here, so its presence alone must not count as enabled.
  home.write(".config/autostart/knobulator-desktop.desktop", "[Desktop Entry]\nHidden=true\n");
  EXPECT_FALSE(autostart_enabled(home.root()));

  ASSERT_TRUE(disable_autostart(home.root()));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(enable_autostart(home.root(), "relative/path"));
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace platform

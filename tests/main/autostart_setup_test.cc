/*
 * Runs register_autostart_once against a temporary home and checks its two effects: the desktop
 * entry on disk and the autostart_requested setting. The setting is what separates the cases. Once
 * it is saved, a later call leaves a deleted entry deleted; while it is unset after a failure, the
 * next call tries again.
 */
#include "main/autostart_setup.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/autostart.h"
#include "settings/settings.h"
#include "support/temp_home.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class AutostartSetupTest : public ::testing::Test {
 protected:
  // An inherited XDG_CONFIG_HOME would point outside the temporary home, while entry() expects the
  // file under its .config.
  AutostartSetupTest() { ::unsetenv("XDG_CONFIG_HOME"); }
  fs::path entry() const { return home_.root() / ".config/autostart/knobulator-desktop.desktop"; }
  test_support::TempHome home_;
};

TEST_F(AutostartSetupTest, TheFirstStartRegistersAndLaterStartsLeaveItAlone) {
  ASSERT_TRUE(settings::change([](settings::Settings& s) { s.binary_path = "/opt/knb/knobulator-desktop"; }));
  register_autostart_once();
  EXPECT_TRUE(platform::autostart_enabled(home_.root()));
  EXPECT_TRUE(settings::snapshot().autostart_requested);
  // Reads the file back, so a flag kept only in memory would fail here.
  EXPECT_TRUE(settings::load_or_migrate(home_.program_dir() / "settings.json").autostart_requested);

  fs::remove(entry());  // the user turned it off
  register_autostart_once();
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartSetupTest, AFailureIsLoggedAndTriedAgainNextTime) {
  home_.write(".config", "a file where the folder should be");
  ASSERT_TRUE(settings::change([](settings::Settings& s) { s.binary_path = "/opt/knb/knobulator-desktop"; }));
  testing::internal::CaptureStderr();
  register_autostart_once();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[autostart] enable failed: ", 0), 0u) << err;
  EXPECT_FALSE(settings::snapshot().autostart_requested);

  // With the blocking file gone, the same call can create the folder and the entry.
  fs::remove(home_.root() / ".config");
  register_autostart_once();
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(settings::snapshot().autostart_requested);
}

}  // namespace
}  // namespace app

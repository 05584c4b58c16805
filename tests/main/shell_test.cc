/*
 * Runs the shell's hooks against FakeApp, which notes window, tray and policy operations as text
 * in `calls`, so a test can compare exact, ordered lists. The tests that look at a later hook
 * first run setup_hook, then clear `calls`, so that only the hook under test is left in the list.
 * Files that setup writes land in the temporary home, where the later tests read them back.
 */
#include "main/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/temp_home.h"
#include "util/fs.h"

namespace app {
namespace {

using test_support::FakeApp;
using ::testing::ElementsAre;

// FakeApp has tray and main window of its own, so no display is needed.
class ShellHooksTest : public ::testing::Test {
 protected:
  // With these set, the desktop files would go to the folders they name; unset, the defaults under
  // the home apply, such as `.local/share`, which the launcher test reads.
  ShellHooksTest() {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }

  test_support::TempHome home;
  FakeApp app;
};

TEST_F(ShellHooksTest, SetupMakesTheTrayAndHidesWhenAsked) {
  ASSERT_TRUE(setup_hook(app, /*hidden=*/true));
  // The window is hidden right after the tray exists and again as the last step of the full hide
  // sequence, the same three calls that closing the window gives.
  EXPECT_THAT(app.calls,
              ElementsAre("create tray main", "main hide", "policy accessory", "main skip-taskbar on", "main hide"));
  // A second app has its own empty list. Not asked to hide, setup leaves the window alone.
  FakeApp shown;
  ASSERT_TRUE(setup_hook(shown, /*hidden=*/false));
  EXPECT_THAT(shown.calls, ElementsAre("create tray main"));
}

TEST_F(ShellHooksTest, ClosingTheMainWindowHidesItWhileATrayHostShowsTheIcon) {
  ASSERT_TRUE(setup_hook(app, false));
  app.calls.clear();
  platform::WindowEvent close;
  handle_main_window_close(app, *app.main_window, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_THAT(app.calls, ElementsAre("policy accessory", "main skip-taskbar on", "main hide"));
}

TEST_F(ShellHooksTest, WithoutATrayHostClosingAndQuitMinimiseInstead) {
  ASSERT_TRUE(setup_hook(app, false));
  // Changed after setup, so the hooks have to ask for the host at the time of the close, not
  // remember what setup saw.
  app.host_connected = false;
  app.calls.clear();
  platform::WindowEvent close;
  ::testing::internal::CaptureStderr();
  handle_main_window_close(app, *app.main_window, close);
  handle_app_menu(app, "knb:app-hide");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(close.close_prevented);
  // The first three calls come from the close, the next three from the menu. The window stays in
  // the taskbar because no icon could bring it back.
  EXPECT_THAT(app.calls, ElementsAre("policy regular", "main skip-taskbar off", "main minimize", "policy regular",
                                     "main skip-taskbar off", "main minimize"));
  EXPECT_THAT(log, ::testing::HasSubstr("[tray] no tray host shows the icon: the window was minimised"));
}

TEST_F(ShellHooksTest, OtherWindowsAndOtherMenuIdsAreLeftAlone) {
  ASSERT_TRUE(setup_hook(app, false));
  app.calls.clear();
  std::vector<std::string> calls;
  // This window writes to its own list, so the test sees both that it was left alone and that the
  // main window was.
  FakeApp::FakeWindow other("settings", calls);
  platform::WindowEvent close;
  handle_main_window_close(app, other, close);
  EXPECT_FALSE(close.close_prevented);
  // Ids must match whole: "knb:app-hidden" comes close to the handled id and still does nothing.
  for (const char* id : {"knb:quit", "knb:show", "knb:reload", "knb:run:x", "knb:app-hidden", ""}) {
    handle_app_menu(app, id);
  }
  EXPECT_TRUE(app.calls.empty());
  EXPECT_TRUE(calls.empty());
  // Shows that the empty lists above were not due to a handler that ignores everything.
  handle_app_menu(app, "knb:app-hide");
  EXPECT_THAT(app.calls, ElementsAre("policy accessory", "main skip-taskbar on", "main hide"));
}

TEST_F(ShellHooksTest, AnExitRequestTellsThePhonesFirst) {
  ::testing::internal::CaptureStdout();
  on_run_event(app, platform::RunEvent::ExitRequested);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::StartsWith("[chan] exit announce reason=quit"));
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(ShellHooksTest, SetupRegistersStartAtLoginOnce) {
  settings::remember_binary_path();
  std::filesystem::path entry = platform::autostart_entry_path(home.root());
  ASSERT_TRUE(setup_hook(app, false));
  EXPECT_TRUE(std::filesystem::exists(entry));
  // This remembered flag, not the presence of the entry, decides whether setup registers, so an
  // entry the user removed stays away at the next start.
  EXPECT_TRUE(settings::snapshot().autostart_requested);
  std::filesystem::remove(entry);  // the user turned it off
  FakeApp again;
  ASSERT_TRUE(setup_hook(again, false));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// The desktop's menus find the program: its launcher runs what start at login runs, without
// --hidden, with its icon in the user's own icon theme.
TEST_F(ShellHooksTest, SetupInstallsTheLauncherWithItsIcons) {
  settings::remember_binary_path();
  ASSERT_TRUE(setup_hook(app, false));
  util::Result<std::string> entry =
      util::read_file(home.root() / ".local/share/applications/knobulator-desktop.desktop");
  ASSERT_TRUE(entry);
  util::Result<std::string> autostart = util::read_file(platform::autostart_entry_path(home.root()));
  ASSERT_TRUE(autostart);
  auto exec_of = [](const std::string& text) {
    // The leading newline keeps keys such as TryExec from matching; 6 is the length of "\nExec=".
    // From "\nExec=/a b\n" the result is "/a b".
    size_t at = text.find("\nExec=") + 6;
    return text.substr(at, text.find('\n', at) - at);
  };
  EXPECT_EQ(exec_of(*entry) + " --hidden", exec_of(*autostart));
  EXPECT_THAT(*entry, ::testing::HasSubstr("\nIcon=knobulator-desktop\nStartupWMClass=knobulator-desktop\n"));
  for (int size : {16, 32, 48, 256}) {
    std::string square = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_TRUE(
        std::filesystem::exists(home.root() / ".local/share/icons/hicolor" / square / "apps/knobulator-desktop.png"))
        << size;
  }
}

// A second launch that comes while the first is still starting is shown once the shell is up.
TEST_F(ShellHooksTest, ASecondLaunchDuringStartUpIsShownByTheSetup) {
  on_second_instance({}, {});  // no shell runs yet
  ASSERT_TRUE(setup_hook(app, /*hidden=*/true));
  // Setup still hides first; the waiting request then wins, so the focus call has to come last.
  EXPECT_EQ(app.calls.back(), "main focus");
  EXPECT_TRUE(app.main_window->visible());
  FakeApp later;
  ASSERT_TRUE(setup_hook(later, /*hidden=*/true));
  EXPECT_FALSE(later.main_window->visible()) << "the request is answered once";
}

}  // namespace
}  // namespace app

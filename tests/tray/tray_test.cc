/*
 * Drives the tray functions against a fake app that logs window, policy, tray and emit calls as
 * lines of text, so a test can check which steps happen and in what order. The fixture writes
 * button files under a temporary home, and the menu is built from them when init_tray or a reload
 * runs. The log keeps growing until a test clears it, so tests clear it after setup to see one
 * action alone. Flags such as host_connected and host_known choose the path a hide takes.
 */
#include "tray/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/temp_home.h"
#include "tray/artwork.h"
#include "tray/menus.h"

namespace tray {
namespace {

using test_support::FakeApp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TrayTest : public ::testing::Test {
 protected:
  // An empty folder puts the button at the top level: ("", "deploy") gives
  // .knobulate/buttons/deploy/button.yml, while ("ops", "deploy") gives
  // .knobulate/buttons/ops/deploy/button.yml. The quotes keep YAML from reading the command as a
  // boolean.
  void bundle(const std::string& folder, const std::string& id, const std::string& title) {
    std::string dir = ".knobulate/buttons/" + (folder.empty() ? "" : folder + "/") + id;
    home.write(dir + "/button.yml", "id: " + id + "\ntitle: " + title + "\ncommand: 'true'\n");
  }

  // Declared before app, so it is built first and destroyed last.
  test_support::TempHome home;
  FakeApp app;
};

TEST_F(TrayTest, ShowAndHideTakeTheirStepsInOrder) {
  ASSERT_TRUE(init_tray(app));
  app.calls.clear();
  show_main(app);
  hide_main(app);
  EXPECT_THAT(app.calls, ElementsAre("policy regular", "main skip-taskbar off", "main show", "main unminimize",
                                     "main focus", "policy accessory", "main skip-taskbar on", "main hide"));
}

// Hidden, the window comes back only through the tray icon: with nobody to show the icon it is
// minimised, whoever asks (the window's close button, the app menu, the page, a start at login).
TEST_F(TrayTest, WithoutATrayHostOrIconHidingMinimisesInstead) {
  ::testing::internal::CaptureStderr();
  hide_main(app);  // no tray icon made yet
  ASSERT_TRUE(init_tray(app));
  app.host_connected = false;
  hide_main(app);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The log is not cleared here, so the creation of the tray separates the two hides and shows
  // that both took the same three steps.
  EXPECT_THAT(app.calls, ElementsAre("policy regular", "main skip-taskbar off", "main minimize", "create tray main",
                                     "policy regular", "main skip-taskbar off", "main minimize"));
  const std::string line = "[tray] no tray host shows the icon: the window was minimised instead of hidden\n";
  EXPECT_EQ(log, line + line);
}

TEST_F(TrayTest, WithoutTheWindowOnlyThePolicyChanges) {
  FakeApp bare(/*with_window=*/false);
  ASSERT_TRUE(init_tray(bare));
  bare.calls.clear();
  show_main(bare);
  hide_main(bare);
  bare.host_connected = false;
  hide_main(bare);
  // The window steps drop out but the policy still depends on the host: the last hide asks for
  // "regular", because an app without an icon on show must stay reachable.
  EXPECT_THAT(bare.calls, ElementsAre("policy regular", "policy accessory", "policy regular"));
}

TEST_F(TrayTest, AHiddenStartWaitsForTheTrayToKnowItsHost) {
  struct Case {
    bool host;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {true, {"policy accessory", "main skip-taskbar on", "main hide"}},
      {false, {"policy regular", "main skip-taskbar off", "main minimize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    FakeApp starting;
    ASSERT_TRUE(init_tray(starting));
    // Set after init_tray, so the icon exists and only the answer about its host is outstanding.
    starting.host_known = false;
    starting.calls.clear();
    ::testing::internal::CaptureStderr();
    start_hidden(starting);
    EXPECT_THAT(starting.calls, ElementsAre("main hide"));  // out of sight before anything is known
    starting.calls.clear();
    // Delivers the late answer, which turns the provisional hide into a full one or into a
    // minimise.
    starting.settle_host(c.host);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(starting.calls, c.after);
  }

  // Shown meanwhile (a second launch): it stays shown.
  FakeApp shown;
  ASSERT_TRUE(init_tray(shown));
  shown.host_known = false;
  start_hidden(shown);
  show_main(shown);
  shown.calls.clear();
  // The answer "no host" would minimise a window still waiting for it, so an empty log proves that
  // show_main ended the wait.
  shown.settle_host(false);
  EXPECT_TRUE(shown.calls.empty());
  EXPECT_TRUE(shown.main_window->visible());
}

TEST_F(TrayTest, InitTrayMakesTheIconWithTheLibraryMenu) {
  bundle("ops", "deploy", "Deploy");
  ASSERT_TRUE(init_tray(app));
  FakeApp::FakeTray* icon = app.fake_tray("main");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->options.tooltip, "Knobulator");
  EXPECT_EQ(icon->options.activate_item_id, "knb:show");
  EXPECT_EQ(icon->options.icon.name, "knobulator-desktop-tray-symbolic");
  EXPECT_EQ(icon->options.icon.symbolic_svg, tray_glyph_svg());
  EXPECT_EQ(icon->options.icon.fallback_name, "utilities-terminal");
  EXPECT_EQ(icon->options.menu, build_tray_menu());
  // The path runs from the library submenu to the folder "ops" to its button, whose id joins
  // folder and button with a slash.
  EXPECT_EQ(icon->options.menu[0].children[0].children[0].id, "knb:run:ops/deploy");
}

TEST_F(TrayTest, ReloadPicksUpNewButtonsAndKeepsTheOldMenuOnFailure) {
  ASSERT_TRUE(init_tray(app));
  FakeApp::FakeTray* icon = app.fake_tray("main");
  bundle("", "fresh", "Fresh");
  ASSERT_EQ(icon->options.menu[0].children.size(), 1u);  // nothing follows the library by itself
  EXPECT_EQ(icon->options.menu[0].children[0].id, "knb:no-buttons");
  // Calls the handler the icon was given, the way a click on the item would. The same icon pointer
  // then shows the new menu.
  icon->options.on_menu("knb:reload");
  ASSERT_EQ(icon->options.menu[0].children.size(), 1u);
  EXPECT_EQ(icon->options.menu[0].children[0].text, "Fresh");

  bundle("", "later", "Later");
  app.menu_error = "the panel went away";
  ::testing::internal::CaptureStderr();
  icon->options.on_menu("knb:reload");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tray] reload failed: the panel went away\n");
  // The library now holds two buttons, so a single child means the refused menu replaced nothing.
  // The error stays set, which is why the direct refresh below fails too.
  EXPECT_EQ(icon->options.menu[0].children.size(), 1u);
  EXPECT_FALSE(refresh_menu(app));
}

TEST_F(TrayTest, RefreshWithoutTheIconSucceedsAndChangesNothing) {
  EXPECT_TRUE(refresh_menu(app));
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(TrayTest, RunItemShowsTheWindowThenAsksThePageToPressTheButton) {
  bundle("tools", "lint", "Lint");
  bundle("", "deploy", "Deploy");
  // No icon was made: handling an item needs only the library and the window. The window steps
  // come before the emit.
  handle_tray_menu(app, "knb:run:tools/lint");
  EXPECT_THAT(app.calls, ElementsAre("policy regular", "main skip-taskbar off", "main show", "main unminimize",
                                     "main focus", R"(emit knb:pending-run {"folder":"tools","id":"lint"})"));
  app.calls.clear();
  handle_tray_menu(app, "knb:run:deploy");
  EXPECT_EQ(app.calls.back(), R"(emit knb:pending-run {"folder":"","id":"deploy"})");
}

TEST_F(TrayTest, StaleOrForeignIdsDoNothing) {
  bundle("tools", "lint", "Lint");
  // A run id must name an existing button by its exact folder: "lint" lives in "tools", so both
  // "lint" alone and "other/lint" find nothing. Ids of folders, tags and placeholders carry no
  // action here.
  for (const char* id : {"knb:run:", "knb:run:lint", "knb:run:other/lint", "knb:run:tools/gone", "knb:folder:tools",
                         "knb:tag:ops", "knb:app-hide", "knb:buttons", "knb:no-buttons", "something"}) {
    handle_tray_menu(app, id);
  }
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(TrayTest, ShowItemShowsTheWindow) {
  handle_tray_menu(app, "knb:show");
  EXPECT_THAT(app.calls,
              ElementsAre("policy regular", "main skip-taskbar off", "main show", "main unminimize", "main focus"));
}

}  // namespace
}  // namespace tray

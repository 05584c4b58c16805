#include "tray/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/temp_home.h"
#include "tray/menus.h"

namespace tray {
namespace {

using test_support::FakeApp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TrayTest : public ::testing::Test {
 protected:
  void bundle(const std::string& folder, const std::string& id, const std::string& title) {
    std::string dir = ".knobulate/buttons/" + (folder.empty() ? "" : folder + "/") + id;
    home.write(dir + "/button.yml", "id: " + id + "\ntitle: " + title + "\ncommand: 'true'\n");
  }

  test_support::TempHome home;
  FakeApp app;
};

TEST_F(TrayTest, ShowAndHideTakeTheirStepsInOrder) {
  show_main(app);
  hide_main(app);
  EXPECT_THAT(app.calls, ElementsAre("policy regular", "main skip-taskbar off", "main show", "main unminimize",
                                     "main focus", "policy accessory", "main skip-taskbar on", "main hide"));
}

TEST_F(TrayTest, WithoutTheWindowOnlyThePolicyChanges) {
  FakeApp bare(/*with_window=*/false);
  show_main(bare);
  hide_main(bare);
  EXPECT_THAT(bare.calls, ElementsAre("policy regular", "policy accessory"));
}

TEST_F(TrayTest, InitTrayMakesTheIconWithTheLibraryMenu) {
  bundle("ops", "deploy", "Deploy");
  ASSERT_TRUE(init_tray(app));
  FakeApp::FakeTray* icon = app.fake_tray("main");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->options.tooltip, "Knobulator");
  EXPECT_EQ(icon->options.activate_item_id, "knb:show");
  EXPECT_EQ(icon->options.icon.width, 44);
  EXPECT_EQ(icon->options.menu, build_tray_menu());
  EXPECT_EQ(icon->options.menu[0].children[0].children[0].id, "knb:run:ops/deploy");
}

TEST_F(TrayTest, ReloadPicksUpNewButtonsAndKeepsTheOldMenuOnFailure) {
  ASSERT_TRUE(init_tray(app));
  FakeApp::FakeTray* icon = app.fake_tray("main");
  bundle("", "fresh", "Fresh");
  EXPECT_TRUE(icon->options.menu[0].children.empty());  // nothing follows the library by itself
  icon->options.on_menu("knb:reload");
  ASSERT_EQ(icon->options.menu[0].children.size(), 1u);
  EXPECT_EQ(icon->options.menu[0].children[0].text, "Fresh");

  bundle("", "later", "Later");
  app.menu_error = "the panel went away";
  ::testing::internal::CaptureStderr();
  icon->options.on_menu("knb:reload");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tray] reload failed: the panel went away\n");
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
  handle_tray_menu(app, "knb:run:tools/lint");
  EXPECT_THAT(app.calls, ElementsAre("policy regular", "main skip-taskbar off", "main show", "main unminimize",
                                     "main focus", R"(emit knb:pending-run {"folder":"tools","id":"lint"})"));
  app.calls.clear();
  handle_tray_menu(app, "knb:run:deploy");
  EXPECT_EQ(app.calls.back(), R"(emit knb:pending-run {"folder":"","id":"deploy"})");
}

TEST_F(TrayTest, StaleOrForeignIdsDoNothing) {
  bundle("tools", "lint", "Lint");
  for (const char* id : {"knb:run:", "knb:run:lint", "knb:run:other/lint", "knb:run:tools/gone", "knb:folder:tools",
                         "knb:tag:ops", "knb:app-hide", "knb:buttons", "something"}) {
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

#include "platform/desktop/menu.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ToolkitAccelerator, TranslatesModifiersAndKeys) {
  EXPECT_EQ(toolkit_accelerator("CmdOrCtrl+Q"), "<Control>q");
  EXPECT_EQ(toolkit_accelerator("CmdOrCtrl+Shift+Z"), "<Control><Shift>z");
  EXPECT_EQ(toolkit_accelerator("CmdOrCtrl+Alt+H"), "<Control><Alt>h");
  EXPECT_EQ(toolkit_accelerator("F11"), "F11");
  EXPECT_EQ(toolkit_accelerator("Ctrl++"), "<Control>+");
  EXPECT_EQ(toolkit_accelerator(""), "");
  EXPECT_EQ(toolkit_accelerator("Hyper+Q"), "");
}

TEST(MenuEntry, FindSubLooksAtSubmenusOnlyByExactText) {
  MenuEntry parent = MenuEntry::submenu("p", "P",
                                        {MenuEntry::item("i", "ops"), MenuEntry::submenu("s1", "Ops"),
                                         MenuEntry::submenu("s2", "ops"), MenuEntry::submenu("s3", "ops")});
  ASSERT_NE(parent.find_sub("ops"), nullptr);
  EXPECT_EQ(parent.find_sub("ops")->id, "s2");
  EXPECT_EQ(parent.find_sub("op"), nullptr);
}

}  // namespace
}  // namespace platform

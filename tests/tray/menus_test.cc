/*
 * Checks the tray menu, the application menu and the parsing of item ids by building menus from
 * small in-memory button lists. For the tray, outline() flattens the tree into one indented line
 * per entry, so a single expected list covers ids, texts, nesting and order together. Flags and
 * accelerators do not show in that outline and are asserted on the entries themselves. The ids
 * have to survive a round trip: what build_tray_menu writes for a button, parse_item_id must split
 * back into the same folder and id.
 */
#include "tray/menus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tray {
namespace {

using platform::MenuEntry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An empty folder puts the button at the root. The menu id joins the two parts: ("ops", "zeta")
// becomes knb:run:ops/zeta, while ("", "a") becomes knb:run:a with no slash.
store::LoadedButton button(std::string folder, std::string id, std::string title, std::vector<std::string> tags = {}) {
  store::LoadedButton loaded;
  loaded.folder = std::move(folder);
  loaded.def.id = std::move(id);
  loaded.def.title = std::move(title);
  loaded.def.tags = std::move(tags);
  return loaded;
}

// One line per entry, indented by depth: "id text" for items and submenus, "---" for separators.
void outline(const std::vector<MenuEntry>& entries, int depth, std::vector<std::string>& out) {
  for (const MenuEntry& entry : entries) {
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    if (entry.kind == MenuEntry::Kind::Separator) {
      out.push_back(indent + "---");
      continue;
    }
    out.push_back(indent + entry.id + " " + entry.text);
    // Children follow their parent directly, so the lines read depth first; a button inside a
    // top-level folder is at depth 2 and gets four spaces.
    outline(entry.children, depth + 1, out);
  }
}

// Takes a whole menu; the tests pass {menu[0]} to look at one submenu, which then starts at depth
// 0.
std::vector<std::string> outline(const platform::Menu& menu) {
  std::vector<std::string> out;
  outline(menu, 0, out);
  return out;
}

TEST(TrayMenu, EmptyLibraryHasNoTagsAndNoSeparatorAndButtonsStaysASubmenu) {
  platform::Menu menu = build_tray_menu({});
  EXPECT_THAT(outline(menu), ElementsAre("knb:buttons Buttons\xE2\x80\xA6", "  knb:no-buttons No buttons",
                                         "knb:show Show Knobulator", "knb:reload Reload buttons", "knb:quit Quit"));
  // The outline does not show this flag: the placeholder is listed but cannot be chosen.
  EXPECT_FALSE(menu[0].children[0].enabled);
}

// One untagged button is enough to bring in the separator, while the tags submenu needs at least
// one tag.
TEST(TrayMenu, ButtonsWithoutTagsGetTheSeparatorButNoTagsSubmenu) {
  EXPECT_THAT(outline(build_tray_menu({button("", "a", "A")})),
              ElementsAre("knb:buttons Buttons\xE2\x80\xA6", "  knb:run:a A", "---", "knb:show Show Knobulator",
                          "knb:reload Reload buttons", "knb:quit Quit"));
}

// Zulu stays ahead of Alpha root because root buttons are not sorted, whereas Zeta, given first in
// ops, moves behind both Alphas. The two equal titles need a sort that is stable.
TEST(TrayMenu, RootButtonsKeepLibraryOrderFolderButtonsSortByFolderThenTitle) {
  platform::Menu menu = build_tray_menu({
      button("", "z", "Zulu"), button("ops", "zeta", "Zeta"), button("", "a", "Alpha root"),
      button("ops", "alpha", "Alpha"), button("ops", "alpha2", "Alpha"),  // equal title: library order stays
  });
  EXPECT_THAT(outline({menu[0]}),
              ElementsAre("knb:buttons Buttons\xE2\x80\xA6", "  knb:run:z Zulu", "  knb:run:a Alpha root",
                          "  knb:folder:ops ops", "    knb:run:ops/alpha Alpha", "    knb:run:ops/alpha2 Alpha",
                          "    knb:run:ops/zeta Zeta"));
}

// Folders a and x hold no buttons of their own but still get submenus for what lies below them. In
// full path order x/b x falls between x/b and x/b/c, so x/b/c has to find the existing x/b submenu
// again, not just look at the last one added.
TEST(TrayMenu, FolderLevelsNestAndSiblingsFollowTheFullPathOrder) {
  platform::Menu menu = build_tray_menu({
      button("x/b/c", "deep", "Deep"),
      button("x/b x", "spaced", "Spaced"),
      button("a/b", "ab", "AB"),
      button("x/b", "own", "Own"),
  });
  EXPECT_THAT(outline({menu[0]}), ElementsAreArray<std::string>({
                                      "knb:buttons Buttons\xE2\x80\xA6",
                                      "  knb:folder:a a",
                                      "    knb:folder:a/b b",
                                      "      knb:run:a/b/ab AB",
                                      "  knb:folder:x x",
                                      "    knb:folder:x/b b",  // "x/b" itself sorts first
                                      "      knb:run:x/b/own Own",
                                      "      knb:folder:x/b/c c",  // a folder's own buttons come before its submenus
                                      "        knb:run:x/b/c/deep Deep",
                                      "    knb:folder:x/b x b x",
                                      "      knb:run:x/b x/spaced Spaced",
                                  }));
}

// With no button directly in x/b, that submenu first appears when x/b/c needs it. A blank (0x20)
// sorts before a slash (0x2F), so x/b x is placed earlier; sorting siblings by name alone would
// put b first.
TEST(TrayMenu, BlankSortsBeforeSlashSoTheSpacedFolderComesFirst) {
  platform::Menu menu = build_tray_menu({button("x/b/c", "deep", "Deep"), button("x/b x", "spaced", "Spaced")});
  EXPECT_THAT(outline({menu[0]}),
              ElementsAre("knb:buttons Buttons\xE2\x80\xA6", "  knb:folder:x x", "    knb:folder:x/b x b x",
                          "      knb:run:x/b x/spaced Spaced", "    knb:folder:x/b b", "      knb:folder:x/b/c c",
                          "        knb:run:x/b/c/deep Deep"));
}

// Both entries read "ops", so finding a folder's submenu by its text alone could hang Deploy under
// the button. Their ids differ: knb:run:ops-btn and knb:folder:ops.
TEST(TrayMenu, AnItemTitledLikeAFolderDoesNotStandInForItsSubmenu) {
  platform::Menu menu = build_tray_menu({button("", "ops-btn", "ops"), button("ops", "deploy", "Deploy")});
  EXPECT_THAT(outline({menu[0]}), ElementsAre("knb:buttons Buttons\xE2\x80\xA6", "  knb:run:ops-btn ops",
                                              "  knb:folder:ops ops", "    knb:run:ops/deploy Deploy"));
}

// Uppercase Z (0x5A) comes before lowercase a (0x61), so Zed leads alpha. Lint names ops twice yet
// is listed once, and within a tag the library order stays: Lint before Deploy, not by title.
TEST(TrayMenu, TagsInByteOrderEachButtonOnceWithItsFolderInParentheses) {
  platform::Menu menu = build_tray_menu({
      button("tools", "lint", "Lint", {"ops", "ops"}),
      button("", "dep", "Deploy", {"ops", "Zed"}),
      button("", "plain", "Plain"),
      button("", "al", "Al", {"alpha"}),
  });
  // Buttons, tags, separator, show, reload and quit; asserted so that the indexes below stay in
  // range.
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_THAT(outline({menu[1]}),
              ElementsAre("knb:tags Tags\xE2\x80\xA6", "  knb:tag:Zed Zed", "    knb:run:dep Deploy",
                          "  knb:tag:alpha alpha", "    knb:run:al Al", "  knb:tag:ops ops",
                          "    knb:run:tools/lint Lint (tools)", "    knb:run:dep Deploy"));
  EXPECT_EQ(menu[2].kind, MenuEntry::Kind::Separator);
}

// The library must not be empty here, since the "No buttons" placeholder is disabled.
TEST(TrayMenu, EveryEntryIsEnabledWithoutAccelerators) {
  std::vector<const MenuEntry*> stack;
  platform::Menu menu = build_tray_menu({button("a/b", "x", "X", {"t"}), button("", "y", "Y")});
  // The stack holds pointers into `menu`, which must stay unchanged during the walk. Visiting
  // order does not matter, as each entry is checked on its own.
  for (const MenuEntry& entry : menu) stack.push_back(&entry);
  while (!stack.empty()) {
    const MenuEntry* entry = stack.back();
    stack.pop_back();
    EXPECT_TRUE(entry->enabled) << entry->id;
    EXPECT_TRUE(entry->accelerator.empty()) << entry->id;
    for (const MenuEntry& child : entry->children) stack.push_back(&child);
  }
}

// Folder paths contain slashes themselves, so splitting a/b/c at the first one would wrongly give
// folder a and id b/c.
TEST(ParseItemId, SplitsAtTheLastSlash) {
  struct Case {
    std::string id;
    std::optional<RunTarget> expected;
  };
  // Only the exact lowercase knb:run: prefix yields a target. Empty parts are accepted after it,
  // so a returned target can still have an empty id.
  const std::vector<Case> cases = {
      {"knb:run:deploy", RunTarget{"", "deploy"}},
      {"knb:run:a/b/c", RunTarget{"a/b", "c"}},
      {"knb:run:tools/", RunTarget{"tools", ""}},
      {"knb:run:", RunTarget{"", ""}},
      {"knb:show", std::nullopt},
      {"knb:folder:a", std::nullopt},
      {"KNB:RUN:x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_item_id(c.id), c.expected) << c.id;
}

TEST(ParseItemId, RoundTripsTheIdsTheMenuMakes) {
  platform::Menu menu = build_tray_menu({button("a b/c", "id-1", "T"), button("", "root", "R")});
  EXPECT_EQ(parse_item_id(menu[0].children[0].id), (RunTarget{"", "root"}));
  // The root button comes first although it was given second, so children[1] is folder "a b", then
  // its subfolder c, then the button.
  EXPECT_EQ(parse_item_id(menu[0].children[1].children[0].children[0].id), (RunTarget{"a b/c", "id-1"}));
}

TEST(AppMenu, ThreeSubmenusAndAQuitItemThatOnlyHides) {
  platform::Menu menu = build_app_menu();
  // These lines hold text and accelerator but no ids, which is why the last item is checked
  // separately below.
  std::vector<std::string> lines;
  for (const MenuEntry& submenu : menu) {
    lines.push_back(submenu.text);
    for (const MenuEntry& entry : submenu.children) {
      lines.push_back("  " + (entry.kind == MenuEntry::Kind::Separator ? "---" : entry.text) +
                      (entry.accelerator.empty() ? "" : " [" + entry.accelerator + "]"));
    }
  }
  EXPECT_THAT(lines, ElementsAreArray<std::string>({
                         "Knobulator",
                         "  About Knobulator",
                         "  ---",
                         "  Hide Knobulator [CmdOrCtrl+H]",
                         "  Hide Others [CmdOrCtrl+Alt+H]",
                         "  ---",
                         "  Quit Knobulator [CmdOrCtrl+Q]",
                         "Edit",
                         "  Undo [CmdOrCtrl+Z]",
                         "  Redo [CmdOrCtrl+Shift+Z]",
                         "  ---",
                         "  Copy [CmdOrCtrl+C]",
                         "  Paste [CmdOrCtrl+V]",
                         "  Select All [CmdOrCtrl+A]",
                         "Window",
                         "  Minimize [CmdOrCtrl+M]",
                         "  Fullscreen [F11]",
                     }));
  // Relies on the quit item being last in the first submenu. It must be an ordinary item with the
  // id knb:app-hide, distinct from the tray's knb:quit, even though its text says Quit.
  const MenuEntry& quit = menu[0].children.back();
  EXPECT_EQ(quit.kind, MenuEntry::Kind::Item);
  EXPECT_EQ(quit.id, "knb:app-hide");
}

}  // namespace
}  // namespace tray

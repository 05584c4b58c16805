/*
 * Turns loaded buttons into the tray's menu tree and builds the fixed application menu. The ids of
 * button entries carry folder and button id, written by run_id and taken apart again by
 * parse_item_id, so a chosen entry can be traced to its button without a lookup table. Both must
 * change together. Nothing is kept between calls: each build starts from an empty menu.
 */
#include "tray/menus.h"

#include <algorithm>
#include <set>

namespace tray {
namespace {

using platform::MenuEntry;
using platform::StockAction;

constexpr std::string_view kProduct = "Knobulator";

// Folder "a/b" and id "x" give the prefix followed by "a/b/x"; a root button gives the prefix and
// "x". The id is a directory name and so holds no slash, which keeps the last slash a clear
// divider.
std::string run_id(const store::LoadedButton& button) {
  std::string id(kRunPrefix);
  if (!button.folder.empty()) id += button.folder + "/";
  return id + button.def.id;
}

std::vector<std::string> split_folder(const std::string& folder) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    size_t slash = folder.find('/', start);
    // For the last segment slash is npos, and the huge count makes substr take all that remains.
    segments.push_back(folder.substr(start, slash - start));
    if (slash == std::string::npos) return segments;
    start = slash + 1;
  }
}

MenuEntry buttons_submenu(const std::vector<store::LoadedButton>& buttons) {
  MenuEntry menu = MenuEntry::submenu("knb:buttons", "Buttons\xE2\x80\xA6");
  // Root buttons go in at once, in the order given; the others wait here, so every folder submenu
  // comes after them.
  std::vector<const store::LoadedButton*> foldered;
  for (const store::LoadedButton& button : buttons) {
    if (button.folder.empty()) {
      menu.children.push_back(MenuEntry::item(run_id(button), button.def.title));
    } else {
      foldered.push_back(&button);
    }
  }
  // std::string compares by unsigned byte, a prefix first.
  std::stable_sort(foldered.begin(), foldered.end(), [](const auto* a, const auto* b) {
    // A folder sorts before its subfolders ("a" before "a/b"), so its own buttons stand above its
    // submenus. Inside a folder the title decides, and the incoming order counts only between
    // equal titles.
    if (a->folder != b->folder) return a->folder < b->folder;
    return a->def.title < b->def.title;
  });
  for (const store::LoadedButton* button : foldered) {
    // Starts from the top for each button, since adding entries may have moved the submenus
    // reached in an earlier round. For "a/b" the path grows from "a" to "a/b" as parent steps
    // down.
    MenuEntry* parent = &menu;
    std::string path;
    for (const std::string& segment : split_folder(button->folder)) {
      if (!path.empty()) path += "/";
      path += segment;
      parent = &submenu_for_parent(*parent, path, segment);
    }
    parent->children.push_back(MenuEntry::item(run_id(*button), button->def.title));
  }
  // Tray hosts show a submenu without entries as a plain item that does nothing when chosen.
  if (menu.children.empty()) {
    MenuEntry none = MenuEntry::item(std::string(kNoButtonsId), "No buttons");
    none.enabled = false;
    menu.children.push_back(std::move(none));
  }
  return menu;
}

std::optional<MenuEntry> tags_submenu(const std::vector<store::LoadedButton>& buttons) {
  // The set drops repeated tags and sorts them bytewise, which fixes the order of the submenus.
  std::set<std::string> tags;
  for (const store::LoadedButton& button : buttons) tags.insert(button.def.tags.begin(), button.def.tags.end());
  if (tags.empty()) return std::nullopt;

  MenuEntry menu = MenuEntry::submenu("knb:tags", "Tags\xE2\x80\xA6");
  for (const std::string& tag : tags) {
    MenuEntry tag_menu = MenuEntry::submenu("knb:tag:" + tag, tag);
    for (const store::LoadedButton& button : buttons) {
      const auto& own = button.def.tags;
      // A button with several tags appears under each of them, with the same run id every time.
      if (std::find(own.begin(), own.end(), tag) == own.end()) continue;
      std::string text = button.def.title;
      if (!button.folder.empty()) text += " (" + button.folder + ")";
      tag_menu.children.push_back(MenuEntry::item(run_id(button), std::move(text)));
    }
    menu.children.push_back(std::move(tag_menu));
  }
  return menu;
}

}  // namespace

std::optional<RunTarget> parse_item_id(std::string_view id) {
  if (!id.starts_with(kRunPrefix)) return std::nullopt;
  std::string_view rest = id.substr(kRunPrefix.size());
  // Splits at the last slash, since the folder may hold slashes itself: "a/b/x" gives folder "a/b"
  // and id "x". The prefix alone gives an empty id, not none.
  size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return RunTarget{"", std::string(rest)};
  return RunTarget{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// The lookup goes by segment among the parent's own children; path only forms the id of a new
// submenu. The reference points into parent.children, so use it before adding another entry there.
MenuEntry& submenu_for_parent(MenuEntry& parent, const std::string& path, const std::string& segment) {
  if (MenuEntry* found = parent.find_sub(segment)) return *found;
  parent.children.push_back(MenuEntry::submenu("knb:folder:" + path, segment));
  return parent.children.back();
}

platform::Menu build_tray_menu(const std::vector<store::LoadedButton>& buttons) {
  platform::Menu menu;
  menu.push_back(buttons_submenu(buttons));
  if (std::optional<MenuEntry> tags = tags_submenu(buttons)) menu.push_back(std::move(*tags));
  if (!buttons.empty()) menu.push_back(MenuEntry::separator());
  menu.push_back(MenuEntry::item(std::string(kShowId), "Show Knobulator"));
  menu.push_back(MenuEntry::item(std::string(kReloadId), "Reload buttons"));
  menu.push_back(MenuEntry::item(std::string(kQuitId), "Quit"));
  return menu;
}

// Reads the library from disk on each call; bundles that did not load are not shown.
platform::Menu build_tray_menu() { return build_tray_menu(store::load_all().buttons); }

// The entry labelled "Quit Knobulator" carries kAppHideId, not the kQuitId of the tray menu's
// "Quit".
platform::Menu build_app_menu() {
  auto stock = [](StockAction action) { return MenuEntry::stock_entry(action, kProduct); };
  return platform::Menu{
      MenuEntry::submenu(
          "knb:app", std::string(kProduct),
          {stock(StockAction::About), MenuEntry::separator(), stock(StockAction::Hide), stock(StockAction::HideOthers),
           MenuEntry::separator(), MenuEntry::item(std::string(kAppHideId), "Quit Knobulator", "CmdOrCtrl+Q")}),
      MenuEntry::submenu("knb:edit", "Edit",
                         {stock(StockAction::Undo), stock(StockAction::Redo), MenuEntry::separator(),
                          stock(StockAction::Copy), stock(StockAction::Paste), stock(StockAction::SelectAll)}),
      MenuEntry::submenu("knb:window", "Window", {stock(StockAction::Minimize), stock(StockAction::Fullscreen)}),
  };
}

}  // namespace tray

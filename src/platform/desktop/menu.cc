/*
 * Builds the entries of menu trees and translates their shortcut texts into the toolkit's
 * notation. Each factory fills just the fields its kind uses and leaves the others at their
 * defaults. toolkit_accelerator takes texts in the style that stock_entry produces, and no
 * function here keeps state between calls.
 */
#include "platform/desktop/menu.h"

#include <cctype>

namespace platform {

MenuEntry MenuEntry::item(std::string id, std::string text, std::string accelerator) {
  return MenuEntry{
      .kind = Kind::Item, .id = std::move(id), .text = std::move(text), .accelerator = std::move(accelerator)};
}

MenuEntry MenuEntry::submenu(std::string id, std::string text, std::vector<MenuEntry> children) {
  return MenuEntry{
      .kind = Kind::Submenu, .id = std::move(id), .text = std::move(text), .children = std::move(children)};
}

MenuEntry MenuEntry::separator() { return MenuEntry{.kind = Kind::Separator}; }

MenuEntry MenuEntry::stock_entry(StockAction action, std::string_view product_name) {
  // The id stays empty: a stock entry is recognised by its kind and `stock` value.
  auto entry = [&](std::string text, std::string accelerator) {
    return MenuEntry{
        .kind = Kind::Stock, .text = std::move(text), .accelerator = std::move(accelerator), .stock = action};
  };
  const std::string product(product_name);
  switch (action) {
    case StockAction::About:
      return entry("About " + product, "");
    case StockAction::Hide:
      return entry("Hide " + product, "CmdOrCtrl+H");
    case StockAction::HideOthers:
      return entry("Hide Others", "CmdOrCtrl+Alt+H");
    case StockAction::Undo:
      return entry("Undo", "CmdOrCtrl+Z");
    case StockAction::Redo:
      return entry("Redo", "CmdOrCtrl+Shift+Z");
    case StockAction::Copy:
      return entry("Copy", "CmdOrCtrl+C");
    case StockAction::Paste:
      return entry("Paste", "CmdOrCtrl+V");
    case StockAction::SelectAll:
      return entry("Select All", "CmdOrCtrl+A");
    case StockAction::Minimize:
      return entry("Minimize", "CmdOrCtrl+M");
    case StockAction::Fullscreen:
      return entry("Fullscreen", "F11");
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new action has no text.
  return entry("", "");
}

MenuEntry* MenuEntry::find_sub(std::string_view wanted) {
  for (MenuEntry& child : children) {
    // The pointer leads into `children`, so adding or removing entries there can leave it
    // dangling. Deeper levels are not searched.
    if (child.kind == Kind::Submenu && child.text == wanted) return &child;
  }
  return nullptr;
}

std::string toolkit_accelerator(std::string_view accelerator) {
  std::string modifiers;
  std::string_view rest = accelerator;
  // Each round cuts one modifier off the front until the key is left. "Alt+F4" has its plus at 3,
  // so "Alt" becomes "<Alt>" and the rest is "F4", which has no plus and ends the loop.
  for (;;) {
    size_t plus = rest.find('+');
    // A trailing "+" is the key itself ("Ctrl++").
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    std::string_view modifier = rest.substr(0, plus);
    rest.remove_prefix(plus + 1);
    if (modifier == "CmdOrCtrl" || modifier == "CommandOrControl" || modifier == "Ctrl" || modifier == "Control") {
      modifiers += "<Control>";
    } else if (modifier == "Shift") {
      modifiers += "<Shift>";
    } else if (modifier == "Alt" || modifier == "Option") {
      modifiers += "<Alt>";
    } else if (modifier == "Super" || modifier == "Meta") {
      modifiers += "<Super>";
    } else {
      // One unknown modifier voids the whole text, since dropping it alone would bind the key to a
      // different combination. Names are case-sensitive, so "ctrl+Q" ends here.
      return {};
    }
  }
  if (rest.empty()) return {};
  if (rest.size() == 1) {
    // The letter goes in lower case because Shift is carried by its own modifier. The cast is
    // needed because tolower is undefined for negative char values.
    return modifiers + static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
  }
  // Named keys ("F11", "Delete") are the toolkit's names already.
  return modifiers + std::string(rest);
}

}  // namespace platform

// Menus as plain data. The tray menu and the application menu are built as trees of entries,
// with no display needed; the desktop layer turns a tree into the toolkit's widgets and reports
// a chosen entry by its id.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Entries whose action the desktop layer carries out itself, with their standard texts.
enum class StockAction { About, Hide, HideOthers, Undo, Redo, Copy, Paste, SelectAll, Minimize, Fullscreen };

struct MenuEntry {
  enum class Kind { Item, Submenu, Separator, Stock };

  Kind kind = Kind::Item;
  std::string id;           // items and submenus; reported when an item is chosen
  std::string text;         // shown as it stands (no mnemonics)
  std::string accelerator;  // "CmdOrCtrl+Q" style; empty for none
  bool enabled = true;
  StockAction stock = StockAction::About;  // Stock entries only
  std::vector<MenuEntry> children;         // Submenu entries only

  static MenuEntry item(std::string id, std::string text, std::string accelerator = {});
  static MenuEntry submenu(std::string id, std::string text, std::vector<MenuEntry> children = {});
  static MenuEntry separator();
  // A stock entry with its standard text and accelerator (About and Hide name the product).
  static MenuEntry stock_entry(StockAction action, std::string_view product_name);

  // The first child submenu whose text equals `wanted` byte for byte; items never match.
  MenuEntry* find_sub(std::string_view wanted);

  bool operator==(const MenuEntry&) const = default;
};

// A menu: its top-level entries in order.
using Menu = std::vector<MenuEntry>;

// The toolkit's accelerator for a "Mod+Mod+Key" text ("CmdOrCtrl+Shift+Z" gives
// "<Control><Shift>z", "F11" gives "F11"); empty for an empty or unknown text.
std::string toolkit_accelerator(std::string_view accelerator);

}  // namespace platform

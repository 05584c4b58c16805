// The tray menu and the application menu as plain menu trees (no display needed).
//
// The tray menu mirrors the library: "Buttons…" holds every loaded button, root buttons in
// library order, then the others nested in one submenu per folder level, sorted by folder and
// title, or only the disabled item "No buttons" while the library has none; "Tags…" holds one submenu per tag (byte
// order) with the buttons that carry it; then a separator (when there are buttons), "Show Knobulator", "Reload buttons"
// and "Quit". A run item's id is "knb:run:" followed by the button's folder, "/" and its id (just the id for the root);
// the same button may stand several times.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/menu.h"
#include "store/library.h"

namespace tray {

inline constexpr std::string_view kRunPrefix = "knb:run:";
inline constexpr std::string_view kShowId = "knb:show";
inline constexpr std::string_view kReloadId = "knb:reload";
inline constexpr std::string_view kQuitId = "knb:quit";
inline constexpr std::string_view kAppHideId = "knb:app-hide";
inline constexpr std::string_view kNoButtonsId = "knb:no-buttons";

// The button a run item names.
struct RunTarget {
  std::string folder;  // "" for the root
  std::string id;

  bool operator==(const RunTarget&) const = default;
};

// Splits a run item's id at its last "/" after "knb:run:" (no "/": the root folder). None for
// any id that does not begin with "knb:run:"; "knb:run:" alone gives two empty texts.
std::optional<RunTarget> parse_item_id(std::string_view id);

// The child submenu of `parent` for one folder level: the first child submenu whose text is
// `segment`, else a new one with the id "knb:folder:" + `path`, appended. Items whose text
// equals the segment do not count.
platform::MenuEntry& submenu_for_parent(platform::MenuEntry& parent, const std::string& path,
                                        const std::string& segment);

// The tray menu for these buttons, given in library order.
platform::Menu build_tray_menu(const std::vector<store::LoadedButton>& buttons);

// The tray menu for the library as it is on disk now.
platform::Menu build_tray_menu();

// The application menu: "Knobulator" (About, Hide, Hide Others, "Quit Knobulator" on
// CmdOrCtrl+Q with the id "knb:app-hide", which only hides the window), "Edit" (Undo, Redo,
// Copy, Paste, Select All; no Cut) and "Window" (Minimize, Fullscreen).
platform::Menu build_app_menu();

}  // namespace tray

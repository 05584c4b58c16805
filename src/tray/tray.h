// The tray icon "main" and the main window's two states. The tray's menu mirrors the library
// (menus.h); choosing a button shows the window and asks the page, through the window event
// "knb:pending-run", to press it, so a run from the tray takes the window's own road.
//
// The window is shown or hidden, never destroyed, so the page keeps its state while hidden.
// show_main and hide_main may be called from any thread; everything else runs on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/desktop/app.h"
#include "util/result.h"

namespace tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPendingRunEvent = "knb:pending-run";

// Creates the tray icon "main" with the menu of the library and its handler; a click on the
// icon itself chooses "Show Knobulator". On error no tray icon exists.
util::Status init_tray(platform::App& app);

// Builds the menu from the library again and sets it on the tray icon "main"; success without
// effect when there is no such icon.
util::Status refresh_menu(platform::App& app);

// When a loaded button has exactly this folder and id: shows the main window and emits
// "knb:pending-run" {"folder", "id"} (a failed emit is ignored). Otherwise does nothing.
void run_from_tray(platform::App& app, const std::string& folder, const std::string& id);

// Shown: in the taskbar, visible, unminimised and focused.
void show_main(platform::App& app);
// Hidden: out of the taskbar and not shown, when a tray host shows the tray icon "main" to bring
// it back. Without one (or without the icon) the window is minimised instead and stays in the
// taskbar, and a line on stderr says so. Every hide goes through here.
void hide_main(platform::App& app);

// For a start with --hidden, from the setup hook: the window is not shown, and once the tray
// knows whether a host shows its icon it is hidden or minimised as hide_main does, unless it
// was shown meanwhile.
void start_hidden(platform::App& app);

// The tray menu's handler: Reload, Show, Quit and run items; other ids do nothing. Quit tells
// the phones (at most 600 ms), removes the icon and ends the process at once with status 0.
void handle_tray_menu(platform::App& app, std::string_view id);

}  // namespace tray

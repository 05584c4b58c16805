// The seam between the program and its desktop layer. The window, the tray, file dialogs and the
// opener are built over GTK 3, WebKitGTK and AppIndicator into a module of their own,
// knobulator-desktop-gtk.so next to the executable, so that the program maps those libraries
// only when it is going to show a window: serving without a display never loads the module.
//
// The module exports one C-linkage function, knb_desktop_module(), which returns the table
// below. The table carries C++ types, so a module works only with the executable it was built
// with (one tree, one compiler); it is loaded once and stays loaded for the life of the process.
//
//   util::Result<const DesktopModule*> module = load_desktop_module();   // desktop_loader.h
//   std::unique_ptr<Desktop> desktop = (*module)->open("knobulator-desktop");
//   if (desktop) desktop->run(config);   // none: the toolkit could not open the display
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/app.h"
#include "platform/desktop/page_files.h"
#include "platform/desktop/window_commands.h"
#include "util/result.h"

namespace platform {

// Events of the event loop as a whole.
enum class RunEvent { ExitRequested };

struct DesktopConfig {
  std::string window_label = "main";
  std::string title;
  int width = 800;  // of the page: the window's menu bar comes on top
  int height = 600;
  std::vector<Image> icons;  // the application's window icon at several sizes; none when empty
  std::string app_version;
  std::string description;  // for the About dialog

  PageLookup page;                     // the page's files, served under knb://app
  WindowCommands* commands = nullptr;  // the page's window commands
  Menu app_menu;                       // shown as the window's menu bar
  std::function<void(App&, const std::string& id)> on_app_menu;
  std::function<void(App&, Window&, WindowEvent&)> on_window_event;
  std::function<void(App&, RunEvent)> on_run_event;
  // Runs once the window exists, before it is first shown; an error ends run() at once.
  std::function<util::Status(App&)> setup;
};

// The desktop application with its event loop, which runs on the thread that opened it.
class Desktop : public App {
 public:
  // Creates the window with the page, runs the setup hook, shows the window unless the hook
  // hid it, and runs the event loop until request_exit(). Returns the setup hook's error.
  virtual util::Status run(DesktopConfig config) = 0;

  // Any thread: reports RunEvent::ExitRequested and ends the event loop.
  virtual void request_exit() = 0;
};

// What the module offers. Every entry is set.
struct DesktopModule {
  // Sets the program name (it names the toolkit's folders and the window class) and opens the
  // display; none when the toolkit cannot start on it.
  std::unique_ptr<Desktop> (*open)(const std::string& program_name);
  // The opener (opener.h): default applications through the desktop's association tables.
  util::Status (*open_path)(const std::filesystem::path& path);
  util::Status (*open_path_as)(const std::filesystem::path& path, const std::string& media_type);
  util::Status (*reveal_path)(const std::filesystem::path& path);
};

// The module's file name, in the folder of the executable, and its one exported symbol.
inline constexpr const char* kDesktopModuleFile = "knobulator-desktop-gtk.so";
inline constexpr const char* kDesktopModuleEntry = "knb_desktop_module";

}  // namespace platform

extern "C" const platform::DesktopModule* knb_desktop_module();

// The desktop application over GTK 3, WebKitGTK and AppIndicator: one window holding a web
// view with the program's page under knb://app, an application menu bar, the page's bridge
// (bridge.h), the navigation lockdown (navigation.h), file dialogs, and tray icons exported
// over D-Bus. Everything runs on the thread that calls open() and run(), the main thread.
//
//   auto desktop = GtkDesktop::open("knobulator-desktop");
//   if (!desktop) { /* no display: run without a window */ }
//   util::Status ended = desktop->run(config);  // returns when the event loop ends
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/app.h"
#include "platform/desktop/page_files.h"
#include "platform/desktop/window_commands.h"

namespace platform {

// Events of the event loop as a whole.
enum class RunEvent { ExitRequested };

struct DesktopConfig {
  std::string window_label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  Image icon;  // the application's default window icon; none when empty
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

class GtkDesktop final : public App {
 public:
  // Sets the program name (it names WebKit's folders and the window class) and opens the
  // display. None when there is no display (neither DISPLAY nor WAYLAND_DISPLAY, or the
  // toolkit cannot start).
  static std::unique_ptr<GtkDesktop> open(const std::string& program_name);
  ~GtkDesktop() override;

  // Creates the window with the page, runs the setup hook, shows the window unless the hook
  // hid it, and runs the event loop until request_exit(). Returns the setup hook's error.
  util::Status run(DesktopConfig config);

  // Any thread: reports RunEvent::ExitRequested and ends the event loop.
  void request_exit();

  void set_activation_policy(ActivationPolicy policy) override;
  Window* window(std::string_view label) override;
  util::Status create_tray(TrayOptions options) override;
  Tray* tray(std::string_view id) override;
  void remove_tray(std::string_view id) override;
  util::Status emit(std::string_view event, const util::Json& payload) override;
  void run_on_main(std::function<void()> task) override;

  struct Impl;

 private:
  GtkDesktop();
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

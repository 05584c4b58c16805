// The desktop application over GTK 3, WebKitGTK and AppIndicator: one window holding a web
// view with the program's page under knb://app, an application menu bar, the page's bridge
// (bridge.h), the navigation lockdown (navigation.h), file dialogs, and tray icons exported
// over D-Bus. Everything runs on the thread that calls open() and run(), the main thread.
// The program reaches it only through the desktop module (desktop.h).
#pragma once

#include <memory>
#include <string>

#include "platform/desktop/desktop.h"

namespace platform {

class GtkDesktop final : public Desktop {
 public:
  // Sets the program name (it names WebKit's folders and the window class) and opens the
  // display. None when there is no display (neither DISPLAY nor WAYLAND_DISPLAY, or the
  // toolkit cannot start).
  static std::unique_ptr<GtkDesktop> open(const std::string& program_name);
  ~GtkDesktop() override;

  util::Status run(DesktopConfig config) override;
  void request_exit() override;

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

// The desktop application as the program's own code sees it: the one window, the tray icon,
// events to the page and the hop onto the main thread. The toolkit's implementation is
// GtkDesktop (gtk_desktop.h), which the program loads as a module (desktop.h); tests put a
// stand-in behind the same interface.
//
// Everything here is called on the main thread, except run_on_main, which any thread may call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop/image.h"
#include "platform/desktop/menu.h"
#include "util/json.h"
#include "util/result.h"

namespace platform {

// Whether the application shows in the task switcher. Linux has no Dock: "accessory" keeps
// the windows out of the taskbar and pager, "regular" puts them back.
enum class ActivationPolicy { Regular, Accessory };

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void set_skip_taskbar(bool skip) = 0;
  // Shows the window where it was when it was last hidden (the platform places it the first time).
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void hide() = 0;
  // Minimises the window; a hidden window is shown minimised.
  virtual void minimize() = 0;
  // Whether the window is shown (minimised or not), as opposed to hidden.
  virtual bool visible() const = 0;
};

// An event of a window that its handler may act on.
struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind = Kind::CloseRequested;
  bool close_prevented = false;

  void prevent_close() { close_prevented = true; }
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // Replaces the whole menu.
  virtual util::Status set_menu(const Menu& menu) = 0;
  // Whether a tray host (a panel that shows tray icons) shows the icon now.
  virtual bool host_connected() const = 0;
  // Calls `known` on the main thread, once, as soon as the tray has learnt whether a tray host
  // shows the icon (at once when it knows already). Right after the icon was made the answer is
  // not known yet: a host takes the icon in over the session bus.
  virtual void when_host_known(std::function<void(bool connected)> known) = 0;
};

// The tray icon's picture. Tray hosts draw it in their panel's text colour, so that it shows on
// light and dark panels alike.
struct TrayIcon {
  std::string name;          // the icon's name, also its file's name without ".svg"
  std::string symbolic_svg;  // the picture in one colour; hosts that do not recolour it show it as drawn
  // A name of the desktop's icon themes, for when the picture cannot be written to any folder.
  std::string fallback_name;
};

struct TrayOptions {
  std::string id;
  TrayIcon icon;
  std::string tooltip;
  Menu menu;
  std::function<void(const std::string& item_id)> on_menu;  // an item of the menu was chosen
  // The item that a click on the icon itself chooses (tray hosts open the menu on a left click
  // and send a middle click to this item).
  std::string activate_item_id;
};

class App {
 public:
  virtual ~App() = default;

  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  // The window with this label, or null.
  virtual Window* window(std::string_view label) = 0;

  virtual util::Status create_tray(TrayOptions options) = 0;
  // The tray icon with this id, or null.
  virtual Tray* tray(std::string_view id) = 0;
  virtual void remove_tray(std::string_view id) = 0;

  // Dispatches the DOM event `event` with `payload` as its detail in every window's page.
  virtual util::Status emit(std::string_view event, const util::Json& payload) = 0;

  // Runs `task` on the main thread: at once when called there, else soon after.
  virtual void run_on_main(std::function<void()> task) = 0;
};

}  // namespace platform

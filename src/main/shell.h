// The desktop shell of the GUI: the window "main" with the program's page, the tray, the
// application menu, and the hooks the desktop layer calls back. run_shell runs it on the main
// thread until the program ends; without a display it starts nothing and says so, and the
// caller goes on without a window. The desktop layer is loaded (desktop_loader.h) only once a
// display is named.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "commands/dispatcher.h"
#include "main/gui_startup.h"
#include "platform/desktop/app.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/page_files.h"
#include "platform/desktop/window_commands.h"
#include "util/result.h"

namespace app {

struct ShellOptions {
  bool hidden = false;                           // start with the window hidden (--hidden)
  platform::WindowCommands* commands = nullptr;  // the page's window commands
  platform::PageLookup page;                     // the page's files; none: "web UI not built yet"
};

enum class ShellEnd {
  NoDisplay,  // nothing was started
  Ended,      // the event loop ended
};

// Runs the shell on the calling thread. Errors: the desktop module cannot be loaded while a
// display is named; the setup hook's.
util::Result<ShellEnd> run_shell(const ShellOptions& options);

// Asks the running shell to end (any thread): the going-away announcement, then run_shell
// returns. False, doing nothing, while no shell runs.
bool request_shell_exit();

// Called back by the desktop layer on the main thread.
util::Status setup_hook(platform::App& app, bool hidden);
void on_run_event(platform::App& app, platform::RunEvent event);
void handle_main_window_close(platform::App& app, platform::Window& window, platform::WindowEvent& event);
void handle_app_menu(platform::App& app, std::string_view id);

// A second launch of the program reached this one (any thread): shows the main window. Its
// arguments and working folder are ignored.
void on_second_instance(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Opens a run's artifact with its default application; the opener's error text on failure.
util::Status open_artifact_callback(const std::filesystem::path& path);

// What the window commands work with in the running program: an API state of the window's own
// (the start-up's runner, token and port; a scope of the launch or the settings; an events
// channel and a rebind signal that nothing waits on), the running shell's application, the
// desktop's opener, and `workers` for the runs.
commands::WindowContext window_context(const ShellContext& context, boost::asio::any_io_executor workers);

// The default mode's front end: the window and tray when a display can be opened, else the
// server-only front end (HeadlessShell). Termination signals end the window through its exit
// request (which tells the phones), and the program at once while no window runs.
class DesktopShell final : public Shell {
 public:
  void show() override;
  void request_quit() override;
  int run(const ShellContext& context) override;

 private:
  HeadlessShell headless_;
};

}  // namespace app

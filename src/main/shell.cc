#include "main/shell.h"

#include <atomic>
#include <functional>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "api/web_dist.h"
#include "artifact/auto_open.h"
#include "going_away/going_away.h"
#include "main/autostart_setup.h"
#include "notify/notify.h"
#include "platform/banner.h"
#include "platform/desktop/desktop_loader.h"
#include "platform/launcher.h"
#include "settings/bind.h"
#include "tray/artwork.h"
#include "tray/menus.h"
#include "tray/tray.h"
#include "util/log.h"

namespace app {
namespace {

constexpr const char* kProgramName = "knobulator-desktop";
constexpr const char* kProductName = "Knobulator";
// Runs from the window mostly wait for their process; two threads keep one busy lookup of the
// library from holding up the others.
constexpr int kWindowWorkers = 2;

// The running shell, for the callers on other threads; set while run_shell runs.
std::atomic<platform::Desktop*> RUNNING{nullptr};

// A later launch asked to see the window before the shell was up; it is shown once it is.
std::atomic<bool> SHOW_WHEN_UP{false};

void show_if_asked(platform::App& app) {
  if (SHOW_WHEN_UP.exchange(false)) tray::show_main(app);
}

// Calls into the desktop module. The opener is asked only from a window, which the loaded module
// shows, so this finds the module already loaded.
util::Status with_desktop_module(const std::function<util::Status(const platform::DesktopModule&)>& call) {
  util::Result<const platform::DesktopModule*> module = platform::load_desktop_module();
  if (!module) return util::Error{module.error()};
  return call(**module);
}

class DesktopOpener final : public commands::ArtifactOpener {
 public:
  util::Status open(const std::filesystem::path& file, std::string_view media_type) override {
    return with_desktop_module(
        [&](const platform::DesktopModule& module) { return module.open_path_as(file, std::string(media_type)); });
  }
  util::Status reveal(const std::filesystem::path& file) override {
    return with_desktop_module([&](const platform::DesktopModule& module) { return module.reveal_path(file); });
  }
};

}  // namespace

commands::WindowContext window_context(const ShellContext& context, boost::asio::any_io_executor workers) {
  // Without a token the API is off; the window's token is then empty and never authenticates.
  std::shared_ptr<api::SharedToken> token = context.token ? context.token : std::make_shared<api::SharedToken>();
  const store::BindScope scope = context.launch_scope ? *context.launch_scope : settings::bind_scope();
  return commands::WindowContext{
      .api = api::ApiState::make(context.runner, std::move(token), context.port, scope),
      .app = []() -> platform::App* { return RUNNING.load(); },
      .opener = std::make_shared<DesktopOpener>(),
      .workers = std::move(workers),
  };
}

util::Status setup_hook(platform::App& app, bool hidden) {
  notify::set_app(std::make_shared<platform::DesktopBanners>(kProductName, platform::kLauncherName));
  artifact::set_auto_opener(open_artifact_callback);
  if (util::Status tray_made = tray::init_tray(app); !tray_made) return tray_made;
  if (hidden) tray::start_hidden(app);
  // Only a desktop session gets these: a start over ssh must not make the next login start a copy.
  register_autostart_once();
  install_launcher(tray::window_icons());
  show_if_asked(app);
  return {};
}

void on_run_event(platform::App&, platform::RunEvent event) {
  // The exit goes on; the phones are told first.
  if (event == platform::RunEvent::ExitRequested) going_away::announce_going_away_once(going_away::quit_reason());
}

void handle_main_window_close(platform::App& app, platform::Window& window, platform::WindowEvent& event) {
  if (window.label() != tray::kMainWindow || event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  tray::hide_main(app);
}

void handle_app_menu(platform::App& app, std::string_view id) {
  if (id == tray::kAppHideId) tray::hide_main(app);
}

void on_second_instance(const std::vector<std::string>&, const std::filesystem::path&) {
  // Before the shell is up the request waits; the setup hook or this call acts on it, never both.
  SHOW_WHEN_UP.store(true);
  if (platform::Desktop* desktop = RUNNING.load()) show_if_asked(*desktop);
}

util::Status open_artifact_callback(const std::filesystem::path& path) {
  return with_desktop_module([&](const platform::DesktopModule& module) { return module.open_path(path); });
}

bool request_shell_exit() {
  platform::Desktop* desktop = RUNNING.load();
  if (desktop == nullptr) return false;
  desktop->request_exit();
  return true;
}

void DesktopShell::show() { on_second_instance({}, {}); }

void DesktopShell::request_quit() {
  if (!request_shell_exit()) quit_program();
}

int DesktopShell::run(const ShellContext& context) {
  boost::asio::thread_pool workers(kWindowWorkers);
  commands::Dispatcher commands(window_context(context, workers.get_executor()));
  util::Result<ShellEnd> end = run_shell(ShellOptions{
      .hidden = context.hidden,
      .commands = &commands,
      .page = [](std::string_view path) { return api::web_page().bytes_of(path); },
  });
  if (!end) {
    util::log_err("FATAL: failed to build application: " + end.error());
    return 1;
  }
  if (*end == ShellEnd::NoDisplay) {
    workers.join();  // no window, no window commands
    return headless_.run(context);
  }
  return 0;
}

util::Result<ShellEnd> run_shell(const ShellOptions& options) {
  // Without a display the toolkit's libraries are never loaded.
  if (!platform::display_named()) return ShellEnd::NoDisplay;
  util::Result<const platform::DesktopModule*> module = platform::load_desktop_module();
  if (!module) return util::Error{module.error()};
  std::unique_ptr<platform::Desktop> desktop = (*module)->open(kProgramName);
  if (!desktop) return ShellEnd::NoDisplay;

  platform::DesktopConfig config{
      .window_label = std::string(tray::kMainWindow),
      .title = kProductName,
      .width = 1100,
      .height = 750,
      .icons = tray::window_icons(),
      .app_version = KNB_VERSION,
      .description = "Knobulator desktop \xE2\x80\x94 local single-host buttons, tray + REST + web UI",
      .page = options.page ? options.page : [](std::string_view) { return std::optional<std::string_view>(); },
      .commands = options.commands,
      .app_menu = tray::build_app_menu(),
      .on_app_menu = [](platform::App& app, const std::string& id) { handle_app_menu(app, id); },
      .on_window_event = handle_main_window_close,
      .on_run_event = on_run_event,
      .setup = [hidden = options.hidden](platform::App& app) { return setup_hook(app, hidden); },
  };
  RUNNING.store(desktop.get());
  util::Status ran = desktop->run(std::move(config));
  RUNNING.store(nullptr);
  if (!ran) return util::Error{ran.error()};
  return ShellEnd::Ended;
}

}  // namespace app

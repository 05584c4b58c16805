#include "tray/tray.h"

#include <cstdio>
#include <cstdlib>

#include "going_away/going_away.h"
#include "tray/artwork.h"
#include "tray/menus.h"
#include "util/log.h"

namespace tray {
namespace {

void quit(platform::App& app) {
  going_away::announce_going_away_once(going_away::quit_reason());
  app.remove_tray(kTrayId);
  // At once: the toolkit's own shutdown does not run, and neither do static destructors that
  // worker threads may still be using.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

util::Status init_tray(platform::App& app) {
  platform::TrayOptions options{
      .id = std::string(kTrayId),
      .icon =
          platform::TrayIcon{
              .name = "knobulator-desktop-tray-symbolic",
              .symbolic_svg = tray_glyph_svg(),
              // The terminal of the desktop's icon theme: a name every theme has.
              .fallback_name = "utilities-terminal",
          },
      .tooltip = "Knobulator",
      .menu = build_tray_menu(),
      .on_menu = [&app](const std::string& id) { handle_tray_menu(app, id); },
      .activate_item_id = std::string(kShowId),
  };
  return app.create_tray(std::move(options));
}

util::Status refresh_menu(platform::App& app) {
  platform::Menu menu = build_tray_menu();
  platform::Tray* icon = app.tray(kTrayId);
  if (icon == nullptr) return {};
  return icon->set_menu(menu);
}

void run_from_tray(platform::App& app, const std::string& folder, const std::string& id) {
  bool found = false;
  for (const store::LoadedButton& button : store::load_all().buttons) {
    if (button.folder == folder && button.def.id == id) {
      found = true;
      break;
    }
  }
  if (!found) return;
  show_main(app);
  (void)app.emit(kPendingRunEvent, util::Json{{"folder", folder}, {"id", id}});
}

void show_main(platform::App& app) {
  app.run_on_main([&app] {
    app.set_activation_policy(platform::ActivationPolicy::Regular);
    platform::Window* window = app.window(kMainWindow);
    if (window == nullptr) return;
    window->set_skip_taskbar(false);
    window->show();
    window->unminimize();
    window->set_focus();
  });
}

void hide_main(platform::App& app) {
  app.run_on_main([&app] {
    platform::Tray* icon = app.tray(kTrayId);
    if (icon != nullptr && icon->host_connected()) {
      app.set_activation_policy(platform::ActivationPolicy::Accessory);
      platform::Window* window = app.window(kMainWindow);
      if (window == nullptr) return;
      window->set_skip_taskbar(true);
      window->hide();
      return;
    }
    // Hidden, the window could be brought back only through the tray icon, which no panel
    // shows: it is minimised instead and stays in the taskbar.
    app.set_activation_policy(platform::ActivationPolicy::Regular);
    platform::Window* window = app.window(kMainWindow);
    if (window == nullptr) return;
    window->set_skip_taskbar(false);
    window->minimize();
    util::log_err("[tray] no tray host shows the icon: the window was minimised instead of hidden");
  });
}

void start_hidden(platform::App& app) {
  platform::Window* window = app.window(kMainWindow);
  if (window == nullptr) return;
  // Out of sight at once; where it goes depends on what the tray learns about its host.
  window->hide();
  platform::Tray* icon = app.tray(kTrayId);
  if (icon == nullptr) {
    hide_main(app);
    return;
  }
  icon->when_host_known([&app](bool) {
    // Shown meanwhile (a second launch, the tray's Show): it stays shown.
    platform::Window* main = app.window(kMainWindow);
    if (main != nullptr && !main->visible()) hide_main(app);
  });
}

void handle_tray_menu(platform::App& app, std::string_view id) {
  if (id == kReloadId) {
    util::Status done = refresh_menu(app);
    if (!done) util::log_err("[tray] reload failed: " + done.error());
  } else if (id == kShowId) {
    show_main(app);
  } else if (id == kQuitId) {
    quit(app);
  } else if (std::optional<RunTarget> target = parse_item_id(id)) {
    run_from_tray(app, target->folder, target->id);
  }
}

}  // namespace tray

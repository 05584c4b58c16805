// The desktop window and tray of the real program on a display of their own (each test runs
// under under_display.sh with a fresh home, session bus, X server and window manager).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "desktop_session.h"

namespace window_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// The path of a shared library this test maps itself, by the start of its file name.
fs::path mapped_library(const std::string& name) {
  std::string maps = slurp("/proc/self/maps");
  size_t at = maps.find("/" + name);
  if (at == std::string::npos) return {};
  size_t begin = maps.rfind(' ', at) + 1;
  return maps.substr(begin, maps.find('\n', at) - begin);
}

// A panel stand-in that tells the program a tray host shows its icon.
class TrayHost {
 public:
  TrayHost() : program_(KNB_FAKE_SERVICES, {"tray-host"}, "tray-host") {
    EXPECT_TRUE(wait_until([&] { return program_.log().find("ready") != std::string::npos; }));
  }

 private:
  Program program_;
};

class WindowTest : public ::testing::Test {
 protected:
  // Starts the program and waits until its tray menu is on the bus (its setup is done).
  std::unique_ptr<Program> start(std::vector<std::string> args = {}, const char* binary = KNB_BINARY) {
    auto program = std::make_unique<Program>(binary, std::move(args));
    EXPECT_TRUE(wait_until([&] { return !tray_layout(program->pid()).empty() || !program->running(); }))
        << program->log();
    return program;
  }

  static std::string window_state(const std::string& window) {
    return sh("xprop -id " + window + " WM_STATE _NET_WM_STATE");
  }

  // The position of the window's top left corner on the screen.
  static std::string position(const std::string& window) {
    std::string info = sh("xwininfo -id " + window);
    std::smatch found;
    if (!std::regex_search(info, found,
                           std::regex("Absolute upper-left X: +(-?[0-9]+)\\s+Absolute upper-left Y: +(-?[0-9]+)")))
      return "";
    return found[1].str() + "," + found[2].str();
  }

  static bool log_has(Program& program, const std::string& needle) {
    return wait_until([&] { return program.log().find(needle) != std::string::npos; });
  }
};

TEST_F(WindowTest, OpensOneWindowWithItsTitleSizeAndPage) {
  auto program = start();
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); })) << program->log();
  std::string window = visible_window();
  std::string geometry = sh("xwininfo -id " + window);
  EXPECT_THAT(geometry, HasSubstr("Width: 1100"));  // the page's own size: ThePageGets1100x750...
  // Not blank: the page's text and the menu bar are drawn.
  ASSERT_TRUE(wait_until([&] {
    std::string spread =
        sh("import -window " + window + " png:- | convert png:- -format '%[fx:standard_deviation]' info:");
    return !spread.empty() && std::stod(spread) > 0.01;
  })) << "the window stayed blank";
  EXPECT_TRUE(program->running());
}

TEST_F(WindowTest, TrayMenuMirrorsTheLibraryOverDbus) {
  add_bundle("", "hello", "Hello", "tags: [ops]\n");
  add_bundle("tools", "lint", "Lint", "tags: [ops]\n");
  auto program = start();
  std::string layout = tray_layout(program->pid());
  std::vector<std::string> in_order = {
      "'Buttons…'",     "'Hello'",     "'tools'",           "'Lint'",           "'Tags…'", "'ops'", "'Hello'",
      "'Lint (tools)'", "'separator'", "'Show Knobulator'", "'Reload buttons'", "'Quit'"};
  size_t at = 0;
  for (const std::string& label : in_order) {
    size_t found = layout.find(label, at);
    ASSERT_NE(found, std::string::npos) << label << " after " << at << " in " << layout;
    at = found + label.size();
  }
}

TEST_F(WindowTest, ReloadPicksUpANewBundle) {
  add_bundle("", "first", "First");
  auto program = start();
  add_bundle("", "second", "Second");
  EXPECT_THAT(tray_layout(program->pid()), Not(HasSubstr("'Second'")));
  ASSERT_TRUE(click_tray_item(program->pid(), "Reload buttons"));
  EXPECT_TRUE(wait_until([&] { return tray_layout(program->pid()).find("'Second'") != std::string::npos; }));
}

TEST_F(WindowTest, CloseAndCtrlQHideTheWindowWhileATrayHostShowsTheIcon) {
  TrayHost host;
  auto program = start();
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); }));
  sh("wmctrl -c Knobulator");
  ASSERT_TRUE(wait_until([] { return visible_window().empty(); })) << "closing did not hide the window";
  EXPECT_TRUE(program->running());
  EXPECT_FALSE(tray_layout(program->pid()).empty());  // still answering

  ASSERT_TRUE(click_tray_item(program->pid(), "Show Knobulator"));
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); })) << "Show did not bring the window back";
  std::string window = visible_window();
  sh("xdotool windowactivate --sync " + window + " key --clearmodifiers ctrl+q");
  ASSERT_TRUE(wait_until([] { return visible_window().empty(); })) << "Ctrl+Q did not hide the window";
  EXPECT_TRUE(program->running());
}

TEST_F(WindowTest, WithoutATrayHostClosingMinimisesInstead) {
  auto program = start();
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); }));
  std::string window = visible_window();
  sh("wmctrl -c Knobulator");
  ASSERT_TRUE(wait_until([&] { return window_state(window).find("Iconic") != std::string::npos; }))
      << window_state(window);
  EXPECT_TRUE(program->running());
  EXPECT_THAT(program->log(), HasSubstr("[tray] no tray host shows the icon: the window was minimised"));
  EXPECT_THAT(window_state(window), Not(HasSubstr("_NET_WM_STATE_SKIP_TASKBAR")));

  ASSERT_TRUE(click_tray_item(program->pid(), "Show Knobulator"));
  EXPECT_TRUE(wait_until([] { return !visible_window().empty(); })) << "Show did not restore the window";
}

TEST_F(WindowTest, HiddenStartShowsNoWindowUntilShowIsChosen) {
  TrayHost host;
  auto program = start({"--hidden"});
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(visible_window(), "");
  ASSERT_TRUE(click_tray_item(program->pid(), "Show Knobulator"));
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); }));
  EXPECT_THAT(window_state(visible_window()), Not(HasSubstr("_NET_WM_STATE_SKIP_TASKBAR")));
}

// Started at login where no panel shows tray icons, the window could never be brought back if it
// were hidden: it starts minimised in the taskbar instead.
TEST_F(WindowTest, WithoutATrayHostAHiddenStartIsMinimised) {
  auto program = start({"--hidden"});
  ASSERT_TRUE(wait_until([] { return !managed_window().empty(); })) << "no window reached the taskbar";
  std::string window = managed_window();
  ASSERT_TRUE(wait_until([&] { return window_state(window).find("Iconic") != std::string::npos; }))
      << window_state(window);
  EXPECT_THAT(window_state(window), Not(HasSubstr("_NET_WM_STATE_SKIP_TASKBAR")));
  EXPECT_EQ(visible_window(), "");
  EXPECT_TRUE(log_has(*program, "[tray] no tray host shows the icon: the window was minimised instead of hidden"));
}

// A second launch while the first is still starting (its instance socket is up, its window not
// yet): the first shows its window once it is up, also when it was started hidden.
TEST_F(WindowTest, ASecondLaunchDuringStartUpShowsTheWindowOnceItIsUp) {
  TrayHost host;
  Program first(KNB_BINARY, {"--hidden"}, "first");
  ASSERT_TRUE(wait_until([] { return fs::exists(home() / ".knobulate/instance.sock"); }, 20s));
  Program second(KNB_BINARY, {}, "second");
  EXPECT_EQ(second.wait_exit(20s), 0) << second.log();
  EXPECT_THAT(first.log(), Not(HasSubstr("[tray] no display")));
  EXPECT_TRUE(wait_until([] { return !visible_window().empty(); }, 30s)) << first.log();
  EXPECT_TRUE(first.running());
}

TEST_F(WindowTest, ThePageGets1100x750AndTheWindowComesBackWhereItWas) {
  TrayHost host;
  auto program = start({}, KNB_HARNESS);
  ASSERT_TRUE(log_has(*program, "[harness] loaded")) << program->log();
  EXPECT_THAT(program->log(), HasSubstr(R"([harness] size {"height":750,"width":1100})"));

  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); }));
  std::string window = visible_window();
  sh("xdotool windowmove --sync " + window + " 60 90");  // the whole window on the screen
  ASSERT_TRUE(wait_until([&] { return !position(window).empty() && position(window) != "0,0"; }));
  const std::string before = position(window);
  sh("wmctrl -c Knobulator");
  ASSERT_TRUE(wait_until([] { return visible_window().empty(); }));
  ASSERT_TRUE(click_tray_item(program->pid(), "Show Knobulator"));
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); }));
  EXPECT_TRUE(wait_until([&] { return position(visible_window()) == before; }, 5s))
      << position(visible_window()) << " instead of " << before;
}

// No browser in the app: a right click on the page offers nothing, one in a text field offers
// its editing entries.
TEST_F(WindowTest, ARightClickOffersOnlyTextEditing) {
  auto program = start({}, KNB_HARNESS);
  ASSERT_TRUE(log_has(*program, "[harness] loaded")) << program->log();
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); }));
  std::string window = visible_window();
  auto shown_windows = [&] {
    return sh("xdotool search --onlyvisible --pid " + std::to_string(program->pid()) + " | wc -l");
  };
  const std::string alone = shown_windows();
  sh("xdotool windowactivate --sync " + window + " mousemove --window " + window + " 700 500 click 3");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(shown_windows(), alone) << "a menu opened on the page";
  sh("xdotool key Escape");

  // The text field sits at (20, 120) of the page, below the menu bar.
  sh("xdotool mousemove --window " + window + " 100 160 click 3");
  EXPECT_TRUE(wait_until([&] { return shown_windows() != alone; }, 5s)) << "no menu in the text field";
  sh("xdotool key Escape");
}

// confirm(), prompt() and alert() of the page come as the program's own dialogs, titled after it.
TEST_F(WindowTest, ThePagesDialogsAreTitledKnobulator) {
  auto program = start({"--dialogs"}, KNB_HARNESS);
  ASSERT_TRUE(log_has(*program, "[harness] loaded")) << program->log();
  auto dialog = [] {
    std::string main = visible_window();
    std::string all = sh("xdotool search --onlyvisible --name '^Knobulator$'");
    std::istringstream lines(all);
    for (std::string id; std::getline(lines, id);)
      if (id != main && !id.empty()) return id;
    return std::string();
  };
  for (const char* answer : {R"([harness] confirm true)", R"([harness] prompt "ops")", "[harness] alert \"closed\""}) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(wait_until([&] { return !dialog().empty(); })) << program->log();
    EXPECT_EQ(sh("xdotool search --onlyvisible --name 'JavaScript' | wc -l"), "0");
    sh("xdotool windowactivate --sync " + dialog() + " key Return");
    EXPECT_TRUE(log_has(*program, answer)) << program->log();
  }
}

// The tray icon is a symbolic picture in a folder the host reads: drawn by a panel on the
// toolkit in its text colour it reads on light and dark panels, and so does its own grey where a
// host draws it as it is.
TEST_F(WindowTest, TheTrayIconReadsOnLightAndDarkPanelsAndHasATooltip) {
  TrayHost host;
  auto program = start();
  std::string properties = tray_properties(program->pid());
  ASSERT_FALSE(properties.empty());
  EXPECT_EQ(tray_property(properties, "Title"), "Knobulator");
  EXPECT_EQ(tray_property(properties, "IconAccessibleDesc"), "Knobulator");
  std::string theme_path = tray_property(properties, "IconThemePath").value_or("");
  EXPECT_EQ(theme_path, std::string(std::getenv("XDG_RUNTIME_DIR")) + "/knobulator-desktop/icons");
  std::string drawn = sh(std::string(KNB_PANEL_ICON) + " '" + theme_path + "' '" +
                         tray_property(properties, "IconName").value_or("") + "' " + (home() / "panel").string());
  std::smatch found;
  for (const char* variant : {"light-symbolic", "dark-symbolic", "light-drawn", "dark-drawn"}) {
    SCOPED_TRACE(variant);
    ASSERT_TRUE(
        std::regex_search(drawn, found, std::regex(std::string(variant) + " contrast ([0-9.]+) coverage ([0-9.]+)")))
        << drawn;
    const double contrast = std::stod(found[1]), coverage = std::stod(found[2]);
    EXPECT_GE(contrast, std::string(variant).ends_with("symbolic") ? 4.5 : 3.0);
    // The outline, prompt and underscore: neither nothing nor a filled block.
    EXPECT_GT(coverage, 0.03);
    EXPECT_LT(coverage, 0.3);
  }
}

// A runtime folder that cannot take the icon's file does not stop the program: the icon goes to
// the cache folder, and without that too it is a name of the desktop's icon themes.
TEST_F(WindowTest, AnUnwritableIconFolderFallsBackToTheCacheThenToAName) {
  write_file(home() / "not-a-folder", "a file");
  const std::string cache = std::getenv("XDG_CACHE_HOME");
  struct Case {
    std::string runtime, cache, theme_path, icon_name;
  };
  const std::vector<Case> cases = {
      {(home() / "not-a-folder/run").string(), cache, cache + "/knobulator-desktop/icons",
       "knobulator-desktop-tray-symbolic"},
      {(home() / "not-a-folder/run").string(), (home() / "not-a-folder/cache").string(), "", "utilities-terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon_name);
    ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", c.cache.c_str(), 1);
    auto program = start();
    ASSERT_TRUE(program->running()) << program->log();
    std::string properties = tray_properties(program->pid());
    EXPECT_EQ(tray_property(properties, "IconThemePath"), c.theme_path) << properties;
    EXPECT_EQ(tray_property(properties, "IconName"), c.icon_name) << properties;
    EXPECT_THAT(program->log(),
                HasSubstr("[tray] cannot write the tray icon to " + c.runtime + "/knobulator-desktop/icons: "));
    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), 0);
  }
}

// Tray hosts show a submenu without entries as a plain item: "Buttons…" keeps one.
TEST_F(WindowTest, AnEmptyLibraryKeepsButtonsASubmenu) {
  auto program = start();
  std::string layout = tray_layout(program->pid());
  EXPECT_TRUE(std::regex_search(layout, std::regex("'children-display': <'submenu'>, 'label': <'Buttons…'>|"
                                                   "'label': <'Buttons…'>[^}]*'children-display': <'submenu'>")))
      << layout;
  EXPECT_TRUE(std::regex_search(layout, std::regex("'enabled': <false>, 'label': <'No buttons'>|"
                                                   "'label': <'No buttons'>[^}]*'enabled': <false>")))
      << layout;
}

// At its first start with a window the program puts its launcher and icon where the desktop's
// menus find them, with the window class its windows carry and their icon at several sizes.
TEST_F(WindowTest, TheFirstStartWithAWindowInstallsTheLauncher) {
  auto program = start();
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); })) << program->log();
  const fs::path data = std::getenv("XDG_DATA_HOME");
  std::string entry = slurp(data / "applications/knobulator-desktop.desktop");
  EXPECT_THAT(entry, HasSubstr("\nExec=\"" + fs::canonical(KNB_BINARY).string() + "\"\n"));
  EXPECT_THAT(entry, HasSubstr("\nIcon=knobulator-desktop\n"));
  EXPECT_THAT(entry, HasSubstr("\nStartupWMClass=knobulator-desktop\n"));
  EXPECT_EQ(sh("xprop -id " + visible_window() + " WM_CLASS"),
            R"(WM_CLASS(STRING) = "knobulator-desktop", "knobulator-desktop")");
  for (int size : {16, 48, 256}) {
    const std::string square = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(
        sh("identify -format '%wx%h' " + (data / "icons/hicolor" / square / "apps/knobulator-desktop.png").string()),
        square);
  }
  std::string icons = sh("xprop -id " + visible_window() + " _NET_WM_ICON | grep -c 'Icon ('");
  EXPECT_GE(std::stoi(icons.empty() ? "0" : icons), 3);
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart/knobulator-desktop.desktop"));
}

// The waits are generous: on a loaded machine the window's web process takes seconds to wind down.
TEST_F(WindowTest, QuitFromTheTrayTellsThePhonesAndEndsWithStatusZero) {
  auto program = start();
  ASSERT_TRUE(click_tray_item(program->pid(), "Quit"));
  EXPECT_EQ(program->wait_exit(20s), 0) << program->log();
  EXPECT_THAT(program->log(), HasSubstr("[chan] exit announce reason=quit \xE2\x86\x92 0 phone(s) (budget 600ms)"));
}

TEST_F(WindowTest, TerminationSignalTellsThePhonesAndEndsWithStatusZero) {
  auto program = start();
  ::kill(program->pid(), SIGTERM);
  EXPECT_EQ(program->wait_exit(20s), 0) << program->log();
  EXPECT_THAT(program->log(), HasSubstr("[chan] exit announce reason=quit"));
}

TEST_F(WindowTest, ASecondLaunchShowsTheFirstWindowAndEnds) {
  TrayHost host;
  auto first = start();
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); }));
  sh("wmctrl -c Knobulator");
  ASSERT_TRUE(wait_until([] { return visible_window().empty(); }));

  Program second(KNB_BINARY, {}, "second");
  EXPECT_EQ(second.wait_exit(10s), 0) << second.log();
  EXPECT_TRUE(wait_until([] { return !visible_window().empty(); })) << "the first window was not shown";
  EXPECT_EQ(sh("xdotool search --onlyvisible --name '^Knobulator$' | wc -l"), "1");  // no second window
  EXPECT_TRUE(first->running());
}

TEST_F(WindowTest, TrayRunItemShowsTheWindowAndAsksThePageToPressTheButton) {
  add_bundle("tools", "lint", "Lint");
  auto program = start({"--hidden"}, KNB_HARNESS);
  ASSERT_TRUE(wait_until([&] { return program->log().find("[harness] loaded") != std::string::npos; }))
      << program->log();
  EXPECT_EQ(visible_window(), "");
  ASSERT_TRUE(click_tray_item(program->pid(), "Lint"));
  EXPECT_TRUE(wait_until([] { return !visible_window().empty(); }));
  EXPECT_TRUE(wait_until([&] {
    return program->log().find(R"([harness] pending-run {"folder":"tools","id":"lint"})") != std::string::npos;
  })) << program->log();
}

TEST_F(WindowTest, TheBridgeAnswersEveryCallAndOnlyForTheProgramsPage) {
  auto program = start({}, KNB_HARNESS);
  ASSERT_TRUE(wait_until([&] { return program->log().find("[harness] results") != std::string::npos; }))
      << program->log();
  std::string log = program->log();
  std::smatch found;
  ASSERT_TRUE(std::regex_search(log, found, std::regex("\\[harness\\] results (.*)")));
  std::string results = found[1].str();
  EXPECT_THAT(results, HasSubstr(R"("echo":{"ok":{"n":1}})"));
  EXPECT_THAT(results, HasSubstr(R"("fail":{"error":"it went wrong"})"));
  EXPECT_THAT(results, HasSubstr(R"("later":{"ok":"from a worker"})"));
  EXPECT_THAT(results, HasSubstr(R"("drop":{"error":"command bridge ended without an answer"})"));
  EXPECT_THAT(results, HasSubstr(R"("unknown":{"error":"Command nope not found"})"));
  EXPECT_THAT(results, HasSubstr(R"("version":{"ok":"0.1.0"})"));
  EXPECT_THAT(results, HasSubstr(R"("https":{"error":"not allowed to open https://127.0.0.1:1/"})"));
  EXPECT_THAT(results, HasSubstr(R"("bridge_in_page":"hidden")"));
  // The sandboxed frame's call carries its opaque origin and is refused.
  EXPECT_TRUE(wait_until([&] {
    return program->log().find("[window] refused a bridge call from origin \"null\"") != std::string::npos;
  })) << program->log();
  EXPECT_THAT(program->log(), Not(HasSubstr("from-sandboxed-frame")));
}

// The program loads its desktop layer from its own folder. Where that module is missing or
// unusable while a display is named, start-up fails with the loader's reason, never a crash.
TEST_F(WindowTest, AnUnusableDesktopModuleEndsStartUpWithTheLoadersReason) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& module)> place;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, "cannot open shared object file: No such file or directory"},
      {"not-a-library", [](const fs::path& module) { write_file(module, std::string(4096, 'x')); },
       "invalid ELF header"},
      {"without-the-entry", [](const fs::path& module) { fs::copy_file(mapped_library("libz.so"), module); },
       "undefined symbol: knb_desktop_module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = home() / "elsewhere" / c.name;
    fs::create_directories(folder);
    const fs::path binary = folder / "knobulator-desktop";
    std::error_code linked;
    fs::create_hard_link(KNB_BINARY, binary, linked);
    if (linked) fs::copy_file(KNB_BINARY, binary);
    // The default mode itself is the program's other module, which comes along.
    const fs::path app_module = fs::path(KNB_BINARY).parent_path() / "knobulator-desktop-app.so";
    fs::create_hard_link(app_module, folder / app_module.filename(), linked);
    if (linked) fs::copy_file(app_module, folder / app_module.filename());
    const fs::path module = folder / "knobulator-desktop-gtk.so";
    c.place(module);

    Program program(binary.string(), {}, c.name);
    EXPECT_EQ(program.wait_exit(30s), 1) << program.log();
    const std::string fatal =
        "FATAL: failed to build application: cannot load the desktop layer: " + module.string() + ": " + c.reason;
    EXPECT_THAT(program.log(), HasSubstr(fatal));
    EXPECT_THAT(program.terminal(), HasSubstr(fatal)) << "the terminal it was started from hears why it ended";
  }
}

}  // namespace
}  // namespace window_test

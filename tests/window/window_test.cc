// The desktop window and tray of the real program on a display of their own (each test runs
// under under_display.sh with a fresh home, session bus, X server and window manager).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
};

TEST_F(WindowTest, OpensOneWindowWithItsTitleSizeAndPage) {
  auto program = start();
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); })) << program->log();
  std::string window = visible_window();
  std::string geometry = sh("xwininfo -id " + window);
  EXPECT_THAT(geometry, HasSubstr("Width: 1100"));
  EXPECT_THAT(geometry, HasSubstr("Height: 750"));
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
  auto program = start({"--hidden"});
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(visible_window(), "");
  ASSERT_TRUE(click_tray_item(program->pid(), "Show Knobulator"));
  ASSERT_TRUE(wait_until([] { return !visible_window().empty(); }));
  EXPECT_THAT(window_state(visible_window()), Not(HasSubstr("_NET_WM_STATE_SKIP_TASKBAR")));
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
    EXPECT_THAT(program.log(), HasSubstr("FATAL: failed to build application: cannot load the desktop layer: " +
                                         module.string() + ": " + c.reason));
  }
}

}  // namespace
}  // namespace window_test

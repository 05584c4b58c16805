// The executable's entry: which mode each command line reaches, and what it prints and writes
// on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "main/help_text.h"
#include "support/run_binary.h"
#include "support/temp_home.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using test_support::Outcome;

// Headless mode is pointed at a hub that refuses connections: it says where it goes, then ends
// with status 1 when its channel cannot register.
const std::string kUnreachableHub = "http://127.0.0.1:1/hub";
const std::string kHeadlessInitFailure = "chan init: ";
const std::string kBinaryPathLine = std::string("[settings] binary_path = ") + KNB_BINARY + "\n";

// The default mode runs until a signal; here its port is held by the test, so that it reaches
// the API's bind and ends there with status 127, its own lines going to its log and only the
// FATAL line that says why it ended to the terminal as well.
constexpr int kGuiStatus = 127;

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() : port_holder_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    ::setenv("KNB_PORT", std::to_string(port_holder_.local_endpoint().port()).c_str(), 1);
    ::setenv("KNB_HUB_URL", kUnreachableHub.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }

  Outcome knb(const std::vector<std::string>& args) const { return test_support::run_binary(KNB_BINARY, args); }
  std::string bind_fatal_line() const {
    return "FATAL: cannot bind 127.0.0.1:" + std::to_string(port_holder_.local_endpoint().port()) +
           ": Address already in use (os error 98) \u2014 is another copy running?\n";
  }
  fs::path settings_file() const { return home_.program_dir() / "settings.json"; }
  std::string headless_line() const {
    return "[chan] headless hub=" + kUnreachableHub + " ident=" + (home_.program_dir() / "channel.json").string() +
           "\n";
  }
  void bundle(const std::string& id) const {
    home_.write(".knobulate/buttons/" + id + "/button.yml", "id: " + id + "\ntitle: T\ncommand: echo hi\n");
  }

  test_support::TempHome home_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor port_holder_;
};

TEST_F(EntryTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string help(help_text());
  const Case cases[] = {
      {{"--help"}, help},
      {{"-h", "--version"}, help},
      {{"--access", "nonsense", "--help"}, help},  // nothing else is looked at
      {{"-V"}, version_line()},
      {{"-V", "-h"}, version_line()},
      {{"--validate", "x", "--version"}, version_line()},
  };
  for (const Case& c : cases) {
    Outcome outcome = knb(c.args);
    EXPECT_EQ(outcome.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
  EXPECT_EQ(help.size(), 1566u);
  EXPECT_EQ(version_line(), std::string("knobulator-desktop 0.1.0 (linux-x86_64)\n"));
  EXPECT_FALSE(fs::exists(home_.program_dir())) << "help and version leave every file alone";
}

TEST_F(EntryTest, ModesReachedFromTheCommandLine) {
  bundle("a");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;  // after the binary-path line of the first start
    int status;
    bool err_is_start = false;  // err is only how stderr starts (the hub's failure text varies)
  };
  const Case cases[] = {
      {{}, "", "", kGuiStatus},
      {{"--hidden", "--tray", "stray", "-x"}, "", "", kGuiStatus},
      {{"--validate"}, "", "", kGuiStatus},  // a value option as the last argument is ignored
      {{"-hV"}, "", "", kGuiStatus},
      {{"--HELP"}, "", "", kGuiStatus},
      {{"--versions"}, "", "", kGuiStatus},
      {{"--scope=lan"}, "", "", kGuiStatus},  // no "=" form for --scope, and no invalid-value line
      {{"--headless"}, headless_line(), kHeadlessInitFailure, 1, true},
      {{"--connect", "--hidden"}, headless_line(), kHeadlessInitFailure, 1, true},
      {{"--headless", "--validate", "a"},
       "validate a: folder=\"\" path=" + (home_.program_dir() / "buttons/a/button.yml").string() +
           " title=\"T\" params=0\nvalidate a: OK (0 issues)\n",
       "",
       0},
      {{"--validate", "missing", "--run", "a"},
       "validate missing: ERROR unknown button id (no bundle with that folder name)\n",
       "",
       1},
      {{"--run"}, "run: usage: --run <button-id> [param=value …]\n", "", 2},
      {{"--run", "missing", "--help"},
       "run missing: WARN ignoring \"--help\" (want name=value)\nrun missing: ERROR unknown button id\n",
       "",
       1},
      {{"--run", "missing", "--validate", "a"},
       "run missing: WARN ignoring \"--validate\" (want name=value)\n"
       "run missing: WARN ignoring \"a\" (want name=value)\n"
       "run missing: ERROR unknown button id\n",
       "",
       1},
      // The access value is taken whatever it looks like; an invalid one is reported and ignored.
      {{"--access", "--hidden"},
       "",
       "invalid --access value \"--hidden\" (want localhost|lan|wan) — ignoring, using saved scope\n",
       kGuiStatus},
      {{"--access="},
       "",
       "invalid --access value \"\" (want localhost|lan|wan) — ignoring, using saved scope\n",
       kGuiStatus},
      {{"--access=", "--access", "localhost"}, "", "", kGuiStatus},
      {{"--scope", "LAN", "--headless"}, headless_line(), kHeadlessInitFailure, 1, true},
      {{"--access", "world", "--run"}, "run: usage: --run <button-id> [param=value …]\n", "", 2},
  };
  bool first = true;
  for (const Case& c : cases) {
    Outcome outcome = knb(c.args);
    EXPECT_EQ(outcome.out, c.out) << ::testing::PrintToString(c.args);
    const std::string err = (first ? kBinaryPathLine : "") + c.err + (c.status == kGuiStatus ? bind_fatal_line() : "");
    if (c.err_is_start)
      EXPECT_EQ(outcome.err.substr(0, err.size()), err) << ::testing::PrintToString(c.args);
    else
      EXPECT_EQ(outcome.err, err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.status, c.status) << ::testing::PrintToString(c.args);
    first = false;
  }
}

TEST_F(EntryTest, EveryModeButHelpRecordsTheBinaryPath) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--validate", "nope"}, {"--run"}, {"--headless"}, {}}) {
    fs::remove_all(home_.program_dir());
    Outcome outcome = knb(args);
    EXPECT_EQ(outcome.err.substr(0, kBinaryPathLine.size()), kBinaryPathLine) << ::testing::PrintToString(args);
    ASSERT_TRUE(fs::exists(settings_file())) << ::testing::PrintToString(args);
    std::ifstream in(settings_file());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(std::string("\"binary_path\": \"") + KNB_BINARY + "\""), std::string::npos) << text;
  }
}

// The long-running modes are a module next to the executable. Where it is missing or unusable,
// they end at once with the loader's reason, and the short modes work as ever.
TEST_F(EntryTest, AnUnusableAppModuleEndsOnlyTheLongRunningModes) {
  bundle("a");
  const fs::path folder = home_.root() / "elsewhere";
  fs::create_directories(folder);
  const fs::path binary = folder / "knobulator-desktop";
  std::error_code linked;
  fs::create_hard_link(KNB_BINARY, binary, linked);
  if (linked) fs::copy_file(KNB_BINARY, binary);
  const fs::path module = folder / "knobulator-desktop-app.so";
  // A library without the entry: the desktop layer's module, built next to the executable.
  const fs::path other_library = fs::path(KNB_BINARY).parent_path() / "knobulator-desktop-gtk.so";

  struct Case {
    std::string name;
    std::function<void()> place;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", [] {}, "cannot open shared object file: No such file or directory"},
      {"not a library", [&] { std::ofstream(module) << std::string(4096, 'x'); }, "invalid ELF header"},
      {"without the entry", [&] { fs::copy_file(other_library, module); }, "undefined symbol: knb_app_module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(module);
    c.place();
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--headless"}}) {
      Outcome outcome = test_support::run_binary(binary.string(), args);
      EXPECT_EQ(outcome.err, "FATAL: failed to build application: cannot load the application: " + module.string() +
                                 ": " + c.reason + "\n");
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.status, 1);
    }
    EXPECT_EQ(test_support::run_binary(binary.string(), {"--version"}).out, version_line());
    EXPECT_EQ(test_support::run_binary(binary.string(), {"--validate", "a"}).status, 0);
    Outcome ran = test_support::run_binary(binary.string(), {"--run", "a"});
    EXPECT_NE(ran.out.find("run a: OK\n"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.status, 0);
  }
}

}  // namespace
}  // namespace app

// The default mode end to end: the real executable with a temporary home and a free port,
// talked to over HTTP and WebSocket on 127.0.0.1 while it runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "api/web_dist.h"
#include "main/serving_program.h"
#include "support/ended_process.h"
#include "support/http_client.h"
#include "support/run_binary.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "util/fs.h"
#include "util/json.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using test_support::HttpConnection;
using test_support::RunningProgram;

// Each test starts the program, provokes it with signals, requests or file changes, and judges it
// by its replies, its log, the files in its home and its exit status. The class adds nothing of
// its own: the home, the port, the token and the log helpers come from the base fixture.
// Environment variables and prepared files must be in place before the start, since a child
// process takes its environment at launch. Programs started one after another in a test append to
// the same log, so after a second start the tests count lines instead of merely looking for one.
class GuiTest : public ServingProgramTest {};

TEST_F(GuiTest, ServesUntilATerminationSignalAndEndsWithStatusZero) {
  int round = 0;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // Set once and left in place, so the second and third programs both inherit it. The
    // surrounding spaces must come back unchanged in the announced reason.
    if (round == 1) ::setenv("KNB_QUIT_REASON", " restart now ", 1);
    auto program = start_serving();
    ASSERT_TRUE(log_has("[tray] no display: the window and tray are off"));
    if (round == 0) {
      // Checked in the first round only: later programs append, so the log goes on starting with
      // the first one's pid.
      EXPECT_TRUE(log().starts_with("=== knobulator-desktop pid=" + std::to_string(program->pid()) + " start "));
      // Zeroed first, so that a failed stat leaves mode 0, which does not match 0600.
      struct stat st {};
      ::stat((home_.program_dir() / "desktop_token").c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(token().size(), 64u);
    }
    test_support::HttpReply device = get("/api/device");
    EXPECT_EQ(device.status, 200u);
    EXPECT_EQ(util::parse_json(device.body).value_or(util::Json())["platform"], "linux");

    // A program killed by the signal would give 128 plus its number, as the runs tests expect for
    // SIGKILL. 0 means that it caught the signal and ended by itself.
    EXPECT_EQ(program->stop(signal), 0) << signal;
    const std::string reason = round == 0 ? "quit" : " restart now ";
    // The count runs over the whole log. Round 0 leaves one line with "quit"; round 1 adds the
    // first with the override and round 2 the second, so from round 1 on the expected count equals
    // the round.
    EXPECT_EQ(count(log(), "[chan] exit announce reason=" + reason + " \u2192 0 phone(s) (budget 600ms)\n"),
              static_cast<size_t>(round == 0 ? 1 : round))
        << log();
    ++round;
  }
  // Without a desktop session (over ssh, on a server) the next desktop login must not start a
  // hidden copy, and the desktop's menus get no launcher.
  EXPECT_FALSE(fs::exists(home_.root() / ".config/autostart")) << "start at login is registered only with a window";
  EXPECT_FALSE(fs::exists(home_.root() / ".local/share/applications"));
  util::Result<std::string> settings = util::read_file(home_.program_dir() / "settings.json");
  // The settings file need not exist here; only one that holds the flag as true fails the check.
  EXPECT_TRUE(!settings || settings->find("\"autostart_requested\": true") == std::string::npos);
  EXPECT_EQ(count(log(), "=== knobulator-desktop pid="), 3u);
  EXPECT_EQ(log().find(token()), std::string::npos) << "the log never holds the token";
  EXPECT_EQ(log().find("launch override"), std::string::npos);
}

// The desktop toolkit is a module the program maps only to show a window: serving without a
// display leaves it out; a display that is named but cannot be opened loads it, and the program
// serves on without a window.
TEST_F(GuiTest, TheDesktopToolkitIsLoadedOnlyWhereADisplayIsNamed) {
  // Looks the libraries up in the kernel's list of the process's mappings and joins the names
  // found with spaces, in the order of the array below and not in that of the mappings. The result
  // is empty when none is found or the list cannot be read.
  auto toolkit_mapped = [](pid_t pid) {
    util::Result<std::string> maps = util::read_file("/proc/" + std::to_string(pid) + "/maps");
    std::string found;
    for (const char* library :
         {"knobulator-desktop-gtk.so", "libgtk-3.so", "libwebkit2gtk-4.1.so", "libayatana-appindicator3.so"}) {
      if (maps && maps->find(library) != std::string::npos) found += std::string(found.empty() ? "" : " ") + library;
    }
    return found;
  };

  auto program = start_serving();
  ASSERT_TRUE(log_has("[tray] no display: the window and tray are off"));
  EXPECT_EQ(get("/api/device").status, 200u);
  EXPECT_EQ(toolkit_mapped(program->pid()), "");
  EXPECT_EQ(program->stop(), 0);

  // No X server answers on this display.
  ::setenv("DISPLAY", "127.0.0.1:7999", 1);
  program = start_serving();
  ASSERT_TRUE(test_support::eventually([&] {
    // The first program already left this line in the log, so a plain search would succeed before
    // the second had got that far. Only a count of 2 shows that the second has given up on the
    // display.
    return count(log(), "[tray] no display: the window and tray are off") == 2;
  })) << log();
  EXPECT_EQ(get("/api/device").status, 200u);
  EXPECT_EQ(toolkit_mapped(program->pid()),
            "knobulator-desktop-gtk.so libgtk-3.so libwebkit2gtk-4.1.so libayatana-appindicator3.so");
  EXPECT_EQ(log().find("FATAL"), std::string::npos) << log();
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(GuiTest, ASecondLaunchOnlyAsksTheFirst) {
  auto first = start_serving();
  // Returns once the second copy has ended, so the counts below include whatever it logged. Its
  // status is 0 because a running copy answers for it; a port held by a stranger gives 127, as a
  // later test shows.
  test_support::Outcome second = test_support::run_binary(KNB_BINARY, {"--hidden"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(count(log(), "=== knobulator-desktop pid="), 1u) << "the second launch never reaches the log";
  EXPECT_EQ(count(log(), "[api] listening on"), 1u);
  EXPECT_EQ(get("/api/device").status, 200u);
  EXPECT_EQ(first->stop(), 0);
}

TEST_F(GuiTest, TheLogRotatesOnlyAboveEightMebibytes) {
  // 8388608 is 8 * 1024 * 1024, exactly the limit. A log of that size is still appended to, and
  // what this start writes takes it over the limit for the next one.
  home_.write(".knobulate/logs/desktop.log", std::string(8388608, 'x'));
  start_serving()->stop();
  EXPECT_FALSE(fs::exists(log_file().string() + ".1"));
  // Taken after the program has ended, so that the size is final and can be compared with the
  // rotated file's.
  const uintmax_t grown = fs::file_size(log_file());
  EXPECT_GT(grown, 8388608u);

  start_serving()->stop();
  // An equal size shows that the old log was moved aside before the new program wrote its first
  // line.
  EXPECT_EQ(fs::file_size(log_file().string() + ".1"), grown);
  EXPECT_TRUE(log().starts_with("=== knobulator-desktop pid="));
}

TEST_F(GuiTest, ALaunchOverrideIsAnnouncedWithoutTheToken) {
  // The capital letter is deliberate: the value is accepted in any case, yet the log and the API
  // repeat it as it was typed.
  auto program = start_serving({"--access", "Localhost"});
  EXPECT_TRUE(
      log_has("[api] launch override --access Localhost is active: the REST API and the web page take the "
              "bearer token\n[api] token file: " +
              (home_.program_dir() / "desktop_token").string() + " (delete it to rotate)\n"));
  EXPECT_EQ(log().find(token()), std::string::npos);
  util::Json scope = util::parse_json(get("/api/bind-scope").body).value_or(util::Json());
  EXPECT_EQ(scope["env_override"], "--access Localhost");
  // While the command line fixes the scope, a change over the API is refused as a conflict, even
  // with a valid token.
  test_support::HttpReply refused =
      test_support::http_request(port_, "POST", "/api/bind-scope", bearer(), R"({"scope":"lan"})");
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(GuiTest, APortInUseEndsTheProgramWithTheFatalLine) {
  boost::asio::io_context io;
  // The constructor binds and listens at once, so the port is taken before the program starts.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), port_});
  // Plain start(), because this program never gets as far as serving.
  auto program = start();
  EXPECT_EQ(program->wait_for_exit(std::chrono::seconds(60)), 127);
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  // The warning, then the fatal line; the phone channel's thread may log between the two.
  const std::string text = log();
  const size_t warning = text.find("[api] WARN: cannot bind " + address + ": Address already in use (os error 98)\n");
  const size_t fatal = text.find("FATAL: cannot bind " + address +
                                 ": Address already in use (os error 98) \u2014 is another copy running?\n");
  // Both must be found before their order means anything: a missing fatal line gives npos, the
  // largest value, and would pass the comparison below.
  EXPECT_NE(warning, std::string::npos) << text;
  EXPECT_NE(fatal, std::string::npos) << text;
  EXPECT_LT(warning, fatal) << text;
  // Whoever started it from a terminal sees why it ended, not only the log.
  util::Result<std::string> terminal = util::read_file(home_.root() / "output");
  ASSERT_TRUE(terminal);
  // The leading line break makes the message begin a line of its own, and ends_with allows nothing
  // after it.
  EXPECT_TRUE(terminal->ends_with("\nFATAL: cannot bind " + address +
                                  ": Address already in use (os error 98) \u2014 is another copy running?\n"))
      << *terminal;
}

TEST_F(GuiTest, TheRequestPipelineInOrder) {
  auto program = start_serving();
  struct Case {
    std::string method, target;
    bool with_token;
    std::optional<std::string> body, content_type;
    unsigned status;
  };
  // Valid JSON of the right shape, 3,145,728 characters plus 9 for the wrapping, so that its size
  // alone can be the reason for the 413.
  const std::string three_mib = R"({"id":")" + std::string(3 * 1024 * 1024, 'x') + R"("})";
  // The cases pin which check answers first. On /api/run the content type, the size, the syntax
  // and the shape of the body come before the token, so only a well-formed request without one
  // gets 401. /api/bind-scope asks for the token first and needs no content type. /api/run/nobody
  // ends with 404 whatever its body holds, and a wrong method or an unknown endpoint is reported
  // without a token.
  const Case cases[] = {
      {"POST", "/api/run", false, "{", "application/json", 400},
      {"POST", "/api/run", false, R"({"id":"x"})", std::nullopt, 415},
      {"POST", "/api/run", false, R"({"id":5})", "application/json", 422},
      {"POST", "/api/run", false, three_mib, "application/json", 413},
      {"POST", "/api/run", false, R"({"id":"x"})", "application/json", 401},
      {"POST", "/api/bind-scope", false, "junk", std::nullopt, 401},
      {"POST", "/api/bind-scope", true, "junk", std::nullopt, 400},
      {"POST", "/api/run/nobody", true, "\xFF not even text", "application/json", 404},
      {"POST", "/api/device", false, R"({"name":7})", "application/json", 422},
      {"GET", "/api/run", false, std::nullopt, std::nullopt, 405},
      {"GET", "/api/buttons", false, std::nullopt, std::nullopt, 401},
      {"GET", "/api/nothing", false, std::nullopt, std::nullopt, 404},
  };
  for (const Case& c : cases) {
    test_support::HttpReply reply = test_support::http_request(
        port_, c.method, c.target, c.with_token ? bearer() : test_support::Fields{}, c.body, c.content_type);
    // The body is cut to 30 characters to keep the 3 MiB one out of a failure message.
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body.value_or("").substr(0, 30);
  }
  EXPECT_EQ(test_support::http_request(port_, "GET", "/api/run").header("Allow"), "POST");
  EXPECT_EQ(test_support::http_request(port_, "GET", "/api/nothing").body, R"({"error":"unknown endpoint"})");

  // Browsers send a preflight without credentials, so it has to succeed with no token, and here it
  // does so even for a path that does not exist.
  for (std::string target : {"/api/run", "/docs", "/no/such/page"}) {
    test_support::HttpReply options =
        test_support::http_request(port_, "OPTIONS", target, {{"Origin", "http://localhost:1420"}});
    EXPECT_EQ(options.status, 200u) << target;
    EXPECT_EQ(options.body, "");
    EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "http://localhost:1420");
    EXPECT_EQ(options.header("Access-Control-Allow-Headers"), "authorization,content-type");
  }

  // The page: the built one when there is one, else the note that there is none.
  test_support::HttpReply page = test_support::http_request(port_, "GET", "/");
  if (api::web_page().get("index.html")) {
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("Content-Type"), "text/html");
  } else {
    EXPECT_EQ(page.status, 404u);
    EXPECT_EQ(page.body, "web UI not built yet");
  }
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(GuiTest, TheTokenRotatesForTheFileAndTheServer) {
  auto program = start_serving();
  // Kept now, because token() gives the new one after the refresh. For the same reason the two
  // requests below spell out their headers.
  const std::string old_token = token();
  test_support::HttpReply rotated = test_support::http_request(port_, "POST", "/api/token/refresh", bearer());
  ASSERT_EQ(rotated.status, 200u);
  const std::string fresh = util::parse_json(rotated.body)->at("token").get<std::string>();
  EXPECT_EQ(token(), fresh);
  EXPECT_EQ(test_support::http_request(port_, "GET", "/api/device", {{"Authorization", "Bearer " + fresh}}).status,
            200u);
  EXPECT_EQ(test_support::http_request(port_, "GET", "/api/device", {{"Authorization", "Bearer " + old_token}}).status,
            401u);
  EXPECT_EQ(log().find(fresh), std::string::npos);
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(GuiTest, RebindsToTheSameScopeThreeTimesInARow) {
  auto program = start_serving();
  // Opened before the first rebind and used again after the last, to show that replacing the
  // listener leaves accepted connections alone.
  HttpConnection kept(port_);
  EXPECT_EQ(kept.request("GET", "/api/device", bearer()).status, 200u);
  for (int i = 0; i < 3; ++i) {
    test_support::HttpReply reply =
        test_support::http_request(port_, "POST", "/api/bind-scope", bearer(), R"({"scope":"loopback"})");
    EXPECT_EQ(reply.body, R"({"listen":"127.0.0.1:)" + std::to_string(port_) + R"(","reachable":["127.0.0.1:)" +
                              std::to_string(port_) + R"("],"scope":"loopback"})");
    // The start wrote one such line and each rebind adds another: 2 after the first (i = 0), 4
    // after the third. The wait is needed because the reply can arrive before the new listener has
    // logged its line.
    EXPECT_TRUE(test_support::eventually([&] { return count(log(), listening_line()) == 2u + i; })) << log();
    EXPECT_EQ(get("/api/device").status, 200u) << "serving again after rebind " << i + 1;
  }
  // Asking for the scope already in force still rebinds every time.
  EXPECT_EQ(count(log(), "[api] scope changed \u2014 rebinding\u2026\n"), 3u);
  EXPECT_EQ(kept.request("GET", "/api/device", bearer()).status, 200u) << "connections outlive a rebind";
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(GuiTest, TheEventsSocketReportsLibraryChanges) {
  // Both buttons exist before the start, so the writes further down are changes to known files.
  home_.write(".knobulate/buttons/x/button.yml", "id: x\ntitle: X\ncommand: 'true'\n");
  home_.write(".knobulate/buttons/y/button.yml", "id: y\ntitle: Y\ncommand: 'true'\n");
  auto program = start_serving();

  // The token in the query decides: a wrong one is refused although the header carries the right
  // one.
  test_support::WsClient wrong(port_, "/api/events?token=nope", bearer());
  EXPECT_FALSE(wrong.accepted);
  EXPECT_EQ(wrong.refusal.status, 401u);

  test_support::WsClient events(port_, "/api/events?token=" + token());
  ASSERT_TRUE(events.accepted);
  // The greeting has to be read first, or it would be taken for the first change.
  EXPECT_EQ(events.read(), R"({"scope":"hello"})");
  events.send("the client's messages are ignored");

  // The first change after a quiet spell goes out at once; one right after it is coalesced.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  home_.write(".knobulate/buttons/x/button.yml", "id: x\ntitle: X2\ncommand: 'true'\n");
  home_.write(".knobulate/buttons/y/button.yml", "id: y\ntitle: Y2\ncommand: 'true'\n");
  // Coalescing may delay the second event but does not merge the two: each file gets its own
  // message, in the order of the writes.
  EXPECT_EQ(events.read(), R"({"scope":"buttons","path":"buttons/x/button.yml","resync":false})");
  EXPECT_EQ(events.read(), R"({"scope":"buttons","path":"buttons/y/button.yml","resync":false})");

  // A touch that changes nothing but the file's times counts as a change.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A null time argument sets both of the file's times to now and leaves its content as it is.
  ASSERT_EQ(::utime((home_.program_dir() / "buttons/y/button.yml").c_str(), nullptr), 0);
  EXPECT_EQ(events.read(), R"({"scope":"buttons","path":"buttons/y/button.yml","resync":false})");
  events.close();
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(GuiTest, RunsGetTheNotifyAddressAndTheToken) {
  // printf adds no line break, so stdout can be compared exactly with the address, a space and the
  // token.
  home_.write(".knobulate/buttons/env/button.yml",
              "id: env\ntitle: Env\ncommand: printf '%s %s' \"$KNB_NOTIFY_URL\" \"$KNB_NOTIFY_TOKEN\"\n");
  auto program = start_serving();
  test_support::HttpReply run =
      test_support::http_request(port_, "POST", "/api/run", bearer(), R"({"id":"env"})", "application/json");
  ASSERT_EQ(run.status, 200u) << run.body;
  EXPECT_EQ(util::parse_json(run.body)->at("stdout"),
            "http://127.0.0.1:" + std::to_string(port_) + "/api/notify " + token());
  EXPECT_EQ(program->stop(), 0);
}

// A run killed between writing a temporary file and renaming it leaves the file behind; the next
// start removes it (the sweep's rules are tested with the store).
TEST_F(GuiTest, TemporaryFilesOfAKilledRunAreSweptAtStart) {
  // The number in a temporary file's name is the pid of its writer. It must belong to a process
  // that has ended, so that the files look abandoned and not like writes under way.
  const std::string dead = std::to_string(test_support::ended_process());
  // One file lies in the program folder and one in a button's folder, so the sweep has to reach
  // both levels.
  const fs::path leftovers[] = {
      home_.write(".knobulate/.settings.json." + dead + ".0.tmp", "half"),
      home_.write(".knobulate/buttons/x/.button.yml." + dead + ".3.tmp", "half"),
  };
  home_.write(".knobulate/buttons/x/button.yml", "id: x\ntitle: X\ncommand: 'true'\n");
  auto program = start_serving();
  // Checked as soon as the program serves, with no further wait: the sweep is part of the start.
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_EQ(program->stop(), 0);
}

}  // namespace
}  // namespace app

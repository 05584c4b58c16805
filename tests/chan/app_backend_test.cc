// The dispatcher, ping, echo, list_buttons and the events line.
#include "chan/app_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chan/phone_fixture.h"

namespace chan {
namespace {

using testing::PhoneTest;
using util::Json;

// Method names match exactly: a capital, a trailing space or a hyphen for an underscore is enough
// to miss. The name is repeated untrimmed in the error, so the empty name leaves "unknown method "
// with its final space.
TEST_F(PhoneTest, NamesOutsideTheTableAreUnknownAsReceived) {
  for (const std::string name : {"Ping", "ping ", "", "list-buttons", "run_results", "unknown"})
    EXPECT_EQ(error(name), "unknown method " + name) << name;
}

TEST_F(PhoneTest, PingAnswersTheAskingDevice) {
  // The third argument is the device that asks, and its id comes back in the reply. The unexpected
  // parameter neither fails the call nor shows up in the answer, which the comparison of the full
  // compact text proves.
  Json reply = ok("ping", Json{{"ignored", 1}}, "phone-7");
  EXPECT_EQ(util::to_compact(reply), R"({"dev":"phone-7","pong":true})");
}

TEST_F(PhoneTest, EchoAnswersItsParamsOfEveryKind) {
  // Parameters need not be an object: null, scalars and arrays have to come back unchanged too.
  for (const Json& value : {Json(nullptr), Json("text"), Json(3.5), Json(true), Json::array({1, "a"}),
                            Json{{"b", {{"c", nullptr}}}, {"a", 1}}})
    EXPECT_EQ(ok("echo", value), value) << value.dump();
}

TEST_F(PhoneTest, ListButtonsOfAnEmptyLibrary) {
  Json reply = ok("list_buttons");
  EXPECT_EQ(reply, (Json{{"broken", Json::array()}, {"buttons", Json::array()}, {"count", 0}, {"desk_name", "Desk"}}));
}

// One button with almost nothing set shows the defaults, and one with nearly everything set shows
// which values are passed on, converted or left out.
TEST_F(PhoneTest, ListButtonsSendsThePhoneFormOfEachButton) {
  button("plain", "title: Plain\ncommand: echo hi\n");
  button("full",
         "title: Full\ndescription: all of it\ncommand: echo {{who}}\ncolor: '#000000'\ncolor_tl: '#111111'\n"
         "size: 2.5\nshape: circle\nicon: lucide:star\nshow_log: true\nenabled: false\nrunMode: Service\n"
         "notify_on_done: true\nrestart_on_exit: false\ntimeout: -5\nhistory_limit: '10'\n"
         "output_path: '  out.txt '\noutput_auto_open: true\nschedule: 'not cron'\nschedule_enabled: false\n"
         "tags: [b, a]\nparam_groups:\n  - title: G\nparams:\n  - name: who\n    default: me\n"
         "mystery: kept\ncreated_at: '2026-01-01T00:00:00Z'\n",
         "tools");
  Json reply = ok("list_buttons");
  ASSERT_EQ(reply["count"], 2);
  ASSERT_EQ(reply["buttons"].size(), 2u);

  // The plain button comes first although its id and its title both sort after those of the full
  // one, so the indexes here do not follow alphabetical order.
  const Json& plain = reply["buttons"][0];
  // Comparing the whole object also catches extra keys. Unset values are sent as null or as a
  // default rather than dropped, which makes 23 keys for a minimal button.
  EXPECT_EQ(plain, (Json{{"id", "plain"},
                         {"folder", ""},
                         {"title", "Plain"},
                         {"description", nullptr},
                         {"color", "#3B82F6"},
                         {"color_tl", nullptr},
                         {"color_tr", nullptr},
                         {"color_br", nullptr},
                         {"color_bl", nullptr},
                         {"size", 1.0},
                         {"shape", "rounded"},
                         {"icon", "lucide:circle"},
                         {"command", "echo hi"},
                         {"params", Json::array()},
                         {"show_log", false},
                         {"enabled", true},
                         {"notify_on_done", false},
                         {"restart_on_exit", true},
                         {"run_mode", nullptr},
                         {"schedule", nullptr},
                         {"schedule_enabled", nullptr},
                         {"tags", Json::array()},
                         {"timeout", nullptr}}));

  const Json& full = reply["buttons"][1];
  EXPECT_EQ(full["folder"], "tools");
  EXPECT_EQ(full["description"], "all of it");
  EXPECT_EQ(full["color_tl"], "#111111");
  EXPECT_EQ(full["size"], 2.5);
  EXPECT_EQ(full["enabled"], false);
  EXPECT_EQ(full["run_mode"], "Service");  // as stored, not the effective mode
  // A negative timeout reaches the phone as stored, as does the schedule below that is no cron
  // expression.
  EXPECT_EQ(full["timeout"], -5);
  // The YAML holds the quoted text '10', but the phone gets a number.
  EXPECT_EQ(full["history_limit"], 10);
  // The surrounding spaces are kept; a path of nothing but spaces is left out, as the next test
  // shows.
  EXPECT_EQ(full["output_path"], "  out.txt ");
  EXPECT_EQ(full["output_auto_open"], true);
  EXPECT_EQ(full["schedule"], "not cron");
  EXPECT_EQ(full["schedule_enabled"], false);
  // Written as [b, a], the tags arrive sorted.
  EXPECT_EQ(full["tags"], Json::array({"a", "b"}));
  EXPECT_EQ(full["param_groups"], Json::array({Json{{"title", "G"}}}));
  EXPECT_EQ(full["params"][0]["name"], "who");
  EXPECT_EQ(full["params"][0]["default"], "me");
  // The object is const here, and a const lookup in the JSON library requires the key to exist, so
  // the parameter has to carry sourceCommand as an explicit null.
  EXPECT_EQ(full["params"][0]["sourceCommand"], nullptr);
  // Unknown keys and timestamps stay on the desk, and runMode is sent under the name run_mode
  // instead.
  for (const char* absent : {"mystery", "created_at", "updated_at", "runMode"}) EXPECT_FALSE(full.contains(absent));
}

TEST_F(PhoneTest, OptionalKeysOnlyUnderTheirConditions) {
  // Each value is present but unusable: a limit that is no number, a path that is blank, and a
  // quoted 'yes', which is text and not a boolean. The second button has a negative limit.
  button("a", "command: x\nhistory_limit: many\noutput_path: '   '\noutput_auto_open: 'yes'\n");
  button("b", "command: x\nhistory_limit: -3\n");
  Json buttons = ok("list_buttons")["buttons"];
  for (const Json& button : buttons) {
    for (const char* key : {"history_limit", "output_path", "output_auto_open", "param_groups"})
      EXPECT_FALSE(button.contains(key)) << button["id"] << " " << key;
    // These are the same 23 keys as for the plain button above, so an optional key that slips in
    // under another name is noticed too.
    EXPECT_EQ(button.size(), 23u);
  }
}

TEST_F(PhoneTest, BrokenBundlesAreListedApartAndNotCounted) {
  button("good", "command: x\n");
  // The unclosed bracket makes the YAML unreadable, so the entry can still give the name and
  // folder but no settings.
  home_.write(library("f") / "bad" / "button.yml", "id: bad\ntitle: [unclosed\n");
  Json reply = ok("list_buttons");
  EXPECT_EQ(reply["count"], 1);
  ASSERT_EQ(reply["broken"].size(), 1u);
  const Json& broken = reply["broken"][0];
  EXPECT_EQ(broken["name"], "bad");
  EXPECT_EQ(broken["folder"], "f");
  EXPECT_EQ(broken["kind"], "yaml_parse");
  // Just the prefix is compared, because the rest is the YAML parser's own wording.
  EXPECT_THAT(broken["error"].get<std::string>(), ::testing::StartsWith("yaml parse failed: "));
  EXPECT_FALSE(broken.contains("path"));
}

TEST_F(PhoneTest, EventsAreOneLineOnStdout) {
  // The call borrows its arguments until it has run. Device ids and names come from the hub.
  struct Case {
    std::string dev;
    Json data;
    std::string line;
  };
  // In the second case both the device id and the name contain a line break followed by text that
  // looks like a log line. Each break must come out as a backslash and an n, keeping the output to
  // one line.
  const Case cases[] = {
      {"dev-1", {{"name", "A"}}, "[chan] event paired dev=dev-1 {\"name\":\"A\"}\n"},
      {"dev-2\n[chan] event unpaired dev=dev-1",
       {{"name", "B\n[chan]"}},
       "[chan] event paired dev=dev-2\\n[chan] event unpaired dev=dev-1 {\"name\":\"B\\n[chan]\"}\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    // A named string rather than a literal in the call: a temporary would be gone before io.run()
    // starts the coroutine that borrows it.
    const std::string event = "paired";
    boost::asio::io_context io;
    boost::asio::co_spawn(io, backend_.on_event(event, c.dev, c.data), [](std::exception_ptr) {});
    io.run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
  }
}

// A phone's own text in the request lines is escaped: a service id cannot forge a line.
TEST_F(PhoneTest, RequestLinesQuoteThePhonesTextEscaped) {
  ::testing::internal::CaptureStdout();
  // Stopping an id that is not running still succeeds. It logs one line for the request and one
  // for the result, and the id has to be escaped in both.
  ok("service_stop", {{"id", "x\n[chan] rpc service_stop dev=dev-9 id=y"}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[chan] rpc service_stop dev=dev-1 id=x\\n[chan] rpc service_stop dev=dev-9 id=y\n"
            "[chan] rpc service_stop dev=dev-1 id=x\\n[chan] rpc service_stop dev=dev-9 id=y killed=false "
            "was_running=false\n");
}

}  // namespace
}  // namespace chan

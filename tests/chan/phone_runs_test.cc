// The phone's runs and services: checks and texts, the reply budget and the output spool, finding
// a run again, service starts and stops, and parameter options.
#include "chan/phone_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "chan/phone_fixture.h"
#include "run_output/run_output.h"
#include "runner/runner.h"
#include "util/base64.h"
#include "util/time.h"

namespace chan {
namespace {

using ::testing::HasSubstr;
using testing::PhoneTest;
using ::testing::StartsWith;
using util::Json;

class PhoneRunsTest : public PhoneTest {
 protected:
  // The spool's log of a run, as a phone pages it from the start.
  std::string spooled(const std::string& run_id, const std::string& dev = "dev-1") {
    // The offset moves on by the decoded bytes, not by the length of the base64 text. An empty
    // chunk ends the loop too, so a reply without eof cannot keep the test here forever.
    std::string text;
    for (uint64_t offset = 0;;) {
      Json chunk = ok("run_output", {{"run_id", run_id}, {"offset", offset}}, dev);
      std::string bytes = *util::base64_decode(chunk["data"].get<std::string>());
      text += bytes;
      offset += bytes.size();
      if (chunk["eof"].get<bool>() || bytes.empty()) return text;
    }
  }
};

TEST_F(PhoneRunsTest, ErrorTexts) {
  button("off", "command: 'true'\nenabled: false\n");
  button("holes", "command: echo {{a}} {{b}} {{a}} {{c}}\nparams:\n- name: c\n  default: x\n");
  button("num", "command: echo {{n}}\nparams:\n- name: n\n  type: number\n  min: 1\n  max: 5\n");
  // Each param takes another path: p has no source command, q's writes to stderr and exits with 3,
  // and n's would succeed if its value were within the bounds.
  button("opts",
         "command: echo {{p}}\nparams:\n- name: p\n- name: q\n  sourceCommand: echo oops >&2; exit 3\n"
         "- name: n\n  type: number\n  max: 5\n  sourceCommand: echo 1\n");
  struct Case {
    std::string method;
    Json params;
    std::string error;
  };
  // run names a missing param once, though the command has {{a}} twice, and leaves out c because
  // it was given. A run id that is a path gets the same "not found" as an unknown one. A failing
  // source command is answered with its stderr, line break included.
  const Case cases[] = {
      {"run", Json::object(), "run requires params.id"},
      {"run", {{"id", 5}}, "run requires params.id"},
      {"run", {{"id", "nope"}}, "unknown button id"},
      {"run", {{"id", "off"}}, "button \"off\" is disabled (enabled: false)"},
      {"run", {{"id", "holes"}, {"params", {{"c", 1}}}}, "missing params: a, b"},
      {"run_result", {{"run_id", "r"}}, "run_result requires params.id"},
      {"run_output", {{"run_id", "nope"}}, "not found"},
      {"run_output", {{"run_id", "../x"}}, "not found"},
      {"service_stop", Json::object(), "service_stop requires params.id"},
      {"param_options", {{"id", "nope"}, {"name", "p"}}, "unknown button id nope"},
      {"param_options", {{"id", "opts"}, {"name", "zz"}}, "unknown param zz"},
      {"param_options", {{"id", "opts"}, {"name", "p"}}, "param has no source_command"},
      {"param_options", {{"id", "opts"}, {"name", "q"}}, "source_command failed: oops\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.method, c.params), c.error) << c.method << " " << c.params.dump();

  // Bounds: the model's own message, for runs and for option runs alike.
  EXPECT_EQ(error("run", {{"id", "num"}, {"params", {{"n", "9"}}}}),
            "parameter \"n\" value \"9\" is above the allowed maximum 5 (allowed range 1..5)");
  // Here n has no min, so the range in the text is open at its start: ..5 instead of 1..5.
  EXPECT_EQ(error("param_options", {{"id", "opts"}, {"name", "n"}, {"values", {{"n", "9"}}}}),
            "parameter \"n\" value \"9\" is above the allowed maximum 5 (allowed range ..5)");
}

TEST_F(PhoneRunsTest, RunAnswersTheResultWithItsLabel) {
  button("hi", "command: echo hi {{who}}\nparams:\n- name: who\n  default: me\n");
  Json reply = ok("run", {{"id", "hi"}, {"params", {{"who", "you"}}}, {"run_id", "my_run-1"}});
  EXPECT_EQ(reply["stdout"], "hi you\n");
  EXPECT_EQ(reply["exit_code"], 0);
  EXPECT_EQ(reply["button_id"], "hi");
  EXPECT_EQ(reply["run_id"], "my_run-1");
  EXPECT_EQ(reply["invoked_by"], "channel Desk");
  EXPECT_FALSE(reply.contains("output_truncated"));

  struct Case {
    Json invoked_by;
    std::string label;
  };
  // Blank or null falls back to "channel" and the device name that the fixture set. Other text is
  // trimmed and loses its control characters. "\x01\x02" is not blank, so it gets no fallback and
  // ends as an empty label.
  const Case cases[] = {{"   ", "channel Desk"}, {nullptr, "channel Desk"}, {" Pixel 8 ", "Pixel 8"}, {"\x01\x02", ""}};
  for (const Case& c : cases) {
    Json params = {{"id", "hi"}, {"invoked_by", c.invoked_by}};
    EXPECT_EQ(ok("run", params)["invoked_by"], c.label) << c.invoked_by.dump();
  }
  // A wished id the runner cannot use gives a new one.
  EXPECT_EQ(ok("run", {{"id", "hi"}, {"run_id", "has space"}})["run_id"].get<std::string>().size(), 36u);
}

// The limit is inclusive: 100,000 bytes are answered whole and leave no spool, one byte more is
// cut and spooled. Another phone that asks for the spool gets the same answer as for an unknown
// run.
TEST_F(PhoneRunsTest, OutputAboveTheThresholdIsSpooledForItsPhoneOnly) {
  // printf pads to exactly n bytes of "a".
  button("big", "command: printf '%{{n}}s' '' | tr ' ' a\nparams:\n- name: n\n");
  Json exact = ok("run", {{"id", "big"}, {"params", {{"n", "100000"}}}, {"run_id", "exact"}});
  EXPECT_EQ(exact["stdout"].get<std::string>().size(), 100000u);
  EXPECT_FALSE(exact.contains("output_truncated"));
  EXPECT_EQ(error("run_output", {{"run_id", "exact"}}), "not found");

  Json over = ok("run", {{"id", "big"}, {"params", {{"n", "100001"}}}, {"run_id", "over"}});
  EXPECT_EQ(over["output_truncated"], true);
  EXPECT_EQ(over["output_size"], 100001);
  EXPECT_LT(over["stdout"].get<std::string>().size(), 100001u + 20);
  EXPECT_EQ(spooled("over"), std::string(100001, 'a'));
  EXPECT_EQ(error("run_output", {{"run_id", "over"}}, "dev-2"), "not found");

  // run_result tells the owner, and only the owner, that the output is spooled.
  Json mine = ok("run_result", {{"id", "big"}, {"run_id", "over"}});
  EXPECT_EQ(mine["found"], true);
  EXPECT_EQ(mine["state"], "done");
  EXPECT_EQ(mine["entry"]["run_id"], "over");
  EXPECT_EQ(mine["output_truncated"], true);
  EXPECT_EQ(mine["output_size"], 100001);
  // The run's record is open to both phones, so it is found, but the fields about its spool are
  // left out for the one that did not start it.
  Json theirs = ok("run_result", {{"id", "big"}, {"run_id", "over"}}, "dev-2");
  EXPECT_EQ(theirs["found"], true);
  EXPECT_FALSE(theirs.contains("output_size"));
  EXPECT_FALSE(theirs.contains("output_truncated"));
}

// A plain file at the folder's path makes the spool write fail. The run must still succeed with a
// cut reply that gives the full size, and the failure goes to stderr.
TEST_F(PhoneRunsTest, ASpoolThatCannotBeWrittenStillCutsTheReply) {
  button("big", "command: printf '%100001s' '' | tr ' ' a\n");
  home_.write(".knobulate/run-output", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  Json over = ok("run", {{"id", "big"}, {"run_id", "r1"}});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[run-output] spool write failed run_id=r1 bytes=100001: "));
  EXPECT_EQ(over["output_truncated"], true);
  EXPECT_EQ(over["output_size"], 100001);
}

TEST_F(PhoneRunsTest, OutputThatGrowsWhenEscapedIsCutToTheBudget) {
  // Three megabytes of control characters, six bytes each once escaped, on both streams.
  button("noisy",
         "command: head -c 3000000 /dev/zero | tr '\\0' '\\1'; head -c 50000 /dev/zero | tr '\\0' '\\2' >&2\n");
  Json reply = ok("run", {{"id", "noisy"}});
  EXPECT_EQ(reply["output_truncated"], true);
  EXPECT_LE(reply.dump().size(), kPhoneReplyBudget);
  EXPECT_GT(reply["stdout"].get<std::string>().size(), 1000u);
}

// A result whose compact JSON has exactly `json_size` bytes, its output made of control
// characters (six bytes each in JSON) so that it stays below the spool threshold.
runner::RunResult result_of_json_size(size_t json_size) {
  // The size with an empty output is the base, and the rest is filled with control characters of
  // six bytes, then with 0 to 5 plain letters of one byte. If the base were 200 and the target
  // 1000, 800 / 6 gives 133 characters or 798 bytes, and two letters fill the gap. The check at
  // the end confirms the sum.
  runner::RunResult result;
  result.run_id = "budget";
  result.button_id = "b";
  result.exit_code = 0;
  result.invoked_by = "x";
  const size_t base = result.to_json_text().size();
  const size_t escaped = (json_size - base) / 6;
  result.stdout_text = std::string(escaped, '\x01') + std::string(json_size - base - escaped * 6, 'a');
  EXPECT_EQ(result.to_json_text().size(), json_size);
  return result;
}

// A result of exactly the budget has to come back unchanged, and one byte more has to be cut. Then
// output_size counts the raw output, not its JSON text.
TEST_F(PhoneRunsTest, TheReplyBudgetHoldsAtTheByte) {
  runner::RunResult fits = result_of_json_size(kPhoneReplyBudget);
  const runner::RunResult untouched = fits;
  fit_run_reply(fits, "dev-1");
  EXPECT_EQ(fits, untouched);

  runner::RunResult over = result_of_json_size(kPhoneReplyBudget + 1);
  // Copied before the call, because fit_run_reply cuts the result in place.
  const std::string full = over.stdout_text.str();
  fit_run_reply(over, "dev-1");
  EXPECT_TRUE(over.output_truncated);
  EXPECT_EQ(over.output_size, full.size());
  EXPECT_LE(over.to_json_text().size(), kPhoneReplyBudget);
  EXPECT_EQ(spooled("budget"), full);
}

TEST_F(PhoneRunsTest, AnOutputTooLargeForMemoryIsFittedAsTheSameOutputInMemory) {
  // Well over the runner's memory limit on stdout, with characters cut at every place.
  std::string out, err(300000, 'e');
  // The two-byte character and the quotes, which JSON escapes, make a cut at a wrong byte or a
  // wrong size count show up as a difference.
  for (int i = 0; out.size() < 3 * 1000 * 1000; ++i) out += "line " + std::to_string(i) + " caf\xC3\xA9 \"q\"\n";
  out += "no final line break";
  // Sends the same two texts through collectors that differ in nothing but the memory limit: with
  // SIZE_MAX they stay in memory, with 1000 both streams are far above it.
  auto result_with = [&](const std::string& run_id, size_t memory_limit) {
    runner::RunResult result;
    result.run_id = run_id;
    result.button_id = "b";
    result.exit_code = 0;
    result.invoked_by = "x";
    for (auto [text, into] : {std::pair{&out, &result.stdout_text}, std::pair{&err, &result.stderr_text}}) {
      runner::OutputCollector collector(home_.program_dir().string(), memory_limit);
      collector.append(*text);
      *into = collector.finish();
    }
    return result;
  };
  std::filesystem::create_directories(home_.program_dir());
  // The run ids differ so that the second spool does not replace the first. The id is part of the
  // JSON, so it is made equal below before the two replies are compared.
  runner::RunResult held = result_with("held", SIZE_MAX), spooled_result = result_with("spooled", 1000);
  // Without these two checks the comparison could pass with both results held in the same way,
  // which would prove nothing.
  ASSERT_FALSE(held.stdout_text.spooled());
  ASSERT_TRUE(spooled_result.stdout_text.spooled());
  fit_run_reply(held, "dev-1");
  fit_run_reply(spooled_result, "dev-1");
  EXPECT_EQ(spooled("spooled"), spooled("held"));
  EXPECT_EQ(spooled("held"), runner::merged_run_output(out, err));
  spooled_result.run_id = held.run_id;
  EXPECT_EQ(spooled_result.to_json_text(), held.to_json_text());
  EXPECT_TRUE(held.output_truncated);
}

// Spools are found by run id, so a run that took over "taken" could replace the output of dev-2.
// The run is not refused; it goes ahead under a new id.
TEST_F(PhoneRunsTest, AWishedRunIdOfAnotherPhonesSpoolGetsAFreshOne) {
  button("hi", "command: echo hi\n");
  ASSERT_TRUE(run_output::write_spool("taken", "dev-2", "x", "theirs"));
  Json mine = ok("run", {{"id", "hi"}, {"run_id", "taken"}});
  EXPECT_NE(mine["run_id"], "taken");
  EXPECT_EQ(spooled("taken", "dev-2"), "theirs");
  // The phone's own spool is its own to reuse.
  ASSERT_TRUE(run_output::write_spool("own", "dev-1", "x", "mine"));
  EXPECT_EQ(ok("run", {{"id", "hi"}, {"run_id", "own"}})["run_id"], "own");
}

// An empty run_id asks for the newest run, which is why the two runs are made in this order. An id
// that is not known gives found false and does not fall back to the newest.
TEST_F(PhoneRunsTest, RunResultFindsHistoryAndLiveRuns) {
  button("b", "command: echo one\n");
  EXPECT_EQ(ok("run_result", {{"id", "b"}}), (Json{{"found", false}}));
  ok("run", {{"id", "b"}, {"run_id", "first"}});
  ok("run", {{"id", "b"}, {"run_id", "second"}});
  Json newest = ok("run_result", {{"id", "b"}, {"run_id", ""}});
  EXPECT_EQ(newest["entry"]["run_id"], "second");
  EXPECT_EQ(ok("run_result", {{"id", "b"}, {"run_id", "first"}})["entry"]["run_id"], "first");
  EXPECT_EQ(ok("run_result", {{"id", "b"}, {"run_id", "other"}}), (Json{{"found", false}}));

  // A run that status.json shows running and history does not know yet.
  runner::RunStatus status;
  status.button_id = "b";
  status.run_id = "live";
  status.mode = "long";
  status.pid = 1;
  // The half second shows how times are written: .5Z is answered as .500+00:00, with three digits
  // and a numeric offset.
  status.started_at = *util::parse_rfc3339("2026-01-02T03:04:05.5Z");
  status.state = "running";
  runner::write_status_for("b", status);
  EXPECT_EQ(ok("run_result", {{"id", "b"}, {"run_id", "live"}}), (Json{{"entry",
                                                                        {{"at", "2026-01-02T03:04:05.500+00:00"},
                                                                         {"button_id", "b"},
                                                                         {"exit_code", nullptr},
                                                                         {"mode", "long"},
                                                                         {"run_id", "live"},
                                                                         {"state", "running"}}},
                                                                       {"found", true},
                                                                       {"state", "running"}}));
}

TEST_F(PhoneRunsTest, ServicesStartStopAndAreListed) {
  button("svc", "command: sleep 30\nrunMode: service\n");
  // Stopping a service that does not run is no error.
  EXPECT_EQ(ok("service_stop", {{"id", "svc"}}), (Json{{"killed", false}, {"was_running", false}}));

  // A service is answered once it has started, with a null exit_code, and not after its 30
  // seconds. The param that the button does not declare is no error either.
  Json started = ok("run", {{"id", "svc"}, {"run_id", "svc-1"}, {"params", {{"ignored", "x"}}}});
  EXPECT_EQ(started["run_id"], "svc-1");
  EXPECT_GT(started["pid"].get<uint64_t>(), 0u);
  // The pid differs from run to run, so it is checked by itself and taken out before the whole
  // reply is compared.
  started.erase("pid");
  EXPECT_EQ(started, (Json{{"button_id", "svc"},
                           {"exit_code", nullptr},
                           {"mode", "service"},
                           {"ok", true},
                           {"run_id", "svc-1"},
                           {"timed_out", false}}));
  EXPECT_EQ(ok("service_states")["running"], Json::array({"svc"}));

  ::testing::internal::CaptureStdout();
  // A stop logs two lines, the request and then its outcome, so both are expected in this order.
  EXPECT_EQ(ok("service_stop", {{"id", "svc"}}), (Json{{"killed", true}, {"was_running", true}}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[chan] rpc service_stop dev=dev-1 id=svc\n"
            "[chan] rpc service_stop dev=dev-1 id=svc killed=true was_running=true\n");
  // The supervisor left on io_ by the start makes progress only while io_ runs, and call() stops
  // running it once it has the reply. Without this pause the list could still name svc.
  pump(100);
  EXPECT_EQ(ok("service_states")["running"], Json::array());
}

TEST_F(PhoneRunsTest, ParamOptionsSplitLinesAsTheParameterSays) {
  button("o",
         "command: echo {{sep}}\nparams:\n"
         "- name: sep\n  separator: '='\n  sourceCommand: printf 'Label=val=ue\\r\\nplain  \\n\\n'\n"
         "- name: tab\n  tabSeparated: true\n  sourceCommand: printf '%s\\n' 'a\\tb'\n"
         "- name: raw\n  outputMode: pick\n  sourceCommand: printf '%s\\n' 'a\\tb'\n"
         "- name: quoted\n  sourceCommand: echo {{sep}}\n");
  // The line is split at the first separator, so Label=val=ue gives the value val=ue. The carriage
  // return and the spaces after plain are removed, a line without a separator is both display and
  // value, and the empty line gives no option.
  EXPECT_EQ(
      ok("param_options", {{"id", "o"}, {"name", "sep"}}),
      (Json{{"mode", "pick"},
            {"options", {{{"display", "Label"}, {"value", "val=ue"}}, {{"display", "plain"}, {"value", "plain"}}}}}));
  // The command prints a backslash and a t, not a tab, because %s leaves its argument as it is.
  // With tabSeparated these two characters split the line; the raw param below keeps them as text.
  EXPECT_EQ(ok("param_options", {{"id", "o"}, {"name", "tab"}})["options"], (Json{{{"display", "a"}, {"value", "b"}}}));
  EXPECT_EQ(ok("param_options", {{"id", "o"}, {"name", "raw"}})["options"],
            (Json{{{"display", "a\\tb"}, {"value", "a\\tb"}}}));
  // Values reach the command shell-quoted.
  EXPECT_EQ(ok("param_options", {{"id", "o"}, {"name", "quoted"}, {"values", {{"sep", "$(x) y"}}}})["options"],
            (Json{{{"display", "$(x) y"}, {"value", "$(x) y"}}}));
}

TEST_F(PhoneRunsTest, AllOutputOptionsStayWithinTheirCap) {
  // 200,000 bytes of a three-byte character.
  button("o",
         "command: echo {{p}}\nparams:\n- name: p\n  outputMode: all\n"
         "  sourceCommand: head -c 200000 /dev/zero | tr '\\0' a | sed 's/a/\xe2\x82\xac/g' | head -c 200000\n");
  // 200,000 is not a multiple of three: 66,666 characters take 199,998 bytes, so the command's own
  // output already ends inside a character.
  Json reply = ok("param_options", {{"id", "o"}, {"name", "p"}});
  EXPECT_EQ(reply["mode"], "all");
  ASSERT_EQ(reply["options"].size(), 1u);
  EXPECT_EQ(reply["options"][0]["display"], "all output");
  const std::string value = reply["options"][0]["value"].get<std::string>();
  EXPECT_LE(value.size(), kAllOutputCap);
  EXPECT_THAT(value, ::testing::EndsWith("\n\xe2\x80\xa6(truncated)"));
  EXPECT_THAT(value, StartsWith("\xe2\x82\xac\xe2\x82\xac"));
  // The 15 bytes are the mark at the end: one for the line break, three for the ellipsis and
  // eleven for "(truncated)".
  EXPECT_EQ((value.size() - 15) % 3, 0u);  // cut on a character boundary

  // A text of exactly the cap is passed on whole and gets no mark.
  const std::string at_cap(kAllOutputCap, 'x');
  EXPECT_EQ(all_mode_options_response(at_cap)["options"][0]["value"], at_cap);
}

TEST_F(PhoneRunsTest, ManyOptionsFallBackToOneAllOutputOption) {
  // About 300,000 bytes of short lines: over the budget as an options list.
  button("o", "command: echo {{p}}\nparams:\n- name: p\n  sourceCommand: seq 1 50000\n");
  // As a list, each of the 50,000 lines would be an object with its text twice, as display and as
  // value. The param sets no outputMode, so "all" in the reply is how the phone learns that it got
  // one option with the output's text instead of a list.
  Json reply = ok("param_options", {{"id", "o"}, {"name", "p"}});
  EXPECT_EQ(reply["mode"], "all");
  EXPECT_THAT(reply["options"][0]["value"].get<std::string>(), StartsWith("1\n2\n3\n"));
}

}  // namespace
}  // namespace chan

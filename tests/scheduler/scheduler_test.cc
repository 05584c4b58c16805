// The scheduler's passes, fires and failure reports, over a small library in a temporary home.
// Passes are driven with explicit local times and minute keys (and the poller with a scripted
// clock), so no test waits for a real minute. Fires run on an io_context of the test, which the
// test runs until every started fire has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "model/button_def.h"
#include "notify/notify.h"
#include "runner/runner.h"
#include "scheduler/fire.h"
#include "scheduler/scheduler.h"
#include "scheduler/tick.h"
#include "store/library.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

// Keeps each banner in memory in place of showing it. Both methods take the lock, and shown()
// returns a copy, so a caller can go through its list without holding the lock.
class RecordingBanners : public platform::Banners {
 public:
  void show(std::string_view title, std::string_view text) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(std::string(title), std::string(text));
  }
  std::vector<std::pair<std::string, std::string>> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// Where banners go is set once per process, so every test shares one recorder.
RecordingBanners& banners() {
  // The static's initializer runs on the first call and never again, so set_app is called once
  // however many tests ask for the recorder. Banners from earlier tests stay in it, which is why
  // tests compare counts taken before and after.
  static std::shared_ptr<RecordingBanners> recorder = [] {
    auto made = std::make_shared<RecordingBanners>();
    notify::set_app(made);
    return made;
  }();
  return *recorder;
}

// 2024-06-01 was a Saturday.
model::LocalDateTime local(int day, unsigned hour, unsigned minute) {
  // Valid for days of June 2024 alone. Weekdays count from Sunday as 0: day 1 gives (6 + 0) % 7 =
  // 6, Saturday, and day 2 gives 7 % 7 = 0, Sunday.
  model::LocalDateTime when;
  when.year = 2024;
  when.month = 6;
  when.day = static_cast<unsigned>(day);
  when.hour = hour;
  when.minute = minute;
  when.weekday = static_cast<unsigned>((6 + day - 1) % 7);
  return when;
}

// Builds the same form that scheduler::minute_key gives, for example 2024-06-01T09:30, so passes
// driven by hand store keys that fired_at can look up.
std::string key_of(const model::LocalDateTime& when) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u", when.year, when.month, when.day, when.hour, when.minute);
  return text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The "[schedule] " lines of a captured stream, in order.
std::vector<std::string> schedule_lines(const std::string& captured) {
  std::vector<std::string> lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test. Lines from other parts, such as the runner's own log, are dropped.
    if (line.rfind("[schedule] ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

class SchedulerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Called for its side effect: the recorder must be in place before any pass can raise a
    // banner.
    banners();
    runner_ = runner::Runner::create();
  }

  // Ids carry the test's name: the fired map and the warned set live as long as the process,
  // and all tests may share one process when the binary is run by hand.
  std::string id(std::string_view name) const {
    return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::string(name);
  }

  // Writes buttons/{folder/}{id}/button.yml: a button of run mode `mode` with `more` appended.
  fs::path add_button(const std::string& button_id, std::string_view title, std::string_view schedule,
                      std::string_view command, std::string_view more = "", std::string_view folder = "",
                      std::string_view mode = "scheduled") {
    // The command goes into a literal block and just its first line is indented here, so it must
    // be a single line. An empty schedule leaves the key out, which lets a test supply its own
    // form of it through `more`. That text starts at the left margin, so it has to be made of
    // complete top-level lines.
    std::string yaml = "id: " + button_id + "\ntitle: " + std::string(title) + "\nrunMode: " + std::string(mode) + "\n";
    if (!schedule.empty()) yaml += "schedule: \"" + std::string(schedule) + "\"\n";
    yaml += "command: |-\n  " + std::string(command) + "\n" + std::string(more);
    fs::path dir = store::bundle_dir(folder, button_id);
    // write takes a path relative to the home, while bundle_dir gives the full one, so the root is
    // taken off first.
    home_.write(fs::relative(dir / "button.yml", home_.root()), yaml);
    return dir;
  }

  // One pass at `when`, then every fire it started run to its end. The pass's lines and the
  // fires' lines are returned separately.
  struct PassLines {
    std::vector<std::string> pass;
    std::vector<std::string> fires;
  };
  PassLines pass_and_fires(const model::LocalDateTime& when) {
    // A fresh context for each pass. Fires are queued on it during tick and cannot run before
    // run() is called, so the first capture holds the pass's lines alone and the second those of
    // the fires. run() returns once no work is left, so no fire outlasts the call.
    boost::asio::io_context fires;
    testing::internal::CaptureStderr();
    scheduler::tick(runner_, fires.get_executor(), when, key_of(when));
    PassLines lines{schedule_lines(testing::internal::GetCapturedStderr()), {}};
    testing::internal::CaptureStderr();
    fires.run();
    lines.fires = schedule_lines(testing::internal::GetCapturedStderr());
    return lines;
  }
  // The fires are still run to their end here; their lines are just not returned.
  std::vector<std::string> pass(const model::LocalDateTime& when) { return pass_and_fires(when).pass; }

  // The notifications about one button, newest first.
  std::vector<notify::DesktopNotification> notifications_for(const std::string& button_id) {
    std::vector<notify::DesktopNotification> out;
    for (notify::DesktopNotification& entry : notify::load()) {
      if (entry.button_id == button_id) out.push_back(std::move(entry));
    }
    return out;
  }

  // The recorder is shared by the whole process, so this number means something only against an
  // earlier reading in the same test.
  size_t banner_count() { return banners().shown().size(); }

  // Declared before the runner, so it is destroyed after this fixture has let go of its runner.
  test_support::TempHome home_;
  std::shared_ptr<runner::Runner> runner_;
};

TEST_F(SchedulerTest, EachCheckEndsTheButtonsTurnInOrder) {
  // Titles fix the library order (by title within a folder).
  add_button(id("short"), "A short", "30 9 * * *", "true", "", "", "short");
  // This button and the next carry a schedule that cannot be parsed, yet no parse error is
  // expected for either. That proves the enabled checks come before the schedule is looked at.
  add_button(id("disabled"), "B disabled", "0 22 L * *", "true", "enabled: false\n");
  add_button(id("switched-off"), "C switched off", "0 22 L * *", "true", "schedule_enabled: false\n");
  add_button(id("unscheduled"), "D unscheduled", "", "true");
  add_button(id("broken"), "E broken", "0 22 L * *", "true");
  add_button(id("other-minute"), "F other minute", "31 9 * * *", "true");
  // Busy but not due, and expected to be silent: the minute is compared before the status is read
  // for a run in progress. The button after it is both busy and due, and does get a line.
  add_button(id("busy-other-minute"), "G busy other minute", "31 9 * * *", "true");
  add_button(id("busy"), "H busy", "30 9 * * *", "true");
  for (const std::string& busy : {id("busy-other-minute"), id("busy")}) {
    // The state "running" is what makes these two count as busy; the button's own id goes into the
    // record as well as into the call.
    runner::write_status_for(busy, runner::RunStatus{busy, "r1", "scheduled", 4242, std::chrono::system_clock::now(),
                                                     "running", std::nullopt, "schedule", std::nullopt});
  }

  // Eight buttons, three lines. The one with run mode short is silent although its minute matches,
  // as are the switched-off one, the one without a schedule and the two whose minute is 09:31.
  PassLines lines = pass_and_fires(local(1, 9, 30));
  EXPECT_THAT(lines.pass, ElementsAre("[schedule] " + id("disabled") + " skipped (disabled)",
                                      "[schedule] " + id("broken") +
                                          " cannot parse the schedule — not running: day-of-month: Invalid value “L” "
                                          "(allowed 1-31).",
                                      "[schedule] " + id("busy") + " skipped — previous run still in progress"));
  EXPECT_THAT(lines.fires, IsEmpty());
  // Being skipped for one of these reasons is not a failure, so none of them leaves a
  // notification.
  EXPECT_THAT(notify::load(), IsEmpty());
}

TEST_F(SchedulerTest, DisabledSpeaksEveryPassABrokenScheduleOncePerProcess) {
  add_button(id("disabled"), "A disabled", "* * * * *", "true", "enabled: false\n");
  // Even if the range were accepted, this schedule would name 09:00, not 09:30. The warning
  // appears all the same, because parsing comes before the minute is compared.
  add_button(id("broken"), "B broken", "0 9 * * 5-2", "true");
  std::string disabled = "[schedule] " + id("disabled") + " skipped (disabled)";

  EXPECT_THAT(pass(local(1, 9, 30)),
              ElementsAre(disabled, "[schedule] " + id("broken") +
                                        " cannot parse the schedule — not running: day-of-week: Wrap-around range "
                                        "“5-2” is not supported (start must be ≤ end)."));
  // A minute later the disabled button speaks again, while the broken one stays quiet because its
  // id has already been warned about.
  EXPECT_THAT(pass(local(1, 9, 31)), ElementsAre(disabled));
  EXPECT_THAT(pass(local(1, 9, 32)), ElementsAre(disabled));
}

TEST_F(SchedulerTest, UnusableScheduleReasons) {
  // Several error texts are joined with "; " (the mapping form gives the parse error and its own).
  add_button(id("mapping"), "Mapping", "", "true", "schedule: {minute: 0, weekday: funday}\n");
  // A schedule without error texts and without a cron has "no minutes". The button reader turns a
  // null schedule into no schedule at all, so this one is made in memory.
  store::LoadedButton empty;
  // Given to tick_buttons directly, so the library on disk is not involved. The run mode has to be
  // set, or the button's turn would end before its schedule is examined.
  empty.def.id = id("empty");
  empty.def.run_mode_text = "scheduled";
  empty.def.schedule = model::Schedule{};

  std::string mapping_line = "[schedule] " + id("mapping") +
                             " cannot parse the schedule — not running: day-of-week: Invalid value “funday” "
                             "(allowed 0-7).; schedule.weekday: \"funday\" is not a valid sun..sat or 0-7 value";
  EXPECT_THAT(pass(local(1, 9, 0)), ElementsAre(mapping_line));

  boost::asio::io_context fires;
  testing::internal::CaptureStderr();
  scheduler::tick_buttons(runner_, fires.get_executor(), {empty}, local(1, 9, 30), "2024-06-01T09:30");
  // A different minute key, so the fired map cannot be what keeps the second pass silent; the
  // single expected line comes from warning once per id.
  scheduler::tick_buttons(runner_, fires.get_executor(), {empty}, local(1, 9, 31), "2024-06-01T09:31");
  EXPECT_THAT(schedule_lines(testing::internal::GetCapturedStderr()),
              ElementsAre("[schedule] " + id("empty") + " cannot parse the schedule — not running: no minutes"));
  // run() returns the number of handlers it executed, so zero means that neither pass queued a
  // fire.
  EXPECT_EQ(fires.run(), 0u);
}

TEST_F(SchedulerTest, WarnOnceReportsEachIdOnce) {
  int reports = 0;
  // The callback counts real reports: two for "a" and one for "b" are asked for, and the repeated
  // "a" must not reach it, which leaves 2.
  scheduler::warn_once(id("a"), [&] { ++reports; });
  scheduler::warn_once(id("a"), [&] { ++reports; });
  scheduler::warn_once(id("b"), [&] { ++reports; });
  EXPECT_EQ(reports, 2);
}

bool fired_at(const std::string& button_id, std::string_view key) {
  // The map is shared by the process and guarded by its own mutex, so the lookup holds the lock.
  // It has one key per button id, so this asks about the minute stored last, and a button that
  // never fired gives false.
  scheduler::FiredMinutes& minutes = scheduler::fired();
  std::lock_guard lock(minutes.mutex);
  auto found = minutes.keys.find(button_id);
  return found != minutes.keys.end() && found->second == key;
}

TEST_F(SchedulerTest, RunInProgressSkipsWithoutStoringTheMinute) {
  std::string busy = id("busy");
  fs::path dir = add_button(busy, "Busy", "30 9 * * *", "true");
  runner::write_status_for(busy, runner::RunStatus{busy, "r1", "long", 4242, std::chrono::system_clock::now(),
                                                   "running", std::nullopt, "window", std::nullopt});

  EXPECT_THAT(pass(local(1, 9, 30)), ElementsAre("[schedule] " + busy + " skipped — previous run still in progress"));
  // If the skip stored the minute, the second pass below would find it taken and the button would
  // lose its run for that minute.
  EXPECT_FALSE(fired_at(busy, "2024-06-01T09:30"));

  // Once the status no longer says running, the same minute still fires: it was never stored.
  // An unreadable status.json counts as no run in progress.
  home_.write(fs::relative(dir / "status.json", home_.root()), "{not json");
  PassLines lines = pass_and_fires(local(1, 9, 30));
  EXPECT_THAT(lines.pass, ElementsAre("[schedule] " + busy + " started (Every month, Every day, 09:30)"));
  EXPECT_TRUE(fired_at(busy, "2024-06-01T09:30"));
  EXPECT_THAT(lines.fires,
              ElementsAre(MatchesRegex("\\[schedule\\] .* finished exit=Some\\(0\\) timed_out=false [0-9]+ms")));
  // The fire wrote a complete record over the unreadable file, with the scheduler's own mode and
  // origin in place of the "long" and "window" of the earlier run.
  std::optional<runner::RunStatus> status = runner::Runner::run_status(busy);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, "done");
  EXPECT_EQ(status->mode, "scheduled");
  EXPECT_EQ(status->invoked_by, "schedule");
}

TEST_F(SchedulerTest, TwoDueButtonsStartInOnePassAndRunSideBySide) {
  // Each command waits for the other's mark, so both succeed only when they run at the same time;
  // run one after the other, the first would time out.
  std::string first = id("first"), second = id("second");
  // The relative path works because a command runs in its bundle's directory and both bundles lie
  // next to each other. The timeout of 20 seconds turns a deadlock into a failed run, so the test
  // cannot hang.
  fs::path first_dir =
      add_button(first, "A first", "30 9 * * *",
                 "touch mark; while [ ! -e ../" + second + "/mark ]; do sleep 0.02; done", "timeout: 20\n");
  fs::path second_dir =
      add_button(second, "B second", "30 9 * * *",
                 "touch mark; while [ ! -e ../" + first + "/mark ]; do sleep 0.02; done", "timeout: 20\n");

  // The context is handled here directly, without pass_and_fires, because the test has to look at
  // the disk between the pass and the fires.
  boost::asio::io_context fires;
  testing::internal::CaptureStderr();
  scheduler::tick(runner_, fires.get_executor(), local(1, 9, 30), "2024-06-01T09:30");
  EXPECT_THAT(schedule_lines(testing::internal::GetCapturedStderr()),
              ElementsAre("[schedule] " + first + " started (Every month, Every day, 09:30)",
                          "[schedule] " + second + " started (Every month, Every day, 09:30)"));
  // The pass only started the fires; neither has run yet.
  EXPECT_FALSE(fs::exists(first_dir / "status.json"));
  EXPECT_FALSE(fs::exists(second_dir / "status.json"));

  testing::internal::CaptureStderr();
  fires.run();
  std::vector<std::string> finished = schedule_lines(testing::internal::GetCapturedStderr());
  // The start order follows the library, but which of two simultaneous runs ends first is open, so
  // the finished lines may come in either order.
  EXPECT_THAT(finished, testing::UnorderedElementsAre(StartsWith("[schedule] " + first + " finished exit=Some(0) "),
                                                      StartsWith("[schedule] " + second + " finished exit=Some(0) ")));
  EXPECT_THAT(notify::load(), IsEmpty());
}

// Seconds since the epoch of a UTC date and time in June 2024.
std::time_t utc(int day, int hour, int minute, int second) {
  // Years count from 1900 and months from 0, so 5 is June. timegm reads the fields as UTC whatever
  // TZ says, which matters because the tests using it change TZ.
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

TEST_F(SchedulerTest, MinuteKeyIsTheLocalMinute) {
  ::setenv("TZ", "EST5", 1);  // five hours behind UTC, no summer time
  ::tzset();
  // 14:30:59 UTC is 09:30:59 in this zone, and the seconds are dropped. The next reading, 04:05
  // UTC on 1 June, falls at 23:05 the evening before, so the day and the month both have to change
  // with the hour.
  EXPECT_EQ(scheduler::minute_key(utc(1, 14, 30, 59)), "2024-06-01T09:30");
  EXPECT_EQ(scheduler::minute_key(utc(1, 4, 5, 0)), "2024-05-31T23:05");
}

TEST_F(SchedulerTest, OneMinuteFiresOnceAcrossPollsAndRepeatedPasses) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::string due = id("due"), disabled = id("disabled");
  add_button(due, "A due", "30 9 * * *", "true");
  add_button(disabled, "B disabled", "* * * * *", "true", "enabled: false\n");

  // Two readings share the minute 09:30, so the third poll must return false without making a
  // pass.
  std::vector<std::time_t> readings = {utc(1, 9, 29, 58), utc(1, 9, 30, 3), utc(1, 9, 30, 8)};
  size_t next = 0;
  boost::asio::io_context fires;
  // The clock hands out one reading per call, and at() throws if a poller asks more often than
  // scripted. The vector is captured by reference, so the reading pushed later is seen too.
  scheduler::MinutePoller poller(runner_, fires.get_executor(), [&] { return readings.at(next++); });

  testing::internal::CaptureStderr();
  std::vector<bool> passes;
  for (size_t i = 0; i < readings.size(); ++i) passes.push_back(poller.poll());
  // A second poller (as after a clock that repeats the hour) meets a minute already fired.
  readings.push_back(utc(1, 9, 30, 10));
  // A new poller has no memory of 09:30 and makes its pass, as the disabled line shows. The due
  // button still does not start again, because the fired map belongs to the process and not to a
  // poller.
  scheduler::MinutePoller again(runner_, fires.get_executor(), [&] { return readings.at(next++); });
  passes.push_back(again.poll());
  // Run after all the polls, so the one finished line comes last in the capture.
  fires.run();

  EXPECT_THAT(passes, ElementsAre(true, true, false, true));
  std::string disabled_line = "[schedule] " + disabled + " skipped (disabled)";
  EXPECT_THAT(schedule_lines(testing::internal::GetCapturedStderr()),
              ElementsAre(disabled_line,                                                                    // 09:29
                          "[schedule] " + due + " started (Every month, Every day, 09:30)", disabled_line,  // 09:30
                          disabled_line,  // 09:30 again, second poller
                          StartsWith("[schedule] " + due + " finished exit=Some(0) ")));
}

TEST_F(SchedulerTest, MissingDefaultsFailOncePerDueMinute) {
  std::string backup = id("backup");
  // Three rules in one command: dest has no default and is named once although it is used twice,
  // src has a default of blanks which counts as missing, and dev has none but is not listed
  // because device parameters are filled in by the scheduler.
  add_button(backup, "Nightly backup", "30 9 * * *", "backup {{dest}} {{src}} {{dev}} {{dest}}",
             "params:\n"
             "  - {name: dest}\n"
             "  - {name: src, default: '  '}\n"
             "  - {name: dev, type: device}\n");
  std::string message = "cannot run — missing parameter defaults: dest, src";
  std::string line = "[schedule] " + backup + " skipped — " + message;
  // Taken before the first pass, since the recorder may already hold banners from other tests.
  size_t banners_before = banner_count();

  EXPECT_THAT(pass(local(1, 9, 30)), ElementsAre(line));
  EXPECT_THAT(pass(local(1, 9, 30)), IsEmpty());  // the minute was stored
  std::vector<notify::DesktopNotification> entries = notifications_for(backup);
  // Two passes were made in the same minute but there is one entry, so the failure was reported by
  // the first alone.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Scheduled run failed: Nightly backup");
  EXPECT_EQ(entries[0].body, message);
  EXPECT_EQ(entries[0].subtitle, "Every month, Every day, 09:30");
  EXPECT_EQ(entries[0].category_id, std::nullopt);
  EXPECT_FALSE(entries[0].read);
  std::vector<std::pair<std::string, std::string>> shown = banners().shown();
  ASSERT_EQ(shown.size(), banners_before + 1);
  // The banner has no separate subtitle, so the schedule's description becomes the first line of
  // its text and the message the second.
  EXPECT_EQ(shown.back(), std::make_pair(std::string("Scheduled run failed: Nightly backup"),
                                         "Every month, Every day, 09:30\n" + message));

  // The next due minute reports again.
  EXPECT_THAT(pass(local(2, 9, 30)), ElementsAre(line));
  EXPECT_EQ(notifications_for(backup).size(), 2u);
  EXPECT_EQ(banner_count(), banners_before + 2);
}

TEST_F(SchedulerTest, DeviceParametersGetThisDesktopsId) {
  // The id is stored with blanks around it, and the expected output has none, so it must be
  // trimmed before use.
  home_.write(".knobulate/channel.json", R"({"desk_id": "  desk-42  "})");
  std::string report = id("report");
  // The device parameter has a default of its own, someone-else, which must lose to this desktop's
  // id, while the ordinary parameter keeps its default. Both values go to a file in the bundle so
  // they can be read after the run.
  fs::path dir = add_button(report, "Report", "30 9 * * *", "printf '%s|%s' {{dev}} {{name}} > values.txt",
                            "params:\n"
                            "  - {name: dev, type: device, default: someone-else}\n"
                            "  - {name: name, default: weekly}\n");
  PassLines lines = pass_and_fires(local(1, 9, 30));
  ASSERT_THAT(lines.pass, ElementsAre(HasSubstr(" started ")));
  EXPECT_EQ(read_text(dir / "values.txt"), "desk-42|weekly");
}

TEST_F(SchedulerTest, DefaultOutsideItsBoundsFailsToStart) {
  std::string trim = id("trim");
  add_button(trim, "Trim logs", "30 9 * * *", "trim {{keep}}",
             "params:\n"
             "  - {name: keep, type: number, default: '50', min: 1, max: 10}\n");
  // 50 is above the maximum of 10, so the check refuses the value before anything is started. The
  // pass prints a skip line and no fire is queued, but the user is still notified, as with a
  // missing default.
  std::string message =
      "cannot run — parameter \"keep\" value \"50\" is above the allowed maximum 10 (allowed range 1..10)";
  PassLines lines = pass_and_fires(local(1, 9, 30));
  EXPECT_THAT(lines.pass, ElementsAre("[schedule] " + trim + " skipped — " + message));
  EXPECT_THAT(lines.fires, IsEmpty());
  std::vector<notify::DesktopNotification> entries = notifications_for(trim);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].body, message);
}

TEST_F(SchedulerTest, FinishedRunsAreReportedOnlyWhenTheyFailed) {
  std::string accented;
  // Each "é" takes two bytes, so this is 1,000 bytes for 500 characters. A cut after 200
  // characters keeps 400 bytes; one counting bytes would keep half as many letters.
  for (int i = 0; i < 500; ++i) accented += "é";

  struct Case {
    std::string name;
    std::string command;
    std::string more;
    std::optional<std::string> body;  // none: no notification
  };
  // "ok" writes to stderr but exits with 0, and the exit code decides, so nothing is reported.
  // "killed" ends its own shell with a signal and therefore has no exit code. In "chatty" the
  // blanks are trimmed before the cut; otherwise the two in front would use up two of the 200
  // characters.
  std::vector<Case> cases = {
      {"ok", "echo 'only a warning' >&2; exit 0", "", std::nullopt},
      {"exit-one", "exit 1", "", "exit Some(1)"},
      {"trimmed", "printf '\\n  disk full  \\n' >&2; exit 2", "", "exit Some(2) — disk full"},
      {"slow", "echo partial >&2; sleep 30", "timeout: 1\n", "timed out after 1s — partial"},
      {"chatty", "printf '  " + accented + "  ' >&2; exit 3", "", "exit Some(3) — " + accented.substr(0, 400)},
      {"killed", "kill -9 $$", "", "exit None"},
  };
  // All of them are due in the same minute, so one pass starts the lot and the slow one does not
  // hold back the others.
  for (const Case& c : cases) add_button(id(c.name), c.name, "30 9 * * *", c.command, c.more);

  PassLines lines = pass_and_fires(local(1, 9, 30));
  // One started line for each case; this would fail if any button had been skipped in the pass.
  EXPECT_EQ(lines.pass.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<notify::DesktopNotification> entries = notifications_for(id(c.name));
    if (!c.body) {
      EXPECT_THAT(entries, IsEmpty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Scheduled run failed: " + c.name);
    EXPECT_EQ(entries[0].body, *c.body);
    EXPECT_EQ(entries[0].subtitle, "Every month, Every day, 09:30");
  }
  EXPECT_THAT(lines.fires,
              testing::Contains(StartsWith("[schedule] " + id("slow") + " finished exit=None timed_out=true ")));
  EXPECT_THAT(lines.fires, testing::Contains(
                               StartsWith("[schedule] " + id("exit-one") + " finished exit=Some(1) timed_out=false ")));
}

TEST_F(SchedulerTest, ARunThatCannotStartIsReportedAsExitNone) {
  std::string gone = id("gone");
  fs::path dir = add_button(gone, "Gone", "30 9 * * *", "true");
  boost::asio::io_context fires;
  testing::internal::CaptureStderr();
  scheduler::tick(runner_, fires.get_executor(), local(1, 9, 30), "2024-06-01T09:30");
  // The pass has already decided to start the button and queued the fire, so the loss of its
  // directory is first noticed when the fire runs.
  fs::remove_all(dir);  // between the pass and the fire
  fires.run();
  // The capture keeps the log out of the test's output and is dropped; what counts is the
  // notification.
  testing::internal::GetCapturedStderr();
  std::vector<notify::DesktopNotification> entries = notifications_for(gone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0].body, StartsWith("exit None — spawn failed: "));
}

TEST_F(SchedulerTest, OfTwoBundlesWithOneIdOnlyTheFirstFires) {
  std::string twin = id("twin");
  fs::path first_dir = add_button(twin, "Twin", "30 9 * * *", "touch fired-here");
  fs::path second_dir = add_button(twin, "Twin", "30 9 * * *", "touch fired-here", "", "later");
  // Read back from the written file, so the definition is what the library would load. The second
  // button reuses it and differs in its folder alone.
  store::LoadedButton first{"", model::ButtonDef::from_yaml(read_text(first_dir / "button.yml")).value()};
  store::LoadedButton second{"later", first.def};

  boost::asio::io_context fires;
  testing::internal::CaptureStderr();
  // The list is passed in directly, which fixes the order of the twins. The fired map is keyed by
  // id without the folder, so both share one entry.
  scheduler::tick_buttons(runner_, fires.get_executor(), {first, second}, local(1, 9, 30), "2024-06-01T09:30");
  fires.run();
  EXPECT_THAT(schedule_lines(testing::internal::GetCapturedStderr()),
              ElementsAre(HasSubstr(" started "), HasSubstr(" finished ")));
  // Both commands are the same and create the file in their own bundle, so the place where it
  // appears tells which of the two ran.
  EXPECT_TRUE(fs::exists(first_dir / "fired-here"));
  EXPECT_FALSE(fs::exists(second_dir / "fired-here"));
}

TEST(FailureText, CutsTrimmedStderrAt200Characters) {
  runner::RunResult result;
  result.exit_code = 1;
  EXPECT_EQ(scheduler::failure_text(result, 30), "exit Some(1)");
  // Stderr made of nothing but whitespace is treated as empty: the text has no dash and no blank
  // ending.
  result.stderr_text = " \n\t ";
  EXPECT_EQ(scheduler::failure_text(result, 30), "exit Some(1)");
  // For a run that timed out, the text gives the time limit in place of the exit code.
  result.exit_code.reset();
  result.timed_out = true;
  result.stderr_text = "\n  late  \n";
  EXPECT_EQ(scheduler::failure_text(result, 30), "timed out after 30s — late");
  // Without a configured timeout the limit is shown as 0s; the text is still built.
  EXPECT_EQ(scheduler::failure_text(result, std::nullopt), "timed out after 0s — late");

  std::string emoji;
  // Each of these characters takes four bytes in UTF-8, so 200 of the 250 make 800 bytes. The cut
  // must count whole characters, or it would keep too few of them or split one.
  for (int i = 0; i < 250; ++i) emoji += "🙂";
  result.timed_out = false;
  result.stderr_text = emoji;
  EXPECT_EQ(scheduler::failure_text(result, 30), "exit None — " + emoji.substr(0, 200 * 4));
  // A negative code is still a code and is shown with its sign; "None" is kept for a run that has
  // no exit code.
  EXPECT_EQ(scheduler::exit_code_text(-1), "Some(-1)");
}

}  // namespace

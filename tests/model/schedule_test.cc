/*
 * Runs cron texts and their YAML, JSON and mapping forms through the schedule model and compares
 * the values, messages and descriptions that come out. A text goes either straight to Cron::parse,
 * through the parsed and parse_error helpers, or to Schedule::from_cron, which keeps the text
 * along with a cron or an error. YAML goes through schedule_from_yaml when the whole reading is
 * under test, and through yaml_value when a single mapping helper is. Most tests walk a table of
 * inputs and stream the input into the failure message, so a broken row can be told from its
 * neighbours. The tests share no state except the TZ environment variable, which one of them
 * changes and then unsets.
 */
#include "model/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>

#include "yaml/node.h"
#include "yaml/resolve.h"

namespace model {

// GoogleTest finds this through argument-dependent lookup, so it has to sit in namespace model
// beside Cron. Inside the unnamed namespace below it would not be found, and a failed comparison
// of two crons would print raw bytes instead of the fields.
void PrintTo(const Cron& cron, std::ostream* out) {
  auto list = [out](const char* name, const std::vector<uint32_t>& values) {
    *out << name << "=";
    // The separator goes before each value but the first, so 5, 20 prints as "5,20" and an empty
    // list prints nothing after the "=".
    for (size_t i = 0; i < values.size(); ++i) *out << (i ? "," : "") << values[i];
    *out << " ";
  };
  list("minute", cron.minute);
  list("hour", cron.hour);
  list("dom", cron.day_of_month);
  list("month", cron.month);
  list("dow", cron.day_of_week);
  *out << "dom_restricted=" << cron.dom_restricted << " dow_restricted=" << cron.dow_restricted;
}

namespace {

using Values = std::vector<uint32_t>;

// Uses EXPECT rather than ASSERT because ASSERT cannot return from a function with a result. A
// text that fails to parse marks the test as failed and gives an empty Cron, so the caller's
// comparisons still run. Two bad texts would then compare equal, but both failures have already
// been recorded here.
Cron parsed(std::string_view text) {
  auto cron = Cron::parse(text);
  EXPECT_TRUE(cron.ok()) << text << ": " << (cron.ok() ? "" : cron.error());
  return cron.ok() ? *cron : Cron{};
}

// A text that parses gives "(parsed)", which matches none of the expected messages, so an input
// that is wrongly accepted shows up as a mismatch.
std::string parse_error(std::string_view text) {
  auto cron = Cron::parse(text);
  return cron.ok() ? "(parsed)" : cron.error();
}

// Hands a bare yaml::Value to the tests that call legacy_block, legacy_field or value_tokens
// directly, without going through Schedule::from_yaml.
yaml::Value yaml_value(std::string_view text) {
  auto value = yaml::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : yaml::Value();
}

// Two outcomes are kept apart: text that is not YAML fails the test here, while the result of
// Schedule::from_yaml goes back unchecked because some callers expect it to be an error.
util::Result<Schedule> schedule_from_yaml(std::string_view text) {
  auto node = yaml::parse(text);
  EXPECT_TRUE(node.ok()) << text;
  return Schedule::from_yaml(*node);
}

// --- Parsing ------------------------------------------------------------------------------------

TEST(CronParseTest, FieldsExpandToSortedValueLists) {
  // Covers the forms a field can take in one text. 5/15 starts at 5 and runs to the end of the
  // hour, giving 5, 20, 35, 50. The lists come out sorted and without repeats, so "9-11,7" starts
  // with 7 and "1,15,1" holds 1 once. Names are read in any letter case.
  const Cron cron = parsed("5/15 9-11,7 1,15,1 jan-MAR,Dec mon-fri");
  EXPECT_EQ(cron.minute, (Values{5, 20, 35, 50}));
  EXPECT_EQ(cron.hour, (Values{7, 9, 10, 11}));
  EXPECT_EQ(cron.day_of_month, (Values{1, 15}));
  EXPECT_EQ(cron.month, (Values{1, 2, 3, 12}));
  EXPECT_EQ(cron.day_of_week, (Values{1, 2, 3, 4, 5}));
  EXPECT_TRUE(cron.dom_restricted);
  EXPECT_TRUE(cron.dow_restricted);

  // A star fills the list with the whole range but leaves the restricted flags off. The list alone
  // could not tell "*" from "1-31", and matching and describing depend on that difference.
  const Cron every = parsed("* * * * *");
  EXPECT_EQ(every.minute.size(), 60u);
  EXPECT_EQ(every.hour.size(), 24u);
  EXPECT_EQ(every.day_of_month, (Values{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}));
  // Day of week accepts 0 to 7 as input but stores 0 to 6, since 7 is folded into 0.
  EXPECT_EQ(every.day_of_week, (Values{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(every.dom_restricted);
  EXPECT_FALSE(every.dow_restricted);
}

TEST(CronParseTest, SevenIsSundayInTheDayOfWeek) {
  EXPECT_EQ(parsed("0 0 * * 7"), parsed("0 0 * * 0"));
  // The 7 must become 0 after the range has been expanded: 5-7 gives 5, 6, 7, then 0, 5, 6 once
  // folded and sorted. Folding the end first would make it 5-0, which is refused as a wrap-around
  // range.
  EXPECT_EQ(parsed("0 0 * * 5-7").day_of_week, (Values{0, 5, 6}));
  // 0 and 7 are the same day, so repeats have to be dropped after the folding, not before it.
  EXPECT_EQ(parsed("0 0 * * 0,7").day_of_week, (Values{0}));
  EXPECT_EQ(parsed("0 0 * * SUNDAY-sat").day_of_week, (Values{0, 1, 2, 3, 4, 5, 6}));
}

TEST(CronParseTest, RestrictedUnlessTheDayFieldIsExactlyStarOrQuestionMark) {
  struct Case {
    const char* text;
    bool dom_restricted;
    bool dow_restricted;
  };
  const Case cases[] = {
      {"0 0 * * *", false, false},   {"0 0 ? * ?", false, false},  {"0 0 */1 * *", true, false},
      {"0 0 1-31 * *", true, false}, {"0 0 * * 0-7", false, true}, {"0 0 ?/2 * *", true, false},
  };
  for (const Case& c : cases) {
    const Cron cron = parsed(c.text);
    EXPECT_EQ(cron.dom_restricted, c.dom_restricted) << c.text;
    EXPECT_EQ(cron.dow_restricted, c.dow_restricted) << c.text;
  }
  // The question mark works as a star in all five fields, not just in the two day fields.
  EXPECT_EQ(parsed("? ? ? ? ?"), parsed("* * * * *"));
}

TEST(CronParseTest, WhitespaceAroundAndBetweenFieldsIsAccepted) {
  EXPECT_EQ(parsed("  0   9 * * 1  "), parsed("0 9 * * 1"));
  EXPECT_EQ(parsed("0\t9\t*\t*\t1"), parsed("0 9 * * 1"));
  // The literal is split because a hex escape takes as many hex digits as follow it: joined up,
  // the 1 would be read as part of \x83.
  EXPECT_EQ(parsed("0 9 * *\xE2\x80\x83"
                   "1"),
            parsed("0 9 * * 1"));  // EM SPACE is white space too
}

TEST(CronParseTest, StepsStartAtTheBaseAndStopAtTheEnd) {
  struct Case {
    const char* minute_field;
    Values expected;
  };
  // A single number with a step runs on to the end of the field, while a range stops at its own
  // end: 10-21/5 gives 10, 15, 20 because 25 is past 21. A step of one on a single number is the
  // exception, so 5/1 is just 5 and not 5 to 59. Steps larger than the field are accepted and
  // leave only the base, up to 4294967295, the largest value of 32 bits. A plus sign before the
  // step is allowed.
  const Case cases[] = {
      {"*/15", {0, 15, 30, 45}},
      {"5/15", {5, 20, 35, 50}},
      {"10-20/5", {10, 15, 20}},
      {"10-21/5", {10, 15, 20}},
      {"7/60", {7}},
      {"*/60", {0}},
      {"0/4294967295", {0}},
      {"*/+20", {0, 20, 40}},
      {"5/1", {5}},
      {"58/1,59", {58, 59}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(std::string(c.minute_field) + " * * * *").minute, c.expected) << c.minute_field;
  }
}

TEST(CronParseTest, MacrosStandForTheirCronTexts) {
  // The last row shows that letter case, spaces around the macro and a space after the "@" do not
  // matter.
  const std::pair<const char*, const char*> cases[] = {
      {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"}, {"@weekly", "0 0 * * 0"},
      {"@daily", "0 0 * * *"},  {"@midnight", "0 0 * * *"}, {"@hourly", "0 * * * *"},  {" @ DAILY ", "0 0 * * *"},
  };
  for (const auto& [macro, text] : cases) EXPECT_EQ(parsed(macro), parsed(text)) << macro;
}

TEST(CronParseTest, EveryProblemHasItsText) {
  // The messages are compared in full, so a change of wording has to be made here too. An unknown
  // macro is quoted in lower case, "@Reboot" as "@reboot", while list items keep their own
  // spelling. A range with one bad end is quoted as a whole, as with 5-40. The step 4294967296 is
  // one more than 32 bits can hold and is refused rather than wrapped to 0. A name must be
  // complete: "mo" is not taken for "mon".
  const std::pair<const char*, const char*> cases[] = {
      {"", "Schedule is empty — expected 5 fields (minute hour day-of-month month day-of-week)."},
      {" \t ", "Schedule is empty — expected 5 fields (minute hour day-of-month month day-of-week)."},
      {"@Reboot", "Unknown macro “@reboot”. Use @yearly, @monthly, @weekly, @daily or @hourly."},
      {"@", "Unknown macro “@”. Use @yearly, @monthly, @weekly, @daily or @hourly."},
      {"0 9 * *", "Expected 5 fields (minute hour day-of-month month day-of-week) but got 4."},
      {"0 9 * * 1 2025", "Expected 5 fields (minute hour day-of-month month day-of-week) but got 6."},
      {"0 0 1,,2 * *", "day-of-month: Empty list item in “1,,2”."},
      {"0 0 1, * *", "day-of-month: Empty list item in “1,”."},
      {"*/0 * * * *", "minute: Invalid step in “*/0” — expected a positive number after “/”."},
      {"*/ * * * *", "minute: Invalid step in “*/” — expected a positive number after “/”."},
      {"*/+ * * * *", "minute: Invalid step in “*/+” — expected a positive number after “/”."},
      {"*/-5 * * * *", "minute: Invalid step in “*/-5” — expected a positive number after “/”."},
      {"*/4294967296 * * * *", "minute: Invalid step in “*/4294967296” — expected a positive number after “/”."},
      {"0 0 5-40 * *", "day-of-month: Invalid range “5-40” (allowed 1-31)."},
      {"0 0 * * mon-", "day-of-week: Invalid range “mon-” (allowed 0-7)."},
      {"0 9 * * 5-2", "day-of-week: Wrap-around range “5-2” is not supported (start must be ≤ end)."},
      {"0 0 32 * *", "day-of-month: Invalid value “32” (allowed 1-31)."},
      {"0 22 L * *", "day-of-month: Invalid value “L” (allowed 1-31)."},
      {"0 24 * * *", "hour: Invalid value “24” (allowed 0-23)."},
      {"0 0 * 0 *", "month: Invalid value “0” (allowed 1-12)."},
      {"0 0 * * 8", "day-of-week: Invalid value “8” (allowed 0-7)."},
      {"0 0 * * mo", "day-of-week: Invalid value “mo” (allowed 0-7)."},
      {"0 0 * jan/x *", "month: Invalid step in “jan/x” — expected a positive number after “/”."},
      // Only the first problem, in field order, is reported.
      {"60 24 0 13 8", "minute: Invalid value “60” (allowed 0-59)."},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << "text: " << text;
}

TEST(CronParseTest, FieldGuardsForDirectCalls) {
  // Cron::parse splits its text at white space, so a blank field can reach parse_cron_field only
  // by a direct call like this one.
  auto empty = parse_cron_field("  ", 0, 59, nullptr, "minute");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "minute: empty field");

  // Nothing can be selected from an inverted range.
  auto none = parse_cron_field("*", 5, 3, nullptr, "odd");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "odd: Field “*” matches no values.");

  // Items, steps and bases are trimmed (a whole cron text never holds such spaces).
  auto field = parse_cron_field(" 3 , 1,2-3 ", 0, 59, nullptr, "minute");
  ASSERT_TRUE(field.ok());
  EXPECT_EQ(field->values, (Values{1, 2, 3}));
  EXPECT_TRUE(field->restricted);
  auto stepped = parse_cron_field("* / 30", 0, 59, nullptr, "minute");
  ASSERT_TRUE(stepped.ok());
  EXPECT_EQ(stepped->values, (Values{0, 30}));
}

TEST(CronParseTest, NumberOrNameReadsNumbersAndNamesWithinTheRange) {
  struct Case {
    const char* text;
    uint32_t min;
    uint32_t max;
    const CronNameTable* names;
    std::optional<uint32_t> expected;
  };
  // With no name table only numbers are accepted, so "mon" gives nothing in the minute range. A
  // sign is allowed as long as the value fits: "-0" is 0, but "-1" is refused. The long row of
  // nines does not fit in 64 bits and must give no value instead of a wrapped one. Day 7 comes
  // back as 7, because folding it to Sunday is left to a later step; doing it here would break
  // ranges such as 5-7.
  const Case cases[] = {
      {"05", 0, 59, nullptr, 5},
      {"+5", 0, 59, nullptr, 5},
      {" 7 ", 0, 59, nullptr, 7},
      {"-0", 0, 59, nullptr, 0},
      {"-1", 0, 59, nullptr, std::nullopt},
      {"60", 0, 59, nullptr, std::nullopt},
      {"0", 1, 31, nullptr, std::nullopt},
      {"99999999999999999999", 0, 59, nullptr, std::nullopt},
      {"5x", 0, 59, nullptr, std::nullopt},
      {"", 0, 59, nullptr, std::nullopt},
      {"mon", 0, 59, nullptr, std::nullopt},
      {"MON", 0, 7, &day_names(), 1},
      {"Thurs", 0, 7, &day_names(), 4},
      {"tues", 0, 7, &day_names(), 2},
      {"7", 0, 7, &day_names(), 7},
      {"sept", 1, 12, &month_names(), 9},
      {"DECEMBER", 1, 12, &month_names(), 12},
      {"DECEMBER", 1, 7, &month_names(), std::nullopt},  // a name's value must be in range too
  };
  for (const Case& c : cases) EXPECT_EQ(number_or_name(c.text, c.min, c.max, c.names), c.expected) << c.text;
}

// --- Schedules from text ------------------------------------------------------------------------

TEST(ScheduleTest, FromCronKeepsTheTrimmedTextAndEitherACronOrTheError) {
  // Only the ends are trimmed. The run of spaces inside stays in expr, so the text is kept as it
  // was typed, yet the cron equals that of the tidy spelling.
  const Schedule good = Schedule::from_cron("  0   9 * * 1\n");
  EXPECT_EQ(good.expr, "0   9 * * 1");
  EXPECT_TRUE(good.errors.empty());
  EXPECT_EQ(good.cron, parsed("0 9 * * 1"));

  // A macro stays a macro in expr and is replaced by its five fields only in the cron.
  const Schedule macro = Schedule::from_cron(" @daily ");
  EXPECT_EQ(macro.expr, "@daily");
  EXPECT_EQ(macro.cron, parsed("0 0 * * *"));

  // from_cron returns a Schedule even for a bad text. The text stays available next to the error,
  // and the missing cron is what marks the schedule as unable to run.
  const Schedule bad = Schedule::from_cron("0 0 32 * *");
  EXPECT_EQ(bad.expr, "0 0 32 * *");
  EXPECT_EQ(bad.errors, std::vector<std::string>{"day-of-month: Invalid value “32” (allowed 1-31)."});
  EXPECT_FALSE(bad.cron.has_value());
}

TEST(ScheduleTest, DescribeWorkedExamples) {
  // The parts come in the order month, days, times. Three or more values in a row are joined by a
  // dash and other lists by slashes: 5-7 is stored as 0, 5, 6, which has a gap, hence
  // "Sun/Fri/Sat". "0,30 9-17" makes 2 x 9 = 18 times, of which eight are shown before the
  // ellipsis. Without a cron, the text is "Invalid schedule: " and the error.
  const std::pair<const char*, const char*> cases[] = {
      {"0 9 * * 1-5", "Every month, Mon–Fri, 09:00"},
      {"0 9 * * MON-FRI", "Every month, Mon–Fri, 09:00"},
      {"*/15 * * * *", "Every month, Every day, every hour at :00/:15/:30/:45"},
      {"5/15 * * * *", "Every month, Every day, every hour at :05/:20/:35/:50"},
      {"* * * * *", "Every month, Every day, every minute"},
      {"* 9-17 * * *", "Every month, Every day, every minute of hour 09/10/11/12/13/14/15/16/17"},
      {"0,30 9-17 1 1 *", "Jan, Day 1, 09:00, 09:30, 10:00, 10:30, 11:00, 11:30, 12:00, 12:30, …"},
      {"0 12 1,15 * 0", "Every month, Days 1/15 or Sun, 12:00"},
      {"0 8,12,18 * * 1,3", "Every month, Mon/Wed, 08:00, 12:00, 18:00"},
      {"0 0 * 6-8 5-7", "Jun–Aug, Sun/Fri/Sat, 00:00"},
      {"0 0 1-31 * *", "Every month, day, 00:00"},
      {"@daily", "Every month, Every day, 00:00"},
      {"0 22 L * *", "Invalid schedule: day-of-month: Invalid value “L” (allowed 1-31)."},
      {"0 9 * * 5-2", "Invalid schedule: day-of-week: Wrap-around range “5-2” is not supported (start must be ≤ end)."},
      {"*/0 * * * *", "Invalid schedule: minute: Invalid step in “*/0” — expected a positive number after “/”."},
      {"0 0 1,,2 * *", "Invalid schedule: day-of-month: Empty list item in “1,,2”."},
  };
  for (const auto& [text, description] : cases) EXPECT_EQ(Schedule::from_cron(text).describe(), description) << text;
}

TEST(ScheduleTest, DescribeOtherShapes) {
  // A restricted day field that still selects all its values reads as plain "day", unlike the
  // "Every day" of two stars. That is why 1-31 with 0-6 gives "day or day", and why 1-7, stored as
  // 0 to 6, adds "or day". Months have no such flag, so 1-12 reads the same as a star.
  const std::pair<const char*, const char*> cases[] = {
      // Eight times are listed in full; the ninth brings the ellipsis.
      {"0,15,30,45 9,10 * * *", "Every month, Every day, 09:00, 09:15, 09:30, 09:45, 10:00, 10:15, 10:30, 10:45"},
      {"0,20,40 9,10,11 * * *", "Every month, Every day, 09:00, 09:20, 09:40, 10:00, 10:20, 10:40, 11:00, 11:20, …"},
      {"5 * * * *", "Every month, Every day, every hour at :05"},
      {"* 7 * * *", "Every month, Every day, every minute of hour 07"},
      {"0 0 * 1,2 *", "Jan/Feb, Every day, 00:00"},
      {"0 0 * 1-12 *", "Every month, Every day, 00:00"},
      {"0 0 1-31 * 0-6", "Every month, day or day, 00:00"},
      {"0 0 2-4 * 1-7", "Every month, Days 2–4 or day, 00:00"},
      {"0 0 13 * 5", "Every month, Day 13 or Fri, 00:00"},
      {"0 0 * * 6", "Every month, Sat, 00:00"},
      {"59 23 31 12 *", "Dec, Day 31, 23:59"},
  };
  for (const auto& [text, description] : cases) EXPECT_EQ(Schedule::from_cron(text).describe(), description) << text;

  // A default Schedule has neither a cron nor an error, which sets it apart from an invalid one.
  EXPECT_EQ(Schedule{}.describe(), "no schedule");
  // A parsed cron is described even when the schedule also carries errors.
  Schedule with_errors = Schedule::from_cron("0 9 * * *");
  // The mapping form produces this state: {hour: 9} gives a usable cron together with the error
  // about the missing minute.
  with_errors.errors.push_back("something else");
  EXPECT_EQ(with_errors.describe(), "Every month, Every day, 09:00");
}

TEST(ScheduleTest, ListTextAndLabels) {
  // An empty list and a list that covers the whole range both give no text, so the caller has to
  // supply its own wording for them.
  EXPECT_EQ(list_text({}, CronNames::Numbers, 1, 31), std::nullopt);
  EXPECT_EQ(list_text({0, 1, 2, 3, 4, 5, 6}, CronNames::Days, 0, 6), std::nullopt);
  // The input is sorted and freed of repeats first: 3, 1, 2, 2 becomes 1, 2, 3, which is long
  // enough for a dash. Two neighbours keep the slash.
  EXPECT_EQ(list_text({3, 1, 2, 2}, CronNames::Numbers, 1, 31), "1–3");
  EXPECT_EQ(list_text({1, 2}, CronNames::Numbers, 1, 31), "1/2");
  // One gap puts slashes through the whole list; no mixed form such as a range followed by a
  // single value is built.
  EXPECT_EQ(list_text({1, 2, 4}, CronNames::Numbers, 1, 31), "1/2/4");
  EXPECT_EQ(list_text({12, 10, 11}, CronNames::Months, 1, 12), "Oct–Dec");

  EXPECT_EQ(CronNames::label(CronNames::Numbers, 7), "7");
  EXPECT_EQ(CronNames::label(CronNames::Months, 1), "Jan");
  EXPECT_EQ(CronNames::label(CronNames::Months, 11), "Nov");
  // A value outside the table gives the last name: months 0 and 99 both read "Dec". The same rule
  // makes day 7 read "Sat" and not "Sun", so 7 must already have been folded to 0 before a label
  // is asked for.
  EXPECT_EQ(CronNames::label(CronNames::Months, 0), "Dec");
  EXPECT_EQ(CronNames::label(CronNames::Months, 99), "Dec");
  EXPECT_EQ(CronNames::label(CronNames::Days, 0), "Sun");
  EXPECT_EQ(CronNames::label(CronNames::Days, 5), "Fri");
  EXPECT_EQ(CronNames::label(CronNames::Days, 7), "Sat");
}

// --- Matching -----------------------------------------------------------------------------------

LocalDateTime at(unsigned month, unsigned day, unsigned weekday, unsigned hour, unsigned minute) {
  // The weekday is taken as given and not worked out from the date. That lets a test pair 13 June
  // with a Thursday, or use 29 February in 2025, because matching looks at the single fields and
  // does not check that they form a real date.
  LocalDateTime when;
  when.year = 2025;
  when.month = month;
  when.day = day;
  when.weekday = weekday;
  when.hour = hour;
  when.minute = minute;
  return when;
}

// Month, hour and minute must match in each case; the restricted flags decide how the two day
// fields combine. "0 0 13 * 5" fires on Friday 20 June by its weekday and on Tuesday 13 May by its
// day. Joining the fields with "or" would be wrong when one is a star, since the star holds every
// day and would let each date through. It also explains why "1-31" with Monday fires on a
// Saturday.
TEST(ScheduleTest, MatchesTimeAndEitherDayFieldByRestriction) {
  struct Case {
    const char* text;
    LocalDateTime when;
    bool expected;
  };
  // 2025-06-13 is a Friday (5); 2025-06-15 a Sunday (0); 2025-06-01 a Sunday; 2025-06-02 a Monday.
  const Case cases[] = {
      {"0 9 * * 1-5", at(6, 13, 5, 9, 0), true},
      {"0 9 * * 1-5", at(6, 15, 0, 9, 0), false},
      {"0 9 * * 1-5", at(6, 13, 5, 9, 1), false},
      {"0 9 * * 1-5", at(6, 13, 5, 10, 0), false},
      {"0 9 * 1-5 *", at(6, 13, 5, 9, 0), false},
      // Both day fields restricted: either may match.
      {"0 12 1,15 * 0", at(6, 1, 0, 12, 0), true},
      {"0 12 1,15 * 0", at(6, 15, 0, 12, 0), true},
      {"0 12 1,15 * 0", at(6, 8, 0, 12, 0), true},
      {"0 12 1,15 * 0", at(6, 2, 1, 12, 0), false},
      {"0 0 13 * 5", at(6, 13, 5, 0, 0), true},
      {"0 0 13 * 5", at(6, 20, 5, 0, 0), true},
      {"0 0 13 * 5", at(5, 13, 2, 0, 0), true},
      {"0 0 13 * 5", at(6, 14, 6, 0, 0), false},
      {"0 0 1-31 * 1", at(6, 14, 6, 0, 0), true},
      // Only one restricted: it alone decides.
      {"0 0 13 * *", at(6, 13, 5, 0, 0), true},
      {"0 0 13 * *", at(6, 20, 5, 0, 0), false},
      {"0 0 * * 5", at(6, 20, 5, 0, 0), true},
      {"0 0 * * 5", at(6, 13, 4, 0, 0), false},
      {"0 0 * * 7", at(6, 15, 0, 0, 0), true},
      {"0 0 ? * ?", at(2, 29, 3, 0, 0), true},
      {"@hourly", at(12, 31, 3, 23, 0), true},
      {"@hourly", at(12, 31, 3, 23, 30), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Schedule::from_cron(c.text).matches(c.when), c.expected)
        << c.text << " at " << c.when.month << "/" << c.when.day << " wd" << c.when.weekday << " " << c.when.hour << ":"
        << c.when.minute;
  }
}

TEST(ScheduleTest, AScheduleWithoutACronNeverMatches) {
  EXPECT_FALSE(Schedule{}.matches(at(1, 1, 3, 0, 0)));
  // Hour 22 and minute 0 agree with the readable fields of the text, yet a single bad field leaves
  // no cron, and so nothing can match.
  EXPECT_FALSE(Schedule::from_cron("0 22 L * *").matches(at(1, 1, 3, 22, 0)));
}

TEST(LocalDateTimeTest, FromTimeUsesTheLocalTimeZone) {
  // tzset has to follow each change of TZ, because the reentrant local time functions are not
  // required to read the variable again by themselves.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2025-06-13T08:59:30Z, a Friday.
  const std::time_t when = 1749805170;
  LocalDateTime utc = LocalDateTime::from_time(when);
  EXPECT_EQ(utc.year, 2025);
  EXPECT_EQ(utc.month, 6u);
  EXPECT_EQ(utc.day, 13u);
  EXPECT_EQ(utc.hour, 8u);
  EXPECT_EQ(utc.minute, 59u);
  EXPECT_EQ(utc.weekday, 5u);

  // In a POSIX TZ string the number is what must be added to local time to reach UTC, so a minus
  // sign means east. 08:59 plus 16 hours is 24:59, that is 00:59 on Saturday the 14th, which shows
  // that the day and weekday move along with the hour.
  setenv("TZ", "XYZ-16", 1);  // sixteen hours east of UTC: the next day
  tzset();
  LocalDateTime east = LocalDateTime::from_time(when);
  EXPECT_EQ(east.day, 14u);
  EXPECT_EQ(east.hour, 0u);
  EXPECT_EQ(east.minute, 59u);
  EXPECT_EQ(east.weekday, 6u);
  // TZ ends up unset, whatever it held before, so that later tests in the same process do not run
  // sixteen hours ahead.
  unsetenv("TZ");
  tzset();
}

// --- Reading the schedule value -----------------------------------------------------------------

TEST(ScheduleReadTest, TextsAreCronTextsAndNullIsNoSchedule) {
  // Quoting decides the kind of a value: 'null' in quotes is the text "null", a cron text that
  // happens to be invalid, whereas plain null means no schedule. "!!str 5" is a text too, although
  // a plain 5 is refused as a number.
  const std::pair<const char*, const char*> texts[] = {
      {"0 9 * * 1", "0 9 * * 1"}, {"'0 9 * * 1'", "0 9 * * 1"},     {"\"@daily\"", "@daily"}, {"'null'", "null"},
      {"!!str 5", "5"},           {"'  0 9 * * 1  '", "0 9 * * 1"},
  };
  for (const auto& [yaml_text, expr] : texts) {
    auto schedule = schedule_from_yaml(yaml_text);
    ASSERT_TRUE(schedule.ok()) << yaml_text << ": " << schedule.error();
    EXPECT_EQ(*schedule, Schedule::from_cron(expr)) << yaml_text;
  }
  // A bad cron text is still a schedule.
  auto bad = schedule_from_yaml("'0 0 32 * *'");
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad->errors.size(), 1u);

  // An empty document and an empty string tagged !!null count as null as well. The result is a
  // successful read of a default Schedule, not an error.
  for (const char* null_text : {"~", "null", "", "!!null ''"}) {
    auto schedule = schedule_from_yaml(null_text);
    ASSERT_TRUE(schedule.ok()) << null_text;
    EXPECT_EQ(*schedule, Schedule{}) << null_text;
    EXPECT_EQ(schedule->describe(), "no schedule");
  }
}

TEST(ScheduleReadTest, OtherKindsFailNamingTheValue) {
  const std::string prefix = "schedule must be a cron string (e.g. \"0 9 * * 1\") — got: ";
  // These reads fail outright, unlike a bad cron text, which gives a Schedule holding an error. A
  // custom tag is refused even around a valid cron text, and the message shows the tag with its
  // content. A plain mapping is not in the table because it is an accepted form.
  const std::pair<const char*, const char*> cases[] = {
      {"true", "Bool(true)"},
      {"false", "Bool(false)"},
      {"5", "Number(5)"},
      {"1.5", "Number(1.5)"},
      {"[0, 9]", "Sequence [Number(0), Number(9)]"},
      {"['a\"b', null]", "Sequence [String(\"a\\\"b\"), Null]"},
      {"!cron '0 9 * * 1'", "Tagged(!cron, String(\"0 9 * * 1\"))"},
      {"!cron {minute: 0}", "Tagged(!cron, Mapping {String(\"minute\"): Number(0)})"},
  };
  for (const auto& [yaml_text, shown] : cases) {
    auto schedule = schedule_from_yaml(yaml_text);
    ASSERT_FALSE(schedule.ok()) << yaml_text;
    EXPECT_EQ(schedule.error(), prefix + shown) << yaml_text;
  }
}

TEST(ScheduleReadTest, JsonFollowsTheSameRules) {
  const std::string prefix = "schedule must be a cron string (e.g. \"0 9 * * 1\") — got: ";
  auto text = Schedule::from_json(util::Json("0 9 * * 1"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, Schedule::from_cron("0 9 * * 1"));

  auto null = Schedule::from_json(util::Json(nullptr));
  ASSERT_TRUE(null.ok());
  EXPECT_EQ(*null, Schedule{});

  // A JSON object takes the mapping route: the names turn into numbers, the parts are put in cron
  // order, and the absent day of month and month become "*".
  auto object = Schedule::from_json(util::Json::parse(R"({"minute": 0, "hour": [9, 17], "weekday": "mon, fri"})"));
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object->expr, "0 9,17 * * 1,5");
  EXPECT_TRUE(object->errors.empty());

  const std::pair<util::Json, const char*> bad[] = {
      {util::Json(true), "Bool(true)"},
      {util::Json(5), "Number(5)"},
      {util::Json(2.5), "Number(2.5)"},
      {util::Json::parse(R"(["0 9 * * 1"])"), "Sequence [String(\"0 9 * * 1\")]"},
  };
  for (const auto& [value, shown] : bad) {
    auto schedule = Schedule::from_json(value);
    ASSERT_FALSE(schedule.ok()) << value.dump();
    EXPECT_EQ(schedule.error(), prefix + shown);
  }
}

// --- The mapping form ---------------------------------------------------------------------------

TEST(ScheduleMappingTest, BuildsTheCronTextAndCollectsErrors) {
  // Leaving out the minute is reported because the field would otherwise become "*": {hour: 9}
  // means "* 9 * * *", which runs sixty times between 9:00 and 9:59.
  const std::string minute_required =
      "schedule.minute is required — with no minutes it would run every minute within the hour";
  struct Case {
    const char* mapping;
    const char* expr;
    bool has_cron;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"{minute: 0, hour: [9, 17], weekday: 'mon, fri'}", "0 9,17 * * 1,5", true, {}},
      {"{minute: 30, hour: 6, weekday: [Sat, [sun, 7]], month: [JAN, 2], other: ignored}",
       "30 6 * 1,2 6,0,7",
       true,
       {}},
      {"{hour: 9}", "* 9 * * *", true, {minute_required}},
      {"{}", "* * * * *", true, {minute_required}},
      {"{minute: null, hour: ''}", "* * * * *", true, {minute_required}},
      {"{minute: 0, weekday: funday}",
       "0 * * * funday",
       false,
       {"day-of-week: Invalid value “funday” (allowed 0-7).",
        "schedule.weekday: \"funday\" is not a valid sun..sat or 0-7 value"}},
      {"{minute: '*/5'}", "*/5 * * * *", true, {"schedule.minute: \"*/5\" is not a valid 0-59 value"}},
      {"{minute: 0, hour: 24}",
       "0 24 * * *",
       false,
       {"hour: Invalid value “24” (allowed 0-23).", "schedule.hour: \"24\" is not a valid 0-23 value"}},
      {"{minute: 0, month: 13}",
       "0 * * 13 *",
       false,
       {"month: Invalid value “13” (allowed 1-12).", "schedule.month: \"13\" is not a valid 1-12 value"}},
      {"{minute: true}",
       "true * * * *",
       false,
       {"minute: Invalid value “true” (allowed 0-59).", "schedule.minute: \"true\" is not a valid 0-59 value"}},
      // A mapping under the key gives no tokens, so the field is "*".
      {"{minute: {a: 1}}", "* * * * *", true, {minute_required}},
  };
  for (const Case& c : cases) {
    // legacy_block returns a Schedule and not a Result, so problems can be seen only in its errors
    // and in a missing cron.
    const Schedule schedule = legacy_block(yaml_value(c.mapping));
    EXPECT_EQ(schedule.expr, c.expr) << c.mapping;
    EXPECT_EQ(schedule.cron.has_value(), c.has_cron) << c.mapping;
    EXPECT_EQ(schedule.errors, c.errors) << c.mapping;
  }
}

TEST(ScheduleMappingTest, ReadFromYamlAndDescribedFromItsCronText) {
  auto schedule = schedule_from_yaml("minute: '*/5'\n");
  ASSERT_TRUE(schedule.ok());
  EXPECT_EQ(schedule->describe(),
            "Every month, Every day, every hour at :00/:05/:10/:15/:20/:25/:30/:35/:40/:45/:50/:55");

  auto weekly = schedule_from_yaml("minute: 15\nhour: 8\nweekday: mon\n");
  ASSERT_TRUE(weekly.ok());
  EXPECT_EQ(weekly->expr, "15 8 * * 1");
  EXPECT_EQ(*weekly, Schedule::from_cron("15 8 * * 1"));
}

TEST(ScheduleMappingTest, LegacyFieldAppendsToTheSharedList) {
  std::vector<std::string> errors = {"earlier"};
  // The bad token is reported but stays in the returned text, so the cron parser gets to see it
  // too.
  EXPECT_EQ(legacy_field(yaml_value("{hour: [1, x, 2]}"), "hour", 0, 23, nullptr, "0-23", errors), "1,x,2");
  EXPECT_EQ(errors, (std::vector<std::string>{"earlier", "schedule.hour: \"x\" is not a valid 0-23 value"}));
  // Numbers are written back in plain form, without the leading zero or the plus sign.
  EXPECT_EQ(legacy_field(yaml_value("{hour: '05, +6'}"), "hour", 0, 23, nullptr, "0-23", errors), "5,6");
  // A key that is not there gives "*" and adds no error, which the count of two below confirms.
  EXPECT_EQ(legacy_field(yaml_value("{minute: 1}"), "hour", 0, 23, nullptr, "0-23", errors), "*");
  EXPECT_EQ(errors.size(), 2u);
}

TEST(ScheduleMappingTest, ValueTokens) {
  struct Case {
    const char* yaml_text;
    std::vector<std::string> tokens;
  };
  // Texts are split at commas, trimmed, and freed of empty pieces; nested sequences are flattened
  // in reading order. Numbers are turned into text from their value, so 0x10 becomes "16". Null,
  // mappings and tagged values give no token and no error, so a caller cannot tell them from an
  // empty text.
  const std::vector<Case> cases = {
      {"' mon , , fri ,'", {"mon", "fri"}},
      {"[1, [2, '3,4'], [[5]]]", {"1", "2", "3", "4", "5"}},
      {"true", {"true"}},
      {"7", {"7"}},
      {"7.5", {"7.5"}},
      {"0x10", {"16"}},
      {"null", {}},
      {"{a: 1}", {}},
      {"!tag 5", {}},
      {"''", {}},
  };
  for (const Case& c : cases) {
    // The list starts with an entry of its own to show that value_tokens::one appends and does not
    // clear what it is given.
    std::vector<std::string> tokens = {"kept"};
    value_tokens::one(yaml_value(c.yaml_text), tokens);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(tokens, expected) << c.yaml_text;
  }
}

}  // namespace
}  // namespace model

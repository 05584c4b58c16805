/*
 * Turns cron text, an @ macro or a mapping of fields into a Schedule that can say whether a local
 * time matches and describe itself in words. A mapping is first rewritten as cron text, so both
 * forms go through Schedule::from_cron, Cron::parse and parse_cron_field. The resulting value
 * lists are sorted and free of duplicates, which matching relies on for its binary search. A bad
 * expression still gives a Schedule, one without a cron but with messages in `errors`; a
 * util::Error is kept for values of the wrong kind or YAML that cannot be resolved.
 */
#include "model/schedule.h"

#include <algorithm>
#include <array>

#include "util/json.h"
#include "util/number.h"
#include "util/text.h"
#include "yaml/emit.h"
#include "yaml/resolve.h"

namespace model {
namespace {

// Opening and closing typographic quotes of the parser's messages.
constexpr std::string_view kOpen = "\xE2\x80\x9C";      // “
constexpr std::string_view kClose = "\xE2\x80\x9D";     // ”
constexpr std::string_view kEnDash = "\xE2\x80\x93";    // –
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

std::string curly(std::string_view text) {
  std::string out(kOpen);
  out += text;
  out += kClose;
  return out;
}

// One row of the table in Cron::parse. Both ends of the range are inclusive, and `names` is null
// for fields that take numbers only.
struct FieldSpec {
  std::string_view name;
  uint32_t min;
  uint32_t max;
  const CronNameTable* names;
};

struct Macro {
  std::string_view name;
  std::string_view cron;
};

// Names are lower case and lack the "@", since Cron::parse strips and lowers the text before
// comparing. Each cron text must be plain fields, because it is handed back to Cron::parse.
constexpr std::array<Macro, 7> kMacros = {{
    {"yearly", "0 0 1 1 *"},
    {"annually", "0 0 1 1 *"},
    {"monthly", "0 0 1 * *"},
    {"weekly", "0 0 * * 0"},
    {"daily", "0 0 * * *"},
    {"midnight", "0 0 * * *"},
    {"hourly", "0 * * * *"},
}};

void sort_unique(std::vector<uint32_t>& values) {
  // Sorting first is needed because std::unique drops only adjacent repeats.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

bool contains(const std::vector<uint32_t>& sorted, uint32_t value) {
  // Binary search gives wrong answers on an unsorted list, so each list passed here must have been
  // through sort_unique.
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// A step: an optional "+" followed by ASCII digits, from 1 to 4294967295.
std::optional<uint32_t> parse_step(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the value before a multiplication never exceeds 4294967295 and
    // the 64-bit sum cannot overflow, however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  // A step of zero would keep the loop in parse_cron_field from ever advancing.
  if (value == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string two_digits(uint32_t value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string times_text(const std::vector<uint32_t>& minutes, const std::vector<uint32_t>& hours) {
  // The size alone proves that the list is full, because its values are unique and lie within
  // 0-59; the same holds for 24 hours.
  const bool every_minute = minutes.size() == 60;
  const bool every_hour = hours.size() == 24;
  std::vector<std::string> pieces;
  if (every_minute && every_hour) return "every minute";
  if (every_minute) {
    for (uint32_t h : hours) pieces.push_back(two_digits(h));
    return "every minute of hour " + util::join(pieces, "/");
  }
  if (every_hour) {
    for (uint32_t m : minutes) pieces.push_back(":" + two_digits(m));
    return "every hour at " + util::join(pieces, "/");
  }
  constexpr size_t kMaxTimes = 8;
  for (uint32_t h : hours) {
    for (uint32_t m : minutes) {
      // This leaves only the inner loop; later hours are still visited but add nothing. Minutes 0
      // and 30 with hours 9 and 17 give "09:00, 09:30, 17:00, 17:30".
      if (pieces.size() == kMaxTimes) break;
      pieces.push_back(two_digits(h) + ":" + two_digits(m));
    }
  }
  std::string text = util::join(pieces, ", ");
  // The product is the number of times before the cut, so exactly 8 are shown without an ellipsis
  // and 9 or more get one.
  if (hours.size() * minutes.size() > kMaxTimes) {
    text += ", ";
    text += kEllipsis;
  }
  return text;
}

std::string days_text(const Cron& cron) {
  if (!cron.dom_restricted && !cron.dow_restricted) return "Every day";
  std::string dom = "day";
  // A field can be restricted and still hold every day, as with "1-31"; list_text then gives
  // nothing and the plain word "day" stays.
  if (auto list = list_text(cron.day_of_month, CronNames::Numbers, 1, 31))
    dom = (cron.day_of_month.size() == 1 ? "Day " : "Days ") + *list;
  std::string dow = list_text(cron.day_of_week, CronNames::Days, 0, 6).value_or("day");
  // "or" mirrors Schedule::matches, where either day field is enough when both are restricted.
  if (cron.dom_restricted && cron.dow_restricted) return dom + " or " + dow;
  return cron.dom_restricted ? dom : dow;
}

// The offending value of a wrong-kind schedule, naming its kind: Bool(true), Number(5),
// String("x"), Sequence [..], Mapping {..}, Tagged(!tag, ..), Null.
std::string debug_text(const yaml::Value& value) {
  using Kind = yaml::Value::Kind;
  switch (value.kind()) {
    case Kind::kNull:
      return "Null";
    case Kind::kBool:
      return value.as_bool() ? "Bool(true)" : "Bool(false)";
    case Kind::kInt:
    case Kind::kUInt:
    case Kind::kFloat:
      return "Number(" + yaml::scalar_text(value) + ")";
    case Kind::kString:
      // Passing the text through the JSON writer adds the quotes and escapes quotes and control
      // characters in it, so the message stays readable.
      return "String(" + util::to_compact(util::Json(value.as_string())) + ")";
    case Kind::kSequence: {
      std::vector<std::string> items;
      for (const yaml::Value& item : value.as_sequence()) items.push_back(debug_text(item));
      return "Sequence [" + util::join(items, ", ") + "]";
    }
    case Kind::kMapping: {
      std::vector<std::string> entries;
      // Keys are values too and go through the same recursion, so a key that is not a string is
      // shown with its kind.
      for (const auto& [k, v] : value.as_mapping()) entries.push_back(debug_text(k) + ": " + debug_text(v));
      return "Mapping {" + util::join(entries, ", ") + "}";
    }
    case Kind::kTagged: {
      const yaml::Tagged& tagged = value.as_tagged();
      return "Tagged(" + tagged.tag + ", " + debug_text(*tagged.value) + ")";
    }
  }
  return "Null";
}

// The schedule readers' rule for a value that is already resolved.
util::Result<Schedule> schedule_from_value(const yaml::Value& value) {
  // Null means that no schedule is set: the result has neither a cron nor an error, which
  // describe() reports as "no schedule".
  if (value.is_null()) return Schedule{};
  if (value.is_string()) return Schedule::from_cron(value.as_string());
  if (value.is_mapping()) return legacy_block(value);
  return util::Error{"schedule must be a cron string (e.g. \"0 9 * * 1\") \xE2\x80\x94 got: " + debug_text(value)};
}

}  // namespace

// --- Local time ---------------------------------------------------------------------------------

LocalDateTime LocalDateTime::from_time(std::time_t when) {
  std::tm tm{};
  LocalDateTime out;
  // localtime_r fills the caller's own buffer, unlike localtime with its shared one. If the
  // conversion fails, the default-constructed value is returned and no error is raised.
  if (localtime_r(&when, &tm) == nullptr) return out;
  // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and January as 1.
  // Its weekday already starts with Sunday as 0, the numbering used by the cron lists.
  out.year = tm.tm_year + 1900;
  out.month = static_cast<unsigned>(tm.tm_mon + 1);
  out.day = static_cast<unsigned>(tm.tm_mday);
  out.hour = static_cast<unsigned>(tm.tm_hour);
  out.minute = static_cast<unsigned>(tm.tm_min);
  out.weekday = static_cast<unsigned>(tm.tm_wday);
  return out;
}

// --- Names and labels ---------------------------------------------------------------------------

const CronNameTable& month_names() {
  // Built once and kept until the program ends, so field specs can hold its address. Keys must be
  // lower case, because number_or_name lowers its input before comparing.
  static const CronNameTable table = {
      {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
      {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
      {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
      {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
  };
  return table;
}

const CronNameTable& day_names() {
  // Sunday maps to 0 here; 7 is accepted only as a number and is folded to 0 in Cron::parse.
  static const CronNameTable table = {
      {"sun", 0},      {"sunday", 0}, {"mon", 1},       {"monday", 1}, {"tue", 2},      {"tues", 2},
      {"tuesday", 2},  {"wed", 3},    {"wednesday", 3}, {"thu", 4},    {"thur", 4},     {"thurs", 4},
      {"thursday", 4}, {"fri", 5},    {"friday", 5},    {"sat", 6},    {"saturday", 6},
  };
  return table;
}

std::string CronNames::label(CronNames names, uint32_t value) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  switch (names) {
    case Numbers:
      return std::to_string(value);
    case Months:
      // Months start at 1, hence the offset. A value outside the range takes the last label
      // instead of reading past the array.
      return std::string(value >= 1 && value <= 12 ? kMonths[value - 1] : kMonths[11]);
    case Days:
      return std::string(value <= 6 ? kDays[value] : kDays[6]);
  }
  return std::to_string(value);
}

std::optional<std::string> list_text(const std::vector<uint32_t>& values, CronNames names, uint32_t min, uint32_t max) {
  // Works on a copy, so the caller's list keeps its order. With day names, {1,2,3,4,5} becomes
  // "Mon–Fri" and {1,3} becomes "Mon/Wed".
  std::vector<uint32_t> sorted = values;
  sort_unique(sorted);
  // An empty or full list gives nothing, which lets each caller choose its own wording, such as
  // "Every month". The size test assumes that all values lie within min..max.
  if (sorted.empty() || sorted.size() == static_cast<size_t>(max) - min + 1) return std::nullopt;
  // In a sorted list without repeats, last minus first equals size minus one only when there are
  // no gaps. Two neighbours stay a list: {1,2} reads "Mon/Tue".
  if (sorted.size() >= 3 && sorted.back() - sorted.front() == sorted.size() - 1) {
    return CronNames::label(names, sorted.front()) + std::string(kEnDash) + CronNames::label(names, sorted.back());
  }
  std::vector<std::string> labels;
  for (uint32_t v : sorted) labels.push_back(CronNames::label(names, v));
  return util::join(labels, "/");
}

// --- Parsing ------------------------------------------------------------------------------------

std::optional<uint32_t> number_or_name(std::string_view text, uint32_t min, uint32_t max, const CronNameTable* names) {
  const std::string lowered = util::to_lower(util::trim(text));
  std::optional<long long> value;
  if (names != nullptr) {
    for (const auto& [name, number] : *names) {
      if (name == lowered) {
        value = number;
        break;
      }
    }
  }
  // Names are tried first, and a number is parsed only when no name matched.
  if (!value) value = util::parse_i64(lowered).value;
  // The range is tested in the wide signed type before narrowing; otherwise a negative number
  // would wrap to a large unsigned one.
  if (!value || *value < static_cast<long long>(min) || *value > static_cast<long long>(max)) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

util::Result<CronField> parse_cron_field(std::string_view text, uint32_t min, uint32_t max, const CronNameTable* names,
                                         std::string_view field) {
  const std::string f(field);
  const std::string_view whole = util::trim(text);
  if (whole.empty()) return util::Error{f + ": empty field"};
  const std::string allowed = " (allowed " + std::to_string(min) + "-" + std::to_string(max) + ").";

  CronField out;
  // Decided by the text, not by the values: "1-31" counts as restricted although it covers each
  // day. Schedule::matches uses this to combine the two day fields.
  out.restricted = whole != "*" && whole != "?";
  size_t item_start = 0;
  // With <=, a trailing comma yields one more, empty item, so "1," is rejected instead of being
  // read as "1".
  while (item_start <= whole.size()) {
    size_t comma = whole.find(',', item_start);
    if (comma == std::string_view::npos) comma = whole.size();
    const std::string_view item = util::trim(whole.substr(item_start, comma - item_start));
    item_start = comma + 1;
    if (item.empty()) return util::Error{f + ": Empty list item in " + curly(whole) + "."};

    std::string_view base = item;
    uint32_t step = 1;
    if (size_t slash = item.find('/'); slash != std::string_view::npos) {
      auto parsed = parse_step(util::trim(item.substr(slash + 1)));
      if (!parsed) {
        return util::Error{f + ": Invalid step in " + curly(item) + " \xE2\x80\x94 expected a positive number after " +
                           curly("/") + "."};
      }
      step = *parsed;
      base = util::trim(item.substr(0, slash));
    }

    uint32_t start = 0;
    uint32_t end = 0;
    if (base == "*" || base == "?") {
      start = min;
      end = max;
    } else if (size_t dash = base.find('-'); dash != std::string_view::npos) {
      auto first = number_or_name(base.substr(0, dash), min, max, names);
      auto last = number_or_name(base.substr(dash + 1), min, max, names);
      if (!first || !last) return util::Error{f + ": Invalid range " + curly(base) + allowed};
      // With day names, "fri-mon" is 5 to 1 and is refused, while "5-7" works because 7 is allowed
      // as Sunday.
      if (*first > *last) {
        return util::Error{f + ": Wrap-around range " + curly(base) +
                           " is not supported (start must be \xE2\x89\xA4 end)."};
      }
      start = *first;
      end = *last;
    } else {
      auto value = number_or_name(base, min, max, names);
      if (!value) return util::Error{f + ": Invalid value " + curly(base) + allowed};
      start = *value;
      // With a step above 1, a single value is a starting point that runs to the maximum: "5/20"
      // in the minute field gives 5, 25 and 45.
      end = step == 1 ? *value : max;
    }
    // The counter is 64-bit because a step may be as large as 4294967295; a 32-bit sum could wrap
    // below `end` and loop forever.
    for (uint64_t v = start; v <= end; v += step) out.values.push_back(static_cast<uint32_t>(v));
  }
  // Items may overlap or come in any order: "5,1-3,2" becomes 1, 2, 3, 5.
  sort_unique(out.values);
  if (out.values.empty()) return util::Error{f + ": Field " + curly(whole) + " matches no values."};
  return out;
}

util::Result<Cron> Cron::parse(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) {
    return util::Error{
        "Schedule is empty \xE2\x80\x94 expected 5 fields (minute hour day-of-month month day-of-week)."};
  }
  if (trimmed.front() == '@') {
    // Blanks after the "@" and letter case are ignored, so "@ Daily" is found as "daily".
    const std::string name = util::to_lower(util::trim(trimmed.substr(1)));
    for (const Macro& macro : kMacros) {
      if (macro.name == name) return parse(macro.cron);
    }
    return util::Error{"Unknown macro " + curly("@" + name) + ". Use @yearly, @monthly, @weekly, @daily or @hourly."};
  }
  // Blanks separate fields even after a comma, so "1, 2 * * * *" counts as six fields and is
  // refused.
  const std::vector<std::string_view> fields = util::split_whitespace(trimmed);
  if (fields.size() != 5) {
    return util::Error{"Expected 5 fields (minute hour day-of-month month day-of-week) but got " +
                       std::to_string(fields.size()) + "."};
  }
  // The order must match the indexes used for `parsed` below. Day-of-week goes up to 7 so that
  // Sunday may end a range.
  const FieldSpec specs[5] = {
      {"minute", 0, 59, nullptr},          {"hour", 0, 23, nullptr},
      {"day-of-month", 1, 31, nullptr},    {"month", 1, 12, &month_names()},
      {"day-of-week", 0, 7, &day_names()},
  };
  CronField parsed[5];
  for (size_t i = 0; i < 5; ++i) {
    auto field = parse_cron_field(fields[i], specs[i].min, specs[i].max, specs[i].names, specs[i].name);
    // Stops at the first bad field, so at most one field's message is reported for each parse.
    if (!field) return util::Error{field.error()};
    parsed[i] = std::move(*field);
  }
  Cron cron;
  cron.minute = std::move(parsed[0].values);
  cron.hour = std::move(parsed[1].values);
  cron.day_of_month = std::move(parsed[2].values);
  cron.month = std::move(parsed[3].values);
  cron.day_of_week = std::move(parsed[4].values);
  for (uint32_t& day : cron.day_of_week) {
    if (day == 7) day = 0;  // Sunday may be written 0 or 7
  }
  // Folding 7 to 0 can break the order or create a repeat: "5-7" turns into 5, 6, 0 and has to
  // become 0, 5, 6 for the binary search.
  sort_unique(cron.day_of_week);
  cron.dom_restricted = parsed[2].restricted;
  cron.dow_restricted = parsed[4].restricted;
  return cron;
}

// --- Schedules ----------------------------------------------------------------------------------

Schedule Schedule::from_cron(std::string_view text) {
  Schedule schedule;
  // The trimmed text is kept as written, even when it is invalid or a macro; the expansion shows
  // up only in `cron`.
  schedule.expr = std::string(util::trim(text));
  auto cron = Cron::parse(schedule.expr);
  if (cron) {
    schedule.cron = std::move(*cron);
  } else {
    schedule.errors.push_back(cron.error());
  }
  return schedule;
}

bool Schedule::matches(const LocalDateTime& when) const {
  // A schedule without a parsed cron, whether empty or invalid, never matches.
  if (!cron) return false;
  if (!contains(cron->minute, when.minute) || !contains(cron->hour, when.hour) || !contains(cron->month, when.month))
    return false;
  // With "0 0 13 * 5" both day fields are restricted, so midnight matches on the 13th of a month
  // and also on each Friday.
  const bool dom = contains(cron->day_of_month, when.day);
  const bool dow = contains(cron->day_of_week, when.weekday);
  // When both day fields are restricted either may match; when only one is, it alone decides.
  if (cron->dom_restricted) return dom || (dow && cron->dow_restricted);
  return dow || !cron->dow_restricted;
}

std::string Schedule::describe() const {
  // Only the first message is shown, and only when there is no cron; a schedule that has both is
  // described normally.
  if (!cron) return errors.empty() ? "no schedule" : "Invalid schedule: " + errors.front();
  const std::string months = list_text(cron->month, CronNames::Months, 1, 12).value_or("Every month");
  // "0 9 * * 1" reads "Every month, Mon, 09:00".
  return months + ", " + days_text(*cron) + ", " + times_text(cron->minute, cron->hour);
}

util::Result<Schedule> Schedule::from_yaml(const yaml::Node& node) {
  auto value = yaml::to_value(node);
  if (!value) return util::Error{value.error()};
  return schedule_from_value(*value);
}

util::Result<Schedule> Schedule::from_json(const util::Json& value) {
  // Converting to a YAML value first makes JSON input follow the same rules and give the same
  // messages as YAML input.
  return schedule_from_value(yaml::Value::from_json(value));
}

// --- The mapping form ---------------------------------------------------------------------------

namespace value_tokens {

void one(const yaml::Value& value, std::vector<std::string>& tokens) {
  switch (value.kind()) {
    case yaml::Value::Kind::kString: {
      const std::string& text = value.as_string();
      size_t start = 0;
      // Unlike parse_cron_field, this skips empty pieces: "1, 2,,3" gives the tokens 1, 2 and 3.
      while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string_view piece = util::trim(std::string_view(text).substr(start, comma - start));
        if (!piece.empty()) tokens.emplace_back(piece);
        start = comma + 1;
      }
      break;
    }
    case yaml::Value::Kind::kSequence:
      // Recursion flattens nested lists, and strings inside them are split at commas as well.
      for (const yaml::Value& item : value.as_sequence()) one(item, tokens);
      break;
    case yaml::Value::Kind::kBool:
    case yaml::Value::Kind::kInt:
    case yaml::Value::Kind::kUInt:
    case yaml::Value::Kind::kFloat:
      // Scalars become text so that legacy_field can check them in the same way as words the user
      // typed.
      tokens.push_back(yaml::scalar_text(value));
      break;
    default:  // null, mappings and tagged values give no tokens
      break;
  }
}

}  // namespace value_tokens

std::string legacy_field(const yaml::Value& mapping, std::string_view key, uint32_t min, uint32_t max,
                         const CronNameTable* names, std::string_view kind, std::vector<std::string>& errors) {
  const yaml::Value* value = mapping.find(key);
  if (value == nullptr) return "*";
  std::vector<std::string> tokens;
  value_tokens::one(*value, tokens);
  // A key that is present but holds nothing usable, such as null or an empty list, counts as
  // absent and leaves the field open.
  if (tokens.empty()) return "*";

  std::vector<std::string> numbers;
  bool all_valid = true;
  for (const std::string& token : tokens) {
    if (auto number = number_or_name(token, min, max, names)) {
      numbers.push_back(std::to_string(*number));
    } else {
      all_valid = false;
      // Each bad token gets its own message and the loop goes on, so one pass reports them all.
      // Tokens are single values: a range such as "1-5" is reported here.
      errors.push_back("schedule." + std::string(key) + ": \"" + token + "\" is not a valid " + std::string(kind) +
                       " value");
    }
  }
  // Valid names are turned into numbers, so "mon, wed" becomes "1,3". One bad token sends all of
  // them on as written, which leaves the decision to the cron parser.
  return util::join(all_valid ? numbers : tokens, ",");
}

Schedule legacy_block(const yaml::Value& mapping) {
  std::vector<std::string> errors;
  const std::string minute = legacy_field(mapping, "minute", 0, 59, nullptr, "0-59", errors);
  const std::string hour = legacy_field(mapping, "hour", 0, 23, nullptr, "0-23", errors);
  const std::string weekday = legacy_field(mapping, "weekday", 0, 7, &day_names(), "sun..sat or 0-7", errors);
  const std::string month = legacy_field(mapping, "month", 1, 12, &month_names(), "1-12", errors);
  // An open minute is recorded as an error but does not stop the work: the cron is still built, so
  // the schedule can hold both a cron and errors.
  if (minute == "*") {
    errors.push_back(
        "schedule.minute is required \xE2\x80\x94 with no minutes it would run every minute within the hour");
  }
  // The mapping's day of month is not read and stays "*". Minute 0, hour 9 and weekday "mon" give
  // "0 9 * * 1".
  Schedule schedule = Schedule::from_cron(minute + " " + hour + " * " + month + " " + weekday);
  // Appended after a parser message, if there is one, so that describe() shows the parser's
  // message first.
  schedule.errors.insert(schedule.errors.end(), errors.begin(), errors.end());
  return schedule;
}

}  // namespace model

// Cron schedules: a five-field cron text (minute hour day-of-month month day-of-week) in the
// host's local time, or one of the @-macros. Everything here is pure and never fails: a schedule
// that does not parse is still a schedule, carrying its error texts, and never matches.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"
#include "yaml/node.h"
#include "yaml/value.h"

namespace model {

// A local date and time as the scheduler sees it (seconds are ignored by matching).
struct LocalDateTime {
  int year = 1970;
  unsigned month = 1;    // 1-12
  unsigned day = 1;      // 1-31
  unsigned hour = 0;     // 0-23
  unsigned minute = 0;   // 0-59
  unsigned weekday = 4;  // 0 (Sunday) - 6 (Saturday)

  // The host's local time at `when`.
  static LocalDateTime from_time(std::time_t when);
};

// Which labels a value list is described with.
class CronNames {
 public:
  enum Kind { Numbers, Months, Days };
  constexpr CronNames(Kind kind) : kind_(kind) {}
  constexpr operator Kind() const { return kind_; }
  // Numbers: the decimal value; Months: Jan..Dec; Days: Sun..Sat.
  static std::string label(CronNames names, uint32_t value);

 private:
  Kind kind_;
};

// A name table of a cron field: (name, value) pairs, names in lower case.
using CronNameTable = std::vector<std::pair<std::string_view, uint32_t>>;
const CronNameTable& month_names();
const CronNameTable& day_names();

struct Cron {
  std::vector<uint32_t> minute;        // 0-59
  std::vector<uint32_t> hour;          // 0-23
  std::vector<uint32_t> day_of_month;  // 1-31
  std::vector<uint32_t> month;         // 1-12
  std::vector<uint32_t> day_of_week;   // 0-6, Sunday 0
  bool dom_restricted = false;         // the field text was not exactly "*" or "?"
  bool dow_restricted = false;

  // The first problem met, in field order, as one error text.
  static util::Result<Cron> parse(std::string_view text);

  bool operator==(const Cron&) const = default;
};

struct Schedule {
  std::string expr;                 // the text without surrounding white space
  std::vector<std::string> errors;  // empty for a good schedule
  std::optional<Cron> cron;         // present when the text parsed

  static Schedule from_cron(std::string_view text);

  bool matches(const LocalDateTime& when) const;
  // "Every month, Mon–Fri, 09:00", or "Invalid schedule: {error}", or "no schedule".
  std::string describe() const;

  // The `schedule` value of a button: a cron text, the older mapping form, or null (an empty
  // schedule); any other kind fails with "schedule must be a cron string ...".
  static util::Result<Schedule> from_yaml(const yaml::Node& node);
  static util::Result<Schedule> from_json(const util::Json& value);

  bool operator==(const Schedule&) const = default;
};

struct CronField {
  std::vector<uint32_t> values;  // sorted, distinct, never empty
  bool restricted = false;
};

// One field of a cron text; `field` names it in messages ("minute", "day-of-week", ...).
util::Result<CronField> parse_cron_field(std::string_view text, uint32_t min, uint32_t max, const CronNameTable* names,
                                         std::string_view field);

// A number or (with a table) a name, within min..max.
std::optional<uint32_t> number_or_name(std::string_view text, uint32_t min, uint32_t max, const CronNameTable* names);

// "Mon–Fri", "1/15", or none when the list is empty or covers the whole range min..max.
std::optional<std::string> list_text(const std::vector<uint32_t>& values, CronNames names, uint32_t min, uint32_t max);

// The older mapping form (minute, hour, weekday, month), as a schedule.
Schedule legacy_block(const yaml::Value& mapping);

// One key of the mapping form as a cron field text; appends its errors to `errors`.
std::string legacy_field(const yaml::Value& mapping, std::string_view key, uint32_t min, uint32_t max,
                         const CronNameTable* names, std::string_view kind, std::vector<std::string>& errors);

namespace value_tokens {
// Appends the tokens of one value of the mapping form to `tokens`.
void one(const yaml::Value& value, std::vector<std::string>& tokens);
}  // namespace value_tokens

}  // namespace model

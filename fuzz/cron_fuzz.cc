// Cron schedules on any text: as a cron text, and as a button's `schedule` value read from YAML
// (which also takes the older mapping form). A cron text either parses into sorted, distinct
// values within each field's range, or carries its error; a schedule that did not parse never
// matches. (The mapping form may parse and still carry the errors of its fields.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "model/schedule.h"
#include "yaml/node.h"

namespace {

void require_field(const std::vector<uint32_t>& values, uint32_t min, uint32_t max, std::string_view field) {
  fuzz::require(!values.empty(), "a parsed field has values", field);
  for (size_t i = 0; i < values.size(); ++i) {
    fuzz::require(values[i] >= min && values[i] <= max, "a parsed value lies within its field's range", field);
    fuzz::require(i == 0 || values[i - 1] < values[i], "a parsed field is sorted and distinct", field);
  }
}

void check(const model::Schedule& schedule) {
  const std::string description = schedule.describe();
  fuzz::require(!description.empty(), "every schedule has a description", schedule.expr);
  model::LocalDateTime when;
  when.year = 2024;
  for (unsigned minute : {0u, 30u, 59u}) {
    when.minute = minute;
    when.hour = minute % 24;
    when.day = 1 + minute % 31;
    when.month = 1 + minute % 12;
    when.weekday = minute % 7;
    const bool matched = schedule.matches(when);
    fuzz::require(schedule.cron || !matched, "a broken schedule never matches", schedule.expr);
  }
  if (!schedule.cron) return;
  const model::Cron& cron = *schedule.cron;
  require_field(cron.minute, 0, 59, "minute");
  require_field(cron.hour, 0, 23, "hour");
  require_field(cron.day_of_month, 1, 31, "day-of-month");
  require_field(cron.month, 1, 12, "month");
  require_field(cron.day_of_week, 0, 6, "day-of-week");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const model::Schedule from_text = model::Schedule::from_cron(text);
  fuzz::require(from_text.cron.has_value() == from_text.errors.empty(), "a cron text parses or carries its error",
                from_text.expr);
  check(from_text);
  if (util::Result<yaml::Node> node = yaml::parse(text, {.max_depth = 16, .max_alias_nodes = 200})) {
    if (util::Result<model::Schedule> schedule = model::Schedule::from_yaml(*node)) check(*schedule);
  }
  return 0;
}

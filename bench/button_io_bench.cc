// Reading and writing a typical button.yml (about 40 lines, 5 parameters) and the YAML parse
// that the read stands on; rendering a command; finding the next minute a schedule matches.
#include <cstdio>
#include <string>

#include "fixtures.h"
#include "model/button_def.h"
#include "timing.h"
#include "yaml/node.h"

namespace {

const std::string kButtonYml = bench::typical_button_yml("backup-photos", "Back up photos");

}  // namespace

int main() {
  constexpr int kRuns = 20000;
  auto def = model::ButtonDef::from_yaml(kButtonYml);
  if (!def) {
    std::fprintf(stderr, "read failed: %s\n", def.error().c_str());
    return 1;
  }
  size_t sink = 0;
  bench::measure("button.yml read (41 lines, 5 parameters)", kRuns,
                 [&] { sink += model::ButtonDef::from_yaml(kButtonYml)->params.size(); });
  bench::measure("  of which the YAML parse alone", kRuns, [&] { sink += yaml::parse(kButtonYml)->entries.size(); });
  bench::measure("write YAML text", kRuns, [&] { sink += def->to_yaml().size(); });
  bench::measure("write JSON text", kRuns, [&] { sink += def->to_json_text().size(); });
  bench::measure("write JSON value", kRuns, [&] { sink += def->to_json().size(); });

  // The command above has three placeholders; this one has five, two of them multi-value files.
  model::ButtonDef render = *def;
  render.command = "convert {{input}} -resize {{size}}% -quality {{quality}} {{extra}} {{output}}";
  render.params = {
      {.name = "input", .type = "image"},  {.name = "size", .type = "number"},   {.name = "quality", .type = "number"},
      {.name = "extra", .type = "string"}, {.name = "output", .type = "string"},
  };
  const model::ParamValues values = {{"input", "a b.png\nc.png"},
                                     {"size", "50"},
                                     {"quality", "90"},
                                     {"extra", "-strip -interlace 'Plane'"},
                                     {"output", "out.png"}};
  bench::measure("render_command (5 placeholders)", kRuns, [&] { sink += render.render_command(values).size(); });

  // From Saturday 10:00 the weekday schedule first matches on Monday 09:00: 2,820 minutes later.
  const model::Schedule schedule = model::Schedule::from_cron("0 9 * * 1-5");
  bench::measure("next matching minute of \"0 9 * * 1-5\" from Saturday 10:00", 200, [&] {
    model::LocalDateTime when{.year = 2026, .month = 12, .day = 19, .hour = 10, .minute = 0, .weekday = 6};
    while (!schedule.matches(when)) {
      if (++when.minute < 60) continue;
      when.minute = 0;
      if (++when.hour < 24) continue;
      when.hour = 0;
      ++when.day;
      when.weekday = (when.weekday + 1) % 7;
    }
    sink += when.day;
  });
  return sink == 0;
}

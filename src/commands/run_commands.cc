#include "commands/run_commands.h"

#include <algorithm>
#include <set>

#include "api/run_routes.h"
#include "cli/run.h"
#include "runner/runner.h"
#include "settings/device_id.h"
#include "util/text.h"

namespace commands {
namespace {

constexpr uint64_t kSourceCommandTimeoutSecs = 30;

}  // namespace

std::optional<std::string> ipc_run_precheck(const model::ButtonDef& def, const model::ParamValues& values) {
  if (std::set<std::string> missing = api::missing_params(def, values); !missing.empty())
    return "missing params: " + util::join(missing, ", ");
  if (std::optional<model::OutOfRange> out = def.first_out_of_range(values)) return out->message;
  return std::nullopt;
}

boost::asio::awaitable<platform::CommandAnswer> run_button(std::shared_ptr<runner::Runner> runner, RunButtonArgs args) {
  std::optional<store::LoadedButton> button = api::find_button(args.id);
  if (!button) co_return platform::CommandAnswer::rejection("unknown button id");
  model::ParamValues values = std::move(args.params);
  store::fill_device_params(button->def, values);
  if (std::optional<std::string> refusal = ipc_run_precheck(button->def, values))
    co_return platform::CommandAnswer::rejection(std::move(*refusal));
  runner::RunRequest run = api::checked_run(*button, std::move(values), api::run_label(args.invoked_by, "desktop"));
  runner::RunResult result = co_await runner->run_once(std::move(run));
  co_return platform::CommandAnswer::value_of(result.to_json());
}

util::Json options_of_output(const model::ParamDef& param, std::string_view output) {
  auto option = [](std::string_view display, std::string_view value) {
    return util::Json{{"display", display}, {"value", value}};
  };
  util::Json options = util::Json::array();
  if (param.output_mode == "all") {
    options.push_back(option("all output", output));
    return options;
  }
  for (const cli::PickOption& line :
       cli::parse_options_lines(output, param.separator, param.tab_separated.value_or(false)))
    options.push_back(option(line.label, line.value));
  return options;
}

boost::asio::awaitable<platform::CommandAnswer> param_options(std::shared_ptr<runner::Runner> runner,
                                                              ParamOptionsArgs args) {
  using platform::CommandAnswer;
  std::optional<store::LoadedButton> button = api::find_button(args.id);
  if (!button) co_return CommandAnswer::rejection("unknown button id");
  const model::ButtonDef& def = button->def;
  auto param =
      std::find_if(def.params.begin(), def.params.end(), [&](const model::ParamDef& p) { return p.name == args.name; });
  if (param == def.params.end()) co_return CommandAnswer::rejection("unknown param");
  if (!param->source_command) co_return CommandAnswer::rejection("param has no source_command");
  if (std::optional<model::OutOfRange> out = def.first_out_of_range(args.params))
    co_return CommandAnswer::rejection(std::move(out->message));

  runner::RunRequest run;
  run.button_id = def.id;
  run.folder = button->folder;
  run.command = model::ButtonDef::fill_source_command(*param->source_command, args.params);
  run.timeout_secs = kSourceCommandTimeoutSecs;
  run.mode = "short";
  run.invoked_by = "chain option-resolve";
  run.values = std::move(args.params);
  runner::RunResult result = co_await runner->run_once(std::move(run));
  if (result.exit_code != 0) co_return CommandAnswer::rejection("source_command failed: " + result.stderr_text);
  co_return CommandAnswer::value_of(options_of_output(*param, result.stdout_text));
}

}  // namespace commands

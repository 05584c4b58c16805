#include "commands/run_commands.h"

#include <set>

#include "api/run_routes.h"
#include "runner/runner.h"
#include "settings/device_id.h"
#include "util/text.h"

namespace commands {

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

}  // namespace commands

/*
 * Runs buttons and resolves parameter options for the window, as coroutines that wrap the shared
 * API and runner functions in a CommandAnswer. run_button finds the button, completes the values,
 * checks them and only then awaits the runner. param_options leaves the checking to
 * api::resolve_options and translates its failure into the window's wording. Expected refusals are
 * returned as rejections, not thrown.
 */
#include "commands/run_commands.h"

#include <set>

#include "api/param_options.h"
#include "api/run_routes.h"
#include "runner/runner.h"
#include "settings/device_id.h"
#include "util/text.h"

namespace commands {

std::optional<std::string> ipc_run_precheck(const model::ButtonDef& def, const model::ParamValues& values) {
  // Missing parameters are reported before any value out of bounds. The set yields the names
  // sorted and without repeats, so missing "b" and "a" reads "missing params: a, b".
  if (std::set<std::string> missing = api::missing_params(def, values); !missing.empty())
    return "missing params: " + util::join(missing, ", ");
  if (std::optional<model::OutOfRange> out = def.first_out_of_range(values)) return out->message;
  return std::nullopt;
}

boost::asio::awaitable<platform::CommandAnswer> run_button(std::shared_ptr<runner::Runner> runner, RunButtonArgs args) {
  std::optional<store::LoadedButton> button = api::find_button(args.id);
  if (!button) co_return platform::CommandAnswer::rejection("unknown button id");
  model::ParamValues values = std::move(args.params);
  // Has to come before the precheck, so that the values filled in here are checked along with
  // those of the caller.
  store::fill_device_params(button->def, values);
  if (std::optional<std::string> refusal = ipc_run_precheck(button->def, values))
    co_return platform::CommandAnswer::rejection(std::move(*refusal));
  runner::RunRequest run = api::checked_run(*button, std::move(values), api::run_label(args.invoked_by, "desktop"));
  runner::RunResult result = co_await runner->run_once(std::move(run));
  // A finished run resolves the call with its result even if the command itself failed; rejections
  // are for runs that were refused.
  co_return platform::CommandAnswer::value_of(result.to_json());
}

namespace {

// The rejection for a failed resolution. The window names a parameter without a source command
// before a value out of bounds, where the shared resolution checks the bounds first.
std::string rejection_of(const api::OptionsFailure& failure, const ParamOptionsArgs& args) {
  using Kind = api::OptionsFailure::Kind;
  switch (failure.kind) {
    case Kind::OutOfRange:
      // The failure does not say whether the parameter has a source command, so the button is
      // looked up again. If the button or the parameter is no longer found, the bounds message is
      // used.
      if (std::optional<store::LoadedButton> button = api::find_button(args.id))
        for (const model::ParamDef& param : button->def.params)
          if (param.name == args.name) {
            if (!param.source_command) return "param has no source_command";
            break;
          }
      return failure.out_of_range->message;
    case Kind::SourceFailed:
      return failure.error + ": " + failure.stderr_text;
    default:
      return failure.error;
  }
}

}  // namespace

boost::asio::awaitable<platform::CommandAnswer> param_options(std::shared_ptr<runner::Runner> runner,
                                                              ParamOptionsArgs args) {
  api::OptionsOutcome outcome = co_await api::resolve_options(std::move(runner), args.id, args.name, args.params);
  // args lives in the coroutine's own frame, so its id and name are still valid here after the
  // wait.
  if (const auto* failure = std::get_if<api::OptionsFailure>(&outcome))
    co_return platform::CommandAnswer::rejection(rejection_of(*failure, args));
  // Starting from an explicit array makes a parameter without options answer [] instead of null.
  util::Json options = util::Json::array();
  for (const api::ParamOption& option : std::get<std::vector<api::ParamOption>>(outcome))
    options.push_back(util::Json{{"display", option.display}, {"value", option.value}});
  co_return platform::CommandAnswer::value_of(std::move(options));
}

}  // namespace commands

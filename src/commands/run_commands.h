// The window's runs: run_button runs a button of the library and answers the run's result,
// whatever the command's outcome. Refusals, before any process starts and nothing written:
// "unknown button id", "missing params: {names}" (the placeholders that neither a value nor a
// declared default fills, each once, joined by ", "), then the bounds message of the first value
// outside its parameter's range. Device parameters name this desktop (store::self_device_id);
// the label is the caller's `invokedBy` cleaned, else "desktop {device label}".
//
// param_options answers a parameter's options as the REST API resolves them (api/param_options.h),
// as an array [{"display","value"}]. Refusals: "unknown button id", "unknown param", "param has
// no source_command", the bounds message of the first value out of range (all before anything
// runs), and "source_command failed: {stderr}" when the source command did not exit with 0.
//
// The runs work like those of the REST API (api/run_routes.h), on the same shared runner; the
// answer comes once the run has ended, up to its timeout.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "model/button_def.h"
#include "platform/desktop/window_commands.h"

namespace runner {
class Runner;
}

namespace commands {

struct RunButtonArgs {
  std::string id;
  model::ParamValues params;
  std::optional<std::string> invoked_by;
};

boost::asio::awaitable<platform::CommandAnswer> run_button(std::shared_ptr<runner::Runner> runner, RunButtonArgs args);

struct ParamOptionsArgs {
  std::string id;
  std::string name;
  model::ParamValues params;
};

boost::asio::awaitable<platform::CommandAnswer> param_options(std::shared_ptr<runner::Runner> runner,
                                                              ParamOptionsArgs args);

// The refusal of a run with these values ("missing params: ..." or a bounds message), if any.
std::optional<std::string> ipc_run_precheck(const model::ButtonDef& def, const model::ParamValues& values);

}  // namespace commands

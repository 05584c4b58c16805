// commands::Dispatcher: the program's window commands, the calls the page makes inside the
// desktop window. Twenty-two names, compared byte for byte; any other name is not handled and
// the desktop layer rejects the call with "Command {name} not found".
//
//   api_base, desktop_token, refresh_token, get_buttons,          the API's address and token,
//   control_base,                                                 the channel's control REST,
//   run_button, param_options,                                    the library listing;
//   save_button, delete_button, tag_button, move_button,          runs (run_commands.h);
//   create_folder, rename_folder, delete_folder, set_folder_attrs, library edits (store/edits.h);
//   put_resource, stage_param_file,
//   open_artifact, reveal_artifact,                               artifacts (artifact_commands.h);
//   service_state, rebuild_tray, hide_to_tray                     a service, the tray, the window.
//
// A command reads its arguments in its listed order (args.h); the first one missing or ill-typed
// rejects the call and nothing runs. Operations answer their value as JSON (null for none) or
// reject with their error text. All commands run on the main thread before dispatch returns,
// except run_button and param_options, which run on the worker executor and answer from there
// (the desktop layer hands every answer to the page on the main thread). The dispatcher keeps no
// state between calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "api/state.h"
#include "commands/artifact_commands.h"
#include "platform/desktop/app.h"
#include "platform/desktop/window_commands.h"

namespace commands {

// What the commands use besides their arguments.
struct WindowContext {
  // The window's own API state: its runner and token are the API server's; its events channel,
  // scope and rebind signal are its own.
  api::ApiState api;
  // The running desktop application, for the tray and the window; null while there is none.
  std::function<platform::App*()> app;
  std::shared_ptr<ArtifactOpener> opener;
  // Where run_button and param_options run.
  boost::asio::any_io_executor workers;
};

class Dispatcher final : public platform::WindowCommands {
 public:
  explicit Dispatcher(WindowContext context);

  bool dispatch(const std::string& name, const util::Json& args, platform::CommandReply reply) override;

  // put_resource's bytes are capped at 5 MB, stage_param_file's at 50 MB, with the store's texts.
  std::vector<platform::ArgumentCap> argument_caps(const std::string& name) const override;

 private:
  std::shared_ptr<const WindowContext> context_;
};

}  // namespace commands

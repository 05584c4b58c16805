// chan::AppBackend: the desktop as paired phones reach it. The phone controller
// (dc::chan::Chan) hands every remote procedure call of a phone to `rpc` and every change it
// notices to `on_event`; this class answers them from the button library, the runner and the
// files of this desktop.
//
// The 26 methods, by the part of the desktop they serve:
//   ping, echo, list_buttons                                   (this file)
//   button_update, button_edit_full, button_create, button_delete, button_move,
//   folder_create, folder_rename, folder_delete                (phone_edits.h)
//   run, run_result, run_output, service_states, service_stop, param_options  (phone_runs.h)
//   file_probe, file_list, file_stat, file_read, file_write, file_mkdir, file_rename,
//   file_delete                                                (file_browser.h)
//   get_resource                                               (bundle_resource.h)
//
// Every call is answered from what is on disk at that moment (nothing is cached) with one JSON
// value, an object with its keys in byte order except for echo, or one error text. A method
// name is matched exactly; any other gives "unknown method {name}". Parameters are read
// leniently (rpc_params.h).
//
// The controller awaits each call before the next, so calls never overlap. File work and service
// stops are done in place; runs complete on the runner's threads, so the channel's thread stays
// free while a command runs.
#pragma once

#include <memory>
#include <string>

#include "dc/src/chan/backend.h"

namespace runner {
class Runner;
}

namespace chan {

class AppBackend final : public dc::chan::Backend {
 public:
  explicit AppBackend(std::shared_ptr<runner::Runner> runner);

  boost::asio::awaitable<util::Result<dc::chan::RpcAnswer>> rpc(const std::string& dev_id, const std::string& method,
                                                                const util::Json& params) override;

  // Writes "[chan] event {event} dev={dev_id} {data as compact JSON}" to stdout.
  boost::asio::awaitable<void> on_event(const std::string& event, const std::string& dev_id,
                                        const util::Json& data) override;

 private:
  std::shared_ptr<runner::Runner> runner_;
};

namespace methods {

// {"dev", "pong": true}
util::Result<util::Json> ping(const std::string& dev_id, const util::Json& params);
// The params themselves.
util::Result<util::Json> echo(const std::string& dev_id, const util::Json& params);
// {"broken": [the phone form of each], "buttons": [the phone form of each], "count",
// "desk_name"}: the library in its order (phone_json.h); the desk name is the device label.
util::Result<dc::chan::RpcAnswer> list_buttons(const std::string& dev_id, const util::Json& params);

}  // namespace methods
}  // namespace chan

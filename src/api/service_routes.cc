/*
 * Starts and stops services through the shared runner and lists what runs. A start hands the
 * library's button to the supervised start, while a stop goes to the runner by id alone. The list
 * is gathered from the runner's memory, then from status files on disk, then from the runs in
 * flight; a set of ids carried through these steps keeps a later source from adding a button that
 * an earlier one gave.
 */
#include "api/service_routes.h"

#include <set>
#include <utility>
#include <vector>

#include "api/blocking.h"
#include "api/json_body.h"
#include "api/reply.h"
#include "api/run_routes.h"
#include "api/services.h"
#include "api/token.h"
#include "runner/runner.h"
#include "settings/identity.h"
#include "store/paths.h"

namespace api {
namespace {

// A service item built from a status file: no exit and no pid.
runner::ServiceHandle item_from_status(const runner::RunStatus& status) {
  // The state is Running whatever status.state says, so the caller must have grounds for it: one
  // has checked the file's word and process, the other relies on the runner naming the id as
  // active.
  return {.button_id = status.button_id,
          .started_at = status.started_at,
          .state = runner::ServiceHandle::State::Running,
          .last_exit = std::nullopt,
          .pid = std::nullopt};
}

}  // namespace

asio::awaitable<Response> service_start(const ApiState& state, Request& request) {
  Extracted<IdRequest> body = json_body<IdRequest>(request);
  if (!body) co_return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  std::optional<store::LoadedButton> button = find_button(body->id);
  if (!button) co_return error_reply(404, "unknown button id");
  // The start below tests this as well, but its refusal would come out as a 500 with plain text
  // instead of this 409.
  if (!button->def.enabled) co_return disabled_response(button->def);

  // Returns once the process is spawned; supervision goes on in a coroutine of its own. An
  // instance already running is stopped first, so starting twice replaces it. Without a run id
  // given, a new UUID becomes the run_id of the reply.
  util::Result<ServiceStart> started =
      co_await start_service_fire_forget(state.runner, std::move(*button), "service " + settings::device_label(),
                                         std::nullopt, std::nullopt, std::nullopt);
  if (!started) co_return error_reply(500, started.error());
  co_return json_reply(util::Json{{"ok", true}, {"pid", started->pid}, {"run_id", started->run_id}});
}

asio::awaitable<Response> service_stop(const ApiState& state, Request& request) {
  Extracted<IdRequest> body = json_body<IdRequest>(request);
  if (!body) co_return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  // A stop waits up to two seconds for the process to go.
  auto stop = [&] {
    // Read before the stop, which may change it. The stop is then tried even when nothing was
    // running, so the reply carries both answers.
    std::optional<runner::ServiceHandle> handle = state.runner->service_state(body->id);
    const bool running = handle && handle->state == runner::ServiceHandle::State::Running;
    return std::pair{running, state.runner->service_stop(body->id)};
  };
  // The lambda borrows the body and the state by reference; they stay alive in this coroutine
  // while it waits for the result.
  auto [was_running, killed] = co_await run_blocking(stop);
  co_return json_reply(util::Json{{"killed", killed}, {"ok", true}, {"was_running", was_running}});
}

asio::awaitable<Response> get_services(const ApiState& state, Request& request) {
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  runner::Runner& runner = *state.runner;
  std::vector<runner::ServiceHandle> items = runner.running_services();
  std::set<std::string> listed;
  for (const runner::ServiceHandle& item : items) listed.insert(item.button_id);

  // Services that an earlier process of the program left running.
  for (const store::LoadedButton& button : store::load_all().buttons) {
    if (listed.contains(button.def.id)) continue;
    std::optional<runner::RunStatus> status = runner::read_status_in(store::bundle_dir(button.folder, button.def.id));
    // A status file can outlive its process, so the word "running" alone isn't enough: the
    // recorded process must also still be ours.
    if (!status || status->state != "running" || !runner::pid_is_ours(*status)) continue;
    items.push_back(item_from_status(*status));
    // Keeps out a second library entry with the same id as well as the same button among the
    // active runs.
    listed.insert(button.def.id);
  }
  // Buttons with a run in flight, as their status files tell.
  for (const std::string& id : runner.active_button_ids()) {
    if (listed.contains(id)) continue;
    std::optional<runner::RunStatus> status = runner::Runner::run_status(id);
    // An active id whose status can't be had, for instance because its run has just ended, is left
    // out of the list.
    if (!status) continue;
    items.push_back(item_from_status(*status));
    listed.insert(id);
  }

  util::Json running = util::Json::array();
  for (const runner::ServiceHandle& item : items) {
    util::Json entry = item.to_json();
    entry["restart_count"] = runner.service_restart_count(item.button_id);
    // The key is absent, not null, when the runner holds no reason for this id.
    if (std::optional<std::string> reason = runner.service_restart_stop_reason(item.button_id))
      entry["restart_stop_reason"] = std::move(*reason);
    running.push_back(std::move(entry));
  }
  co_return json_reply(util::Json{{"running", std::move(running)}});
}

}  // namespace api

// The run routes: POST /api/run (a JSON body naming the button, its parameter values and an
// optional label) and POST /api/run/:id (an optional body taken loosely), and the run path they
// share with the window, the phone channel and the parameter routes.
//
// A run answers 200 with the runner::RunResult, whatever the command's outcome; the request
// waits for the run to end. Refusals, in order: the HTTP layer's (POST /api/run's body, the
// path), 401, 404 "unknown button id", 409 "button is disabled", 400 "missing params",
// 400 "parameter out of range".
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/state.h"
#include "model/button_def.h"
#include "runner/runner.h"
#include "store/library.h"

namespace api {

// The body of POST /api/run, also as [id, params, invoked_by].
struct RunRequest {
  static constexpr std::string_view kRecordName = "RunRequest";
  std::string id;
  std::optional<model::ParamValues> params;
  std::optional<std::string> invoked_by;
  template <class Members>
  void members(Members& m) {
    m.required("id", id);
    m.optional("params", params);
    m.optional("invoked_by", invoked_by);
  }
};

asio::awaitable<Response> post_run(const ApiState& state, Request& request);
// The 200 reply of a run: the result's JSON, keys in byte order; an output that was spooled goes
// out from its file as the reply is sent.
Response run_result_reply(const runner::RunResult& result);
asio::awaitable<Response> post_run_one(const ApiState& state, Request& request);

// Looks the button up, refuses it (404, 409, 400, 400 as above), fills device parameters, renders
// the command, picks mode and timeout, runs it once through the state's runner and answers the
// result. A label that is blank once cleaned gives "api {device label}".
asio::awaitable<Response> run_button_inner(const ApiState& state, std::string id, model::ParamValues values,
                                           std::optional<std::string> invoked_by);

// The placeholders of the button's command that neither a value nor a declared default fills,
// each once.
std::set<std::string> missing_params(const model::ButtonDef& def, const model::ParamValues& values);

// The run of a button that passed its checks: the command rendered with `values` (defaults fill
// the rest), the run mode's name and timeout, the label, and the bundle where `button` (as
// store::find_button found it) is listed.
runner::RunRequest checked_run(const store::LoadedButton& button, model::ParamValues values, std::string label);

// The caller's label cleaned (sanitize_label); when nothing is left, "{fallback_prefix} {device
// label}".
std::string run_label(const std::optional<std::string>& invoked_by, std::string_view fallback_prefix);

// The first button of the library (read afresh) whose id is exactly `id`.
std::optional<store::LoadedButton> find_button(std::string_view id);

// A caller's label made fit to store: trimmed, control characters dropped, at most 64 characters.
std::string sanitize_label(std::string_view text);

// "button \"{id}\" is disabled (enabled: false)"
std::string disabled_text(const model::ButtonDef& def);
// 409 {"detail": disabled_text, "error": "button is disabled"}.
Response disabled_response(const model::ButtonDef& def);

// 400 {"detail","error":"parameter out of range","param","value"} for the first value outside
// its parameter's bounds; none when all are within.
std::optional<Response> out_of_range_response(const model::ButtonDef& def, const model::ParamValues& values);
// The same reply for one value found outside its bounds.
Response out_of_range_reply(const model::OutOfRange& out);

// The `params` of a body taken loosely: the value of its key "params" when the body is a JSON
// object and that value an object of texts only; none otherwise.
std::optional<model::ParamValues> loose_params(const std::optional<util::Json>& body);

// True when the first User-Agent is visible ASCII (and tabs) holding "Knobulator", "CFNetwork"
// or "Darwin": the phone app's HTTP client.
bool is_phone_request(const Headers& headers);

}  // namespace api

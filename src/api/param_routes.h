// The parameter routes: a parameter's options from its source command (param_options.h), and
// the upload of a file for a file parameter.
//
//   POST /api/param_options           {"id","name","params"} -> {"options":[{"display","value"}]}
//   POST /api/run/:id/params/:name    optional body {"params"} taken loosely -> {"options"}
//   POST /api/param_file?button_id=&param=&file=   multipart/form-data -> {"path"}
//
// Refusals of the option routes, in order: the HTTP layer's (the body, the path), 401,
// 404 "unknown button id", 404 "unknown param", 400 "parameter out of range",
// 400 "param has no source_command", 502 {"error":"source_command failed","stderr"}.
//
// The upload route stores every part of the body, whatever its field name, through
// store::stage_param_file under the query's three names and answers the path of the last one.
// Refusals: 400 "Invalid `boundary` ..." (plain text, before the token), 401, 400 "Error parsing
// `multipart/form-data` request" when a part cannot be read (the body limit included), 400 with
// the store's text, 400 "no file field" when no part was stored. A part is received into an
// unnamed file while it arrives, so a refused one leaves nothing behind; parts stored before a
// refusal stay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/state.h"
#include "model/button_def.h"

namespace api {

// The body of POST /api/param_options, also as [id, params, name].
struct ParamResolveRequest {
  static constexpr std::string_view kRecordName = "ParamResolveRequest";
  std::string id;
  std::optional<model::ParamValues> params;
  std::string name;
  template <class Members>
  void members(Members& m) {
    m.required("id", id);
    m.optional("params", params);
    m.required("name", name);
  }
};

asio::awaitable<Response> post_param_options(const ApiState& state, Request& request);
asio::awaitable<Response> post_run_one_param(const ApiState& state, Request& request);
asio::awaitable<Response> post_param_file(const ApiState& state, Request& request);

// The options of one parameter (resolve_options) as the option routes answer them.
asio::awaitable<Response> resolve_param_options(const ApiState& state, std::string id, std::string name,
                                                model::ParamValues values);

}  // namespace api

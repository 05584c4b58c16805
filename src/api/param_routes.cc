/*
 * Answers the HTTP requests for a parameter's options and for file uploads. Each request handler
 * first extracts what it needs from the request, then checks the token, and only then runs a
 * command or stores a file. Both option handlers end in resolve_param_options, which turns the
 * outcome of resolve_options into JSON or an error status; they differ in how strictly they read
 * the body. The upload handler passes its parts through a callback that remembers the last stored
 * path.
 */
#include "api/param_routes.h"

#include "api/extract.h"
#include "api/json_body.h"
#include "api/multipart.h"
#include "api/param_options.h"
#include "api/query.h"
#include "api/reply.h"
#include "api/run_routes.h"
#include "api/token.h"
#include "api/upload_parts.h"
#include "store/edits.h"

namespace api {

asio::awaitable<Response> post_param_options(const ApiState& state, Request& request) {
  Extracted<ParamResolveRequest> body = json_body<ParamResolveRequest>(request);
  if (!body) co_return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  co_return co_await resolve_param_options(state, std::move(body->id), std::move(body->name),
                                           body->params.value_or(model::ParamValues()));
}

asio::awaitable<Response> post_run_one_param(const ApiState& state, Request& request) {
  Extracted<std::string> id = path_param(request, 0, "id");
  if (!id) co_return std::move(id).refusal();
  Extracted<std::string> name = path_param(request, 1, "name");
  if (!name) co_return std::move(name).refusal();
  std::optional<std::string> body = loose_text_body(request);
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  // A missing body, or one that yields no params, becomes an empty map, so the request goes on
  // without values; post_param_options, in contrast, refuses a body it cannot extract.
  std::optional<model::ParamValues> params = loose_params(body ? util::parse_json(*body) : std::nullopt);
  co_return co_await resolve_param_options(state, std::move(*id), std::move(*name),
                                           params.value_or(model::ParamValues()));
}

asio::awaitable<Response> resolve_param_options(const ApiState& state, std::string id, std::string name,
                                                model::ParamValues values) {
  OptionsOutcome outcome = co_await resolve_options(state.runner, std::move(id), std::move(name), std::move(values));
  if (const auto* options = std::get_if<std::vector<ParamOption>>(&outcome)) {
    util::OrderedJson list = util::OrderedJson::array();
    for (const ParamOption& option : *options) list.push_back(option.to_json());
    util::OrderedJson reply = util::OrderedJson::object();
    reply["options"] = std::move(list);
    co_return json_reply(reply);
  }
  const OptionsFailure& failure = std::get<OptionsFailure>(outcome);
  switch (failure.kind) {
    case OptionsFailure::Kind::UnknownButton:
    case OptionsFailure::Kind::UnknownParam:
      co_return error_reply(404, failure.error);
    case OptionsFailure::Kind::OutOfRange:
      // The dereference relies on resolve_options, which fills out_of_range whenever it returns
      // this kind.
      co_return out_of_range_reply(*failure.out_of_range);
    case OptionsFailure::Kind::NoSourceCommand:
      co_return error_reply(400, failure.error);
    case OptionsFailure::Kind::SourceFailed:
      co_return json_reply(util::Json{{"error", failure.error}, {"stderr", failure.stderr_text}}, 502);
  }
  // All five kinds return inside the switch, so only a value outside the enumeration gets here.
  co_return error_reply(500, failure.error);
}

asio::awaitable<Response> post_param_file(const ApiState& state, Request& request) {
  Extracted<std::map<std::string, std::string>> query = query_text_map(request);
  if (!query) co_return std::move(query).refusal();
  Extracted<std::string> boundary = multipart_boundary(request);
  if (!boundary) co_return std::move(boundary).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();

  // Created after the token check, so a request without a valid token is answered before the
  // reader takes any part from the stream.
  MultipartReader reader(*request.body_stream, *boundary);
  std::optional<std::string> latest;
  const StorePart stage = [&](const PartHead&, util::PendingFile& file) -> std::optional<Response> {
    // operator[] inserts empty text for a query name that was not sent, so a missing name is not
    // refused here but reaches the store as "".
    util::Result<std::string> path =
        store::stage_param_file((*query)["button_id"], (*query)["param"], (*query)["file"], file);
    if (!path) return error_reply(400, path.error());
    latest = std::move(*path);
    return std::nullopt;
  };
  if (std::optional<Response> refused = co_await store_upload_parts(reader, stage)) co_return std::move(*refused);
  // Still unset when no part was refused but none was stored either, as with a body that holds no
  // parts.
  if (!latest) co_return error_reply(400, "no file field");
  co_return json_reply(util::Json{{"path", *latest}});
}

}  // namespace api

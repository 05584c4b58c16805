/*
 * Answers the two run queries along the same path: parse the query, refuse a malformed one, check
 * the bearer token, then read and reply. A request with both a bad query and a bad token therefore
 * gets the query's refusal, not a 401. Status builds its JSON here, while history passes on text
 * that is already rendered.
 */
#include "api/status_routes.h"

#include "api/history_reader.h"
#include "api/query.h"
#include "api/reply.h"
#include "api/token.h"
#include "runner/runner.h"

namespace api {
namespace {

constexpr uint64_t kDefaultHistoryLimit = 100;

// The record's fields as clients know them; the process identity kept beside them for the
// runner's own use (command, start time, boot) is not part of the reply.
util::Json status_json(const runner::RunStatus& status) {
  // The exit_code key is present even without an exit code, with null as its value.
  return {
      {"button_id", status.button_id},
      {"run_id", status.run_id},
      {"mode", status.mode},
      {"pid", status.pid},
      {"started_at", util::format_rfc3339(status.started_at, util::UtcSuffix::kZ)},
      {"state", status.state},
      {"exit_code", status.exit_code ? util::Json(*status.exit_code) : util::Json(nullptr)},
      {"invoked_by", status.invoked_by},
  };
}

}  // namespace

asio::awaitable<Response> get_status(const ApiState& state, Request& request) {
  Extracted<IdQuery> query = query_record<IdQuery>(request);
  if (!query) co_return std::move(query).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  const std::string id = query->id.value_or("");
  std::optional<runner::RunStatus> status = runner::Runner::run_status(id);
  if (!status) co_return json_reply(util::Json{{"state", "idle"}});
  // The tail is read after the record in a separate call, so it may be newer than the state beside
  // it.
  co_return json_reply(
      util::Json{{"status", status_json(*status)}, {"tail", runner::Runner::run_tail(id).value_or("")}});
}

asio::awaitable<Response> get_history(const ApiState& state, Request& request) {
  Extracted<HistoryQuery> query = query_record<HistoryQuery>(request);
  if (!query) co_return std::move(query).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  // Defaults apply only to absent values: an explicit limit of 0 is passed on as 0.
  co_return json_text_reply(
      history_reply_text(query->button_id, query->limit.value_or(kDefaultHistoryLimit), query->offset.value_or(0)));
}

}  // namespace api

/*
 * Runs a button on request and answers with its result. Both handlers read their input, check the
 * token, work out a label for who asks and hand over to run_button_inner, which looks the button
 * up, checks its parameters, awaits the runner and turns the result into a reply. They differ in
 * strictness: post_run refuses a body it cannot read, post_run_one drops what does not fit. The
 * remaining functions are the single steps of that path.
 */
#include "api/run_routes.h"

#include <set>

#include "api/extract.h"
#include "api/json_body.h"
#include "api/reply.h"
#include "api/token.h"
#include "runner/result_json.h"
#include "runner/runner.h"
#include "settings/device_id.h"
#include "settings/identity.h"
#include "store/paths.h"
#include "util/text.h"

namespace api {
namespace {

// Counted in code points, not bytes.
constexpr size_t kMaxLabelChars = 64;

// The result's JSON text (keys in byte order, as json_reply writes it) as a reply body read piece
// by piece, so that a spooled output goes out from its file.
class RunResultBody : public StreamedBody {
 public:
  explicit RunResultBody(const runner::RunResult& result) : json_(result, util::KeyOrder::kSorted) {}
  bool streamed() const { return json_.streamed(); }
  std::string text() const { return json_.text(); }
  uint64_t size() const override { return json_.size(); }
  util::Result<size_t> read(std::span<char> buffer) override { return json_.read(buffer); }

 private:
  runner::RunResultJson json_;
};

// The caller's label when it is not blank, else "{prefix} {device label}" by who asks.
std::string label_for(const std::optional<std::string>& invoked_by, const Headers& headers,
                      std::string_view default_prefix) {
  // A label that is not blank but is emptied by the cleaning comes back empty here; run_label
  // replaces it later.
  if (invoked_by && !util::is_blank(*invoked_by)) return sanitize_label(*invoked_by);
  // A phone's User-Agent wins over the route's own prefix, so the same call is labelled "phone
  // ..." from a phone and "web ..." or "api ..." from elsewhere.
  return std::string(is_phone_request(headers) ? "phone" : default_prefix) + " " + settings::device_label();
}

// params (an object of texts only) and invoked_by (a text) of a loose body; anything else dropped.
void read_loose_run_body(const std::optional<std::string>& body, model::ParamValues& params,
                         std::optional<std::string>& invoked_by) {
  if (!body) return;
  std::optional<util::Json> value = util::parse_json(*body);
  // The two members are read independently: params that do not fit are dropped whole, yet a text
  // in invoked_by is still used. Text that is not JSON leaves both as they were.
  if (std::optional<model::ParamValues> read = loose_params(value)) params = std::move(*read);
  if (!value || !value->is_object()) return;
  if (auto it = value->find("invoked_by"); it != value->end() && it->is_string()) invoked_by = it->get<std::string>();
}

}  // namespace

asio::awaitable<Response> post_run(const ApiState& state, Request& request) {
  Extracted<RunRequest> body = json_body<RunRequest>(request);
  if (!body) co_return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  std::string label = label_for(body->invoked_by, request.headers, "web");
  co_return co_await run_button_inner(state, std::move(body->id), body->params.value_or(model::ParamValues()),
                                      std::move(label));
}

asio::awaitable<Response> post_run_one(const ApiState& state, Request& request) {
  Extracted<std::string> id = path_param(request, 0, "id");
  if (!id) co_return std::move(id).refusal();
  // Taken as text and parsed only after the token check; whatever is wrong with it, the run goes
  // on with fewer inputs instead of being refused.
  std::optional<std::string> body = loose_text_body(request);
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  model::ParamValues params;
  std::optional<std::string> invoked_by;
  read_loose_run_body(body, params, invoked_by);
  std::string label = label_for(invoked_by, request.headers, "api");
  co_return co_await run_button_inner(state, std::move(*id), std::move(params), std::move(label));
}

asio::awaitable<Response> run_button_inner(const ApiState& state, std::string id, model::ParamValues values,
                                           std::optional<std::string> invoked_by) {
  // Held by value in the coroutine's frame, so `def`, which points into it, stays valid while the
  // run is awaited.
  std::optional<store::LoadedButton> button = find_button(id);
  if (!button) co_return error_reply(404, "unknown button id");
  const model::ButtonDef& def = button->def;
  if (!def.enabled) co_return disabled_response(def);

  // Comes before the check for missing parameters, so that a value filled in here does not count
  // as missing. The range check follows and so sees the filled values as well.
  store::fill_device_params(def, values);
  if (std::set<std::string> missing = missing_params(def, values); !missing.empty())
    co_return json_reply(util::Json{{"error", "missing params"}, {"params", missing}}, 400);
  if (std::optional<Response> refusal = out_of_range_response(def, values)) co_return std::move(*refusal);

  runner::RunRequest run = checked_run(*button, std::move(values), run_label(invoked_by, "api"));
  // The reply waits for the run to end.
  runner::RunResult result = co_await state.runner->run_once(std::move(run));
  co_return run_result_reply(result);
}

Response run_result_reply(const runner::RunResult& result) {
  auto json = std::make_shared<RunResultBody>(result);
  // A result that needs no streaming is sent as one text; otherwise the body object is handed to
  // the response, which shares its ownership and reads it piece by piece.
  if (!json->streamed()) return json_text_reply(json->text());
  Response response;
  response.headers.add("Content-Type", "application/json");
  response.streamed_body = std::move(json);
  return response;
}

// Names the command's placeholders that have neither a value nor a declared default. With a
// command using `a` and `b`, a value for `a` and no default for `b`, the result is {"b"}. An
// undeclared placeholder without a value counts as missing, while an empty text counts as given.
// The set lists a repeated placeholder once.
std::set<std::string> missing_params(const model::ButtonDef& def, const model::ParamValues& values) {
  std::set<std::string> missing;
  for (const std::string& name : model::ButtonDef::placeholder_tokens(def.command)) {
    if (values.contains(name)) continue;
    const model::ParamDef* declared = nullptr;
    for (const model::ParamDef& param : def.params)
      if (param.name == name) {
        declared = &param;
        break;
      }
    if (!declared || !declared->default_value) missing.insert(name);
  }
  return missing;
}

// Does no checking itself: the caller must already have dealt with a disabled button, missing
// parameters and values out of range.
runner::RunRequest checked_run(const store::LoadedButton& button, model::ParamValues values, std::string label) {
  const model::ButtonDef& def = button.def;
  const model::RunMode mode = def.run_mode();
  const std::optional<int64_t> timeout = mode.effective_timeout(def.timeout);
  runner::RunRequest run;
  run.button_id = def.id;
  run.folder = button.folder;
  // Must come before `values` is moved into the run below.
  run.command = def.render_command(values);
  // Without an effective timeout the field keeps the default of runner::RunRequest.
  if (timeout) run.timeout_secs = static_cast<uint64_t>(*timeout);
  run.mode = std::string(mode.word());
  run.invoked_by = std::move(label);
  run.values = std::move(values);
  run.listed_bundle = store::bundle_dir(button.folder, def.id);
  return run;
}

// Cleans the label again even when label_for made it, so the length cap also covers a prefix
// joined to a long device label. No label, or one that cleans to nothing, becomes the fallback
// prefix and the device label.
std::string run_label(const std::optional<std::string>& invoked_by, std::string_view fallback_prefix) {
  std::string label = invoked_by ? sanitize_label(*invoked_by) : std::string();
  if (util::is_blank(label)) label = std::string(fallback_prefix) + " " + settings::device_label();
  return label;
}

std::optional<store::LoadedButton> find_button(std::string_view id) { return store::find_button(id); }

// The cut comes last, so removed blanks and control characters do not use up the 64 code points,
// and no multi-byte character is split.
std::string sanitize_label(std::string_view text) {
  std::string cleaned = util::without_control_chars(util::trim(text));
  return std::string(util::first_code_points(cleaned, kMaxLabelChars));
}

std::string disabled_text(const model::ButtonDef& def) {
  return "button \"" + def.id + "\" is disabled (enabled: false)";
}

Response disabled_response(const model::ButtonDef& def) {
  return json_reply(util::Json{{"error", "button is disabled"}, {"detail", disabled_text(def)}}, 409);
}

// Empty when every value is within range; otherwise only the first offender is reported.
std::optional<Response> out_of_range_response(const model::ButtonDef& def, const model::ParamValues& values) {
  std::optional<model::OutOfRange> out = def.first_out_of_range(values);
  if (!out) return std::nullopt;
  return out_of_range_reply(*out);
}

Response out_of_range_reply(const model::OutOfRange& out) {
  return json_reply(
      util::Json{
          {"error", "parameter out of range"}, {"detail", out.message}, {"param", out.name}, {"value", out.value}},
      400);
}

// All or nothing: {"params": {"a": "1", "b": 2}} gives no value at all, not just `a`. An empty
// params object gives an empty map, which callers can tell from absent params.
std::optional<model::ParamValues> loose_params(const std::optional<util::Json>& body) {
  if (!body || !body->is_object()) return std::nullopt;
  auto it = body->find("params");
  if (it == body->end() || !it->is_object()) return std::nullopt;
  model::ParamValues params;
  for (auto entry = it->begin(); entry != it->end(); ++entry) {
    if (!entry->is_string()) return std::nullopt;
    params[entry.key()] = entry->get<std::string>();
  }
  return params;
}

bool is_phone_request(const Headers& headers) {
  const std::string* agent = headers.find("User-Agent");
  if (!agent) return false;
  for (char c : *agent) {
    auto byte = static_cast<unsigned char>(c);
    // Only tab and the bytes 32 to 126 are accepted. One other byte, such as any from a non-ASCII
    // character, makes the whole header count as no phone, even if it holds a marker.
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  // Found anywhere in the header, with upper and lower case told apart.
  for (std::string_view marker : {"Knobulator", "CFNetwork", "Darwin"})
    if (agent->find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace api

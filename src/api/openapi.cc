/*
 * Builds the OpenAPI description of the HTTP API as one JSON text, from a fixed table of
 * operations and from the buttons in the library. The fixed part is first built as a Json tree and
 * extended for two notification calls; the button part is written straight into the text, with a
 * run operation for a button and an option operation for a parameter of type command.
 * openapi_text_for sorts the button paths and merges them with the tree's paths in one pass, so
 * both must be in byte order. Fragments that do not depend on the button are rendered once per
 * document and pasted in.
 */
#include "api/openapi.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "util/number.h"
#include "util/text.h"

namespace api {
namespace {

using util::Json;

// The columns are path, method, operation id and summary. Rows may share a path if their methods
// differ, as the get and post of /api/device do. Row order has no effect on the document, since
// fixed_paths files the rows into an object keyed by path. Request bodies are not part of a row:
// complete_notify adds them for the two operations it covers.
constexpr FixedOperation kFixedOperations[] = {
    {"/api/run", "post", "runButton", "Run any button by id (generic; prefer per-button POST /api/run/{id})"},
    {"/api/param_options", "post", "paramOptions", "Resolve a type:command param's dropdown options"},
    {"/api/buttons", "get", "listButtons", "List buttons + folders"},
    {"/api/services", "get", "listServices", "List running service buttons"},
    {"/api/service/start", "post", "startService", "Start a service button"},
    {"/api/service/stop", "post", "stopService", "Stop a service button"},
    {"/api/history", "get", "getHistory", "Recent runs (button_id, limit, offset)"},
    {"/api/notify", "post", "postNotify",
     "Record a notification and show an OS banner. With device_id the desktop routes per device: a paired phone "
     "goes via the hub (the hub resolves the phone's push credential), otherwise it stays local. Omit device_id for "
     "the legacy local-only behaviour."},
    {"/api/notifications", "get", "listNotifications",
     "List desktop notifications + unread count (unread_only, limit)"},
    {"/api/notifications/read", "post", "markNotificationsRead", "Mark notifications read ({ids:[...]} or {all:true})"},
    {"/api/notifications/clear", "post", "clearReadNotifications", "Delete read notifications"},
    {"/api/status", "get", "getStatus", "Live run status + tail (button id)"},
    {"/api/device", "get", "getDevice", "Device label/hostname + running app version/platform"},
    {"/api/device", "post", "setDevice", "Set device label"},
    {"/api/bind-scope", "get", "getBindScope", "Current bind scope (loopback/lan/global)"},
    {"/api/bind-scope", "post", "setBindScope", "Set bind scope"},
    {"/api/resource", "get", "getResource", "Read a bundle resource file"},
    {"/api/resource/upload", "post", "postResourceUpload", "Upload a resource into a button bundle"},
    {"/api/param_file", "post", "postParamFile", "Stage a parameter file for a run"},
    {"/api/button/move", "post", "moveButton", "Move a button to another folder"},
    {"/api/button/tag", "post", "tagButton", "Set a button's tags"},
    {"/api/button/delete", "post", "deleteButton", "Delete a button"},
    {"/api/folder/create", "post", "createFolder", "Create a folder"},
    {"/api/folder/rename", "post", "renameFolder", "Rename a folder"},
    {"/api/folder/delete", "post", "deleteFolder", "Delete a folder"},
    {"/api/folder/attrs", "post", "setFolderAttrs", "Set folder icon/order"},
    {"/api/token/refresh", "post", "refreshToken", "Rotate the bearer token"},
};

constexpr std::string_view kInfoText =
    "Run this machine's buttons over HTTP. Auth: `Authorization: Bearer <token>` (desktop app \u2192 Settings, or "
    "`~/.knobulate/desktop_token`). Prefer the per-button `POST /api/run/{id}` operations below \u2014 each carries "
    "its own params schema.";
constexpr std::string_view kUnauthorized = "Invalid or missing bearer token";

Json string_type() { return {{"type", "string"}}; }
// A list of types is how OpenAPI 3.1, which follows JSON Schema, allows null; 3.0 used a separate
// nullable flag, so this form depends on kVersion not going below 3.1.
Json nullable_string() { return {{"type", {"string", "null"}}}; }
// The name must match the key under securitySchemes in components(). Json::array() is spelled out
// because a braced list of key and value pairs becomes an object, while the result here has to be
// a list: [{"bearerAuth":[]}].
Json security() { return Json::array({{{"bearerAuth", Json::array()}}}); }
Json described(std::string_view text) { return {{"description", text}}; }

// Makes an id fit for an operation id: button git-push gives run_git_push.
std::string underscored(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// For prose and commands, where blanks alone say nothing; non_empty below is for values in which
// blanks count, such as a separator or default of one space.
bool is_set_and_not_blank(const std::optional<std::string>& text) { return text && !util::is_blank(*text); }
bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// A bound or step in notes: plain decimal, whole numbers without a fraction.
std::string number_note(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return util::format_f64_plain(value);
}

// An absent mode means pick. The view points into param's own string when there is one, so it must
// not outlive param.
std::string_view output_mode_of(const model::ParamDef& param) {
  return param.output_mode ? std::string_view(*param.output_mode) : "pick";
}

// Serves both as the key of the option operation under paths and as the address quoted in the
// parameter's description, so the two cannot drift apart. Button deploy with parameter branch
// gives /api/run/deploy/params/branch.
std::string option_path(const model::ButtonDef& def, const model::ParamDef& param) {
  return "/api/run/" + def.id + "/params/" + param.name;
}

std::vector<std::string> param_notes(const model::ButtonDef& def, const model::ParamDef& param) {
  // A number parameter with default 5, minimum 1 and maximum 10 gives four notes: "type: number",
  // "default: `5`", "minimum 1" and "maximum 10"; param_description joins them with semicolons.
  // Bounds on a parameter of another type are left out, as write_param_prop does too.
  std::vector<std::string> notes = {"type: " + param.type};
  if (non_empty(param.default_value)) notes.push_back("default: `" + *param.default_value + "`");
  if (param.options && !param.options->empty()) notes.push_back("choices: " + util::join(*param.options, " | "));
  if (param.type == "text") {
    notes.push_back("multiline free text \u2014 sent as exactly one shell argument (newlines preserved)");
  } else if (param.type == "number") {
    if (param.min) notes.push_back("minimum " + number_note(*param.min));
    if (param.max) notes.push_back("maximum " + number_note(*param.max));
    if (param.step)
      notes.push_back("step " + number_note(*param.step) +
                      " (UI granularity only \u2014 any in-range value is accepted)");
  }
  if (param.multiple.value_or(false))
    notes.push_back("multiple: one argument per newline-separated line (type " + param.type + ")");
  if (is_set_and_not_blank(param.group)) notes.push_back("group: " + *param.group + " (presentation only)");
  return notes;
}

std::string param_description(const model::ButtonDef& def, const model::ParamDef& param) {
  std::vector<std::string> notes = param_notes(def, param);
  // A written description leads and the notes follow in brackets, as in "Branch to build (type:
  // command)". This return comes before the command notes, so those appear only for a parameter
  // without a description.
  if (is_set_and_not_blank(param.description)) return *param.description + " (" + util::join(notes, "; ") + ")";
  if (param.type == "command") {
    std::string resolve = "dynamic options \u2014 resolve FIRST via `POST " + option_path(def, param) + "`";
    if (is_set_and_not_blank(param.source_command)) resolve += " (runs `" + *param.source_command + "`)";
    notes.push_back(std::move(resolve));
    notes.push_back("outputMode: " + std::string(output_mode_of(param)));
    if (non_empty(param.separator)) notes.push_back("display/value split on `" + *param.separator + "`");
    if (param.tab_separated.value_or(false)) notes.push_back("display/value split on TAB");
  }
  return util::join(notes, "; ");
}

std::string option_description(const model::ButtonDef& def, const model::ParamDef& param) {
  std::string text;
  if (is_set_and_not_blank(param.description)) text = *param.description + "\n\n";
  text += "Resolves the dynamic dropdown for param `" + param.name +
          "`. Returns `[{display, value}]` \u2014 pass a returned `value` into `POST /api/run/" + def.id +
          "`'s `params." + param.name + "`.";
  if (is_set_and_not_blank(param.source_command)) {
    text += "\n\nRuns (30s timeout): `" + *param.source_command + "`";
    // Placeholders in the source command stand for other parameters' values, so the caller has to
    // choose those first; a command without placeholders gets no such paragraph.
    std::vector<std::string> tokens = model::ButtonDef::placeholder_tokens(*param.source_command);
    if (!tokens.empty()) {
      for (std::string& token : tokens) token = "`" + token + "`";
      text += "\n\nDepends on earlier param(s) " + util::join(tokens, ", ") +
              " \u2014 pass their chosen values in this call's `params` first (top-down chain).";
    }
  }
  const std::string_view mode = output_mode_of(param);
  text += "\n\noutputMode: `" + std::string(mode) + "`";
  // The order of the tests is the order of precedence: all ignores both split settings, and a
  // separator wins over tab_separated when both are set.
  if (mode == "all")
    text += " \u2014 single option, value = whole output.";
  else if (non_empty(param.separator))
    text += " \u2014 each line splits on `" + *param.separator + "`: left = display, right = value.";
  else if (param.tab_separated.value_or(false))
    text += " \u2014 each line splits on TAB: left = display, right = value.";
  else
    text += " \u2014 each line is both display and value.";
  return text;
}

std::string_view tag_of(const store::LoadedButton& button) {
  return button.folder.empty() ? std::string_view("buttons") : std::string_view(button.folder);
}

std::string run_operation_id(const model::ButtonDef& def) { return "run_" + underscored(def.id); }
// Both arms are members of def, so the view refers to def's own string and not to a temporary; it
// is valid as long as def is.
std::string_view run_summary(const model::ButtonDef& def) { return util::is_blank(def.title) ? def.id : def.title; }

// None when there is neither a description nor a command; write_run_operation then leaves the key
// out instead of writing an empty text.
std::optional<std::string> run_description(const model::ButtonDef& def) {
  if (is_set_and_not_blank(def.description)) return *def.description;
  if (!util::is_blank(def.command)) return "Runs: `" + std::string(util::trim(def.command)) + "`";
  return std::nullopt;
}

// The parameters a caller fills, in order.
std::vector<const model::ParamDef*> callable_params(const model::ButtonDef& def) {
  // The pointers lead into def.params: def must outlive the list, and its params must not be
  // changed meanwhile.
  std::vector<const model::ParamDef*> params;
  for (const model::ParamDef& param : def.params)
    if (!param.is_internal.value_or(false)) params.push_back(&param);
  return params;
}

// The names a run must be given: those the command uses that have no default, in order.
std::vector<std::string> required_params(const model::ButtonDef& def) {
  // Looks for the exact text {{name}} in the command, so a parameter the command does not use is
  // not required. For "echo {{msg}} {{n}}" with n defaulting to 1, the result is msg alone. A
  // default of empty text counts as no default.
  std::vector<std::string> required;
  for (const model::ParamDef* param : callable_params(def))
    if (!non_empty(param->default_value) && def.command.find("{{" + param->name + "}}") != std::string::npos)
      required.push_back(param->name);
  return required;
}

// A parameter's value in the run operation's example.
const std::string& example_value(const model::ParamDef& param) {
  // Static because the function returns a reference: the fallback has to outlive the call.
  static const std::string kEmpty;
  if (non_empty(param.default_value)) return *param.default_value;
  if (param.options && !param.options->empty()) return param.options->front();
  return kEmpty;
}

// RunResult has to remain a key of schemas(), or the reference points nowhere.
Json run_responses() {
  return {{"200",
           {{"description", "Run result (exit_code, stdout, stderr, duration_ms)"},
            {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/RunResult"}}}}}}}}},
          {"400", described("Missing params or bad request")},
          {"401", described(kUnauthorized)},
          {"404", described("Unknown button id")}};
}

std::string option_operation_id(const model::ButtonDef& def, const model::ParamDef& param) {
  return "options_" + underscored(def.id) + "_" + underscored(param.name);
}

std::string option_summary(const model::ButtonDef& def, const model::ParamDef& param) {
  return "Options for \u201c" + param.name + "\u201d (" + def.title + ")";
}

Json option_request_body() {
  return {
      {"required", false},
      {"content",
       {{"application/json",
         {{"schema",
           {{"type", "object"},
            {"properties",
             {{"params",
               {{"type", "object"}, {"description", "Already-chosen earlier params for {{token}} substitution"}}}}}}},
          {"example", {{"params", Json::object()}}}}}}}};
}

Json option_responses() {
  Json option_item = {{"type", "object"}, {"properties", {{"display", string_type()}, {"value", string_type()}}}};
  return {{"200",
           {{"description", "Options list \u2014 use a value in the run call"},
            {"content",
             {{"application/json",
               {{"schema",
                 {{"type", "object"},
                  {"properties", {{"options", {{"type", "array"}, {"items", std::move(option_item)}}}}}}},
                {"example", {{"options", Json::array({{{"display", "my session"}, {"value", "sess-1"}}})}}}}}}}}},
          {"400", described("Param has no source_command")},
          {"401", described(kUnauthorized)},
          {"404", described("Unknown button id or param")},
          {"502", described("source_command failed (see stderr)")}};
}

Json fixed_operation(const FixedOperation& row) {
  return {
      {"operationId", row.operation_id},
      {"summary", row.summary},
      {"tags", {"admin"}},
      {"security", security()},
      {"responses", {{"200", described("OK")}, {"401", described(kUnauthorized)}}},
  };
}

// The operation at `path` → `method`, when there is one.
Json* operation_at(Json& paths, const std::string& path, const std::string& method) {
  // find is used instead of operator[], which would add an empty path or method to the document
  // when there is none. The pointer leads into paths and holds only until the tree around it
  // changes.
  auto item = paths.find(path);
  if (item == paths.end() || !item->is_object()) return nullptr;
  auto operation = item->find(method);
  return operation == item->end() ? nullptr : &*operation;
}

// Adds to two operations what a table row cannot hold, and stops at the first that is not in the
// tree. Assigning responses replaces the whole object made by fixed_operation, which is why 401 is
// stated again. The limits 200, 4000 and 4096 are plain text here and do not follow the values
// that the route checks.
void complete_notify(Json& paths) {
  Json* notify = operation_at(paths, "/api/notify", "post");
  if (!notify) return;
  (*notify)["requestBody"] = {
      {"required", true},
      {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/NotifyRequest"}}}}}}}};
  (*notify)["responses"] = {
      {"200",
       described("Recorded locally, or delivered to the hub when device_id targeted a paired phone (routed:\"hub\")")},
      {"400", described("Rejected before sending: title missing, title/body over 200/4000 code points, or \u2014 "
                        "the binding rule \u2014 the serialized APNs/FCM payload over 4096 bytes. The size limit "
                        "returns {\"error\":\"payload too large\",\"limit_bytes\":4096,\"size_bytes\":<computed>,"
                        "\"breakdown\":{...}}. The byte rule applies to every call, local-only included.")},
      {"401", described(kUnauthorized)},
      {"502", described("device_id was given but hub routing failed (hub unreachable or rejected)")}};

  Json* read = operation_at(paths, "/api/notifications/read", "post");
  if (!read) return;
  (*read)["requestBody"] = {
      {"required", false},
      {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/NotificationsReadRequest"}}}}}}}};
}

// The keys of the result are the names that the $ref strings in this file use, so renaming one
// means changing both. NotifyRequest and NotificationsReadRequest describe the records NotifyBody
// and NotificationsReadBody of notify_routes.h by hand: a field added there has to be added here
// as well.
Json schemas() {
  Json notification = {{"type", "object"},
                       {"properties",
                        {{"body", string_type()},
                         {"button_id", nullable_string()},
                         {"category_id", nullable_string()},
                         {"created_at", {{"type", "string"}, {"description", "RFC3339"}}},
                         {"id", string_type()},
                         {"read", {{"type", "boolean"}}},
                         {"subtitle", nullable_string()},
                         {"title", string_type()}}}};
  // Has no required list because both fields have defaults in NotificationsReadBody: ids empty,
  // all false.
  Json read_request = {
      {"type", "object"},
      {"properties",
       {{"all",
         {{"type", "boolean"}, {"default", false}, {"description", "true = mark every unread notification as read"}}},
        {"ids", {{"type", "array"}, {"items", string_type()}}}}}};
  Json notify_request = {
      {"type", "object"},
      {"required", {"title", "body"}},
      {"properties",
       {{"banner",
         {{"type", "boolean"},
          {"default", true},
          {"description", "false = skip the OS banner, record it in the list only (local path only)"}}},
        {"body",
         {{"type", "string"},
          {"description",
           "Body (max 4000 chars). The real ceiling is the serialized APNs/FCM payload: 4096 bytes of compact UTF-8 "
           "(Korean 3 B/char, emoji 4 B/char). Over it the endpoint returns 400 with size_bytes and a byte breakdown "
           "instead of silently reporting sent:0."}}},
        {"button_id",
         {{"type", {"string", "null"}},
          {"description",
           "Sending button id. Used to group the desktop notifications list by button, and \u2014 when the alert is "
           "routed to a paired phone \u2014 as that phone's inbox grouping key unless category_id is given (so a "
           "button only needs to send its own id)."}}},
        {"category_id",
         {{"type", {"string", "null"}},
          {"description",
           "Optional override for the phone inbox grouping key. Use it when several buttons should share one group; "
           "when present it wins over button_id. Display only \u2014 routing follows device_id."}}},
        {"device_id",
         {{"type", {"string", "null"}},
          {"description",
           "Target device (agent contract). If it is a phone paired to this desktop, the desktop authenticates to "
           "the hub as itself and asks the hub to resolve the phone's push credential and deliver; otherwise the "
           "notification stays local. Button commands receive the requesting phone's id as $KNB_DEVICE_ID (only "
           "present for phone-requested runs). Omit for the legacy local-only behaviour."}}},
        {"subtitle", nullable_string()},
        {"title",
         {{"type", "string"},
          {"description",
           "Banner title (max 200 chars). Also counted in the binding 4096-byte serialized-payload limit \u2014 see "
           "the 400 response."}}}}}};
  Json run_result = {{"type", "object"},
                     {"properties",
                      {{"button_id", string_type()},
                       {"duration_ms", {{"type", "integer"}}},
                       {"exit_code", {{"type", {"integer", "null"}}}},
                       {"run_id", string_type()},
                       {"stderr", string_type()},
                       {"stdout", string_type()},
                       {"timed_out", {{"type", "boolean"}}}}}};
  return {{"DesktopNotification", std::move(notification)},
          {"NotificationsReadRequest", std::move(read_request)},
          {"NotifyRequest", std::move(notify_request)},
          {"RunResult", std::move(run_result)}};
}

// The version of OpenAPI that the document follows, not the API's own, which is the 1.0.0 in
// info().
constexpr std::string_view kVersion = "3.1.0";

Json info() { return {{"description", kInfoText}, {"title", "Knobulator Desktop API"}, {"version", "1.0.0"}}; }

Json servers(uint16_t port) {
  return Json::array({{{"description", "local desktop API"}, {"url", "http://127.0.0.1:" + std::to_string(port)}}});
}

Json components() {
  return {{"schemas", schemas()},
          {"securitySchemes",
           {{"bearerAuth",
             {{"description", "Token from Settings / ~/.knobulate/desktop_token"},
              {"scheme", "bearer"},
              {"type", "http"}}}}}};
}

// The API's own paths, each with its operations.
Json fixed_paths() {
  Json paths = Json::object();
  // operator[] creates the path on first use, so two rows with one path end up as two methods of
  // the same path item.
  for (const FixedOperation& row : kFixedOperations)
    paths[std::string(row.path)][std::string(row.method)] = fixed_operation(row);
  // Has to come after the loop, since it extends only operations that are already in the tree.
  complete_notify(paths);
  return paths;
}

// Types other than boolean and number, text and command among them, fall through to string.
std::string_view schema_type_of(const model::ParamDef& param) {
  if (param.type == "boolean") return "boolean";
  return param.type == "number" ? "number" : "string";
}

// --- The document written as it goes ------------------------------------------------------------
//
// The same text as the value above gives, without building it: every object's keys are written in
// byte order by hand, and the parts that are the same for every button are written once.

// A path that a button adds: its run operation, or the option operation of `param`.
struct ButtonPath {
  std::string path;
  const store::LoadedButton* button;
  // Null for a run operation. Both pointers lead into the buttons given to openapi_text_for, which
  // must not change while the list is in use.
  const model::ParamDef* param;
};

// The parts of operations that are the same for every button, as text.
struct Fragments {
  // The api:: in the initialisers is needed: inside the struct the plain name security means this
  // member and hides the function. The texts are pasted in as they are, so each has to be a
  // complete JSON value.
  std::string security = util::to_compact(api::security());
  std::string run_responses = util::to_compact(api::run_responses());
  std::string option_request_body = util::to_compact(api::option_request_body());
  std::string option_responses = util::to_compact(api::option_responses());
};

// The callable parameters by name in byte order; of those sharing a name, the last.
std::vector<const model::ParamDef*> params_by_name(const model::ButtonDef& def) {
  std::vector<const model::ParamDef*> params = callable_params(def);
  // The stable sort keeps parameters of one name in their defined order, so the last of a run of
  // equals is the last defined. Defined as b, a(1), a(2), they sort to a(1), a(2), b, and the
  // result is a(2), b.
  std::stable_sort(params.begin(), params.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<const model::ParamDef*> last_of_each;
  for (size_t i = 0; i < params.size(); ++i)
    if (i + 1 == params.size() || params[i + 1]->name != params[i]->name) last_of_each.push_back(params[i]);
  return last_of_each;
}

// The keys go out in byte order, which puts default first and maximum before minimum; a new key
// has to be written at its sorted place, as nothing here sorts them afterwards.
void write_param_prop(util::JsonWriter& w, const model::ButtonDef& def, const model::ParamDef& param) {
  const bool number = param.type == "number";
  w.begin_object();
  if (non_empty(param.default_value)) {
    w.key("default");
    w.string(*param.default_value);
  }
  w.key("description");
  w.string(param_description(def, param));
  if (param.options && !param.options->empty()) {
    w.key("enum");
    w.strings(*param.options);
  }
  if (number && param.max) {
    w.key("maximum");
    w.number(*param.max);
  }
  if (number && param.min) {
    w.key("minimum");
    w.number(*param.min);
  }
  w.key("type");
  w.string(schema_type_of(param));
  w.end_object();
}

void write_tags(util::JsonWriter& w, const store::LoadedButton& button) {
  w.key("tags");
  w.begin_array();
  w.string(tag_of(button));
  w.end_array();
}

// The key order at this level is description, operationId, requestBody, responses, security,
// summary, tags. The nesting exists only in the sequence of calls, so each begin has to be matched
// by its end at the same depth.
void write_run_operation(util::JsonWriter& w, const store::LoadedButton& button, const Fragments& fragments) {
  const model::ButtonDef& def = button.def;
  const std::vector<const model::ParamDef*> params = params_by_name(def);
  w.begin_object();
  if (std::optional<std::string> description = run_description(def)) {
    w.key("description");
    w.string(*description);
  }
  w.key("operationId");
  w.string(run_operation_id(def));
  w.key("requestBody");
  {
    w.begin_object();
    w.key("content");
    w.begin_object();
    w.key("application/json");
    w.begin_object();
    w.key("example");
    w.begin_object();
    w.key("params");
    w.begin_object();
    // Goes through the same sorted list without repeats as the properties below: both are objects
    // keyed by parameter name, so a repeated name would give a repeated key.
    for (const model::ParamDef* param : params) {
      w.key(param->name);
      w.string(example_value(*param));
    }
    w.end_object();
    w.end_object();
    w.key("schema");
    w.begin_object();
    w.key("properties");
    w.begin_object();
    w.key("params");
    w.begin_object();
    w.key("properties");
    w.begin_object();
    for (const model::ParamDef* param : params) {
      w.key(param->name);
      write_param_prop(w, def, *param);
    }
    w.end_object();
    // A list, not an object, so the names keep the order of definition rather than byte order.
    if (std::vector<std::string> required = required_params(def); !required.empty()) {
      w.key("required");
      w.strings(required);
    }
    w.key("type");
    w.string("object");
    w.end_object();  // params
    w.end_object();  // properties
    w.key("type");
    w.string("object");
    w.end_object();  // schema
    w.end_object();  // application/json
    w.end_object();  // content
    // This required concerns the request body as a whole; the one above lists parameters.
    w.key("required");
    w.boolean(false);
    w.end_object();
  }
  w.key("responses");
  w.raw(fragments.run_responses);
  w.key("security");
  w.raw(fragments.security);
  w.key("summary");
  w.string(run_summary(def));
  write_tags(w, button);
  w.end_object();
}

// Has the same key order as write_run_operation, but takes the whole request body from a fragment,
// because that body names no particular parameter.
void write_option_operation(util::JsonWriter& w, const store::LoadedButton& button, const model::ParamDef& param,
                            const Fragments& fragments) {
  const model::ButtonDef& def = button.def;
  w.begin_object();
  w.key("description");
  w.string(option_description(def, param));
  w.key("operationId");
  w.string(option_operation_id(def, param));
  w.key("requestBody");
  w.raw(fragments.option_request_body);
  w.key("responses");
  w.raw(fragments.option_responses);
  w.key("security");
  w.raw(fragments.security);
  w.key("summary");
  w.string(option_summary(def, param));
  write_tags(w, button);
  w.end_object();
}

}  // namespace

const std::span<const FixedOperation> FIXED_OPERATIONS(kFixedOperations);

std::string openapi_text_for(const std::vector<store::LoadedButton>& buttons, uint16_t port) {
  // The paths a button adds, in byte order; a path given twice is the later one's.
  std::vector<ButtonPath> button_paths;
  for (const store::LoadedButton& button : buttons) {
    button_paths.push_back({"/api/run/" + button.def.id, &button, nullptr});
    for (const model::ParamDef& param : button.def.params)
      if (param.type == "command") button_paths.push_back({option_path(button.def, param), &button, &param});
  }
  // Stable, so buttons sharing an id keep the order they were given in, and the writing loop can
  // take the last of equal paths as the winner.
  std::stable_sort(button_paths.begin(), button_paths.end(),
                   [](const ButtonPath& a, const ButtonPath& b) { return a.path < b.path; });

  // Room for the whole text at once: for a large library it runs to megabytes, and a text grown
  // piece by piece is copied over and over. A button's run operation takes about 1.4 kB.
  constexpr size_t kBytesPerPath = 1536;
  std::string text;
  // Each path and each fixed operation gets 1536 bytes, with one share more for the rest: 100
  // buttons without command parameters give (100 + 27 + 1) * 1536 = 196608 bytes. It is an
  // estimate; a longer text still grows as usual.
  text.reserve((button_paths.size() + FIXED_OPERATIONS.size() + 1) * kBytesPerPath);
  util::JsonWriter w(text);
  const Fragments fragments;
  const Json fixed = fixed_paths();
  auto next_fixed = fixed.begin();
  // Writes the fixed paths still waiting that sort before path, or all the rest when path is null.
  // next_fixed is captured by reference and only moves forward, so no path is written twice; this
  // needs fixed to iterate in key order. /api/run sorts before /api/run/build and goes out ahead
  // of it, while /api/service/start sorts after it and waits.
  auto write_fixed_before = [&](const std::string* path) {
    for (; next_fixed != fixed.end() && (!path || next_fixed.key() < *path); ++next_fixed) {
      w.key(next_fixed.key());
      w.value(next_fixed.value());
    }
  };

  w.begin_object();
  w.key("components");
  w.value(components());
  w.key("info");
  w.value(info());
  w.key("openapi");
  w.string(kVersion);
  w.key("paths");
  w.begin_object();
  for (size_t i = 0; i < button_paths.size(); ++i) {
    const ButtonPath& entry = button_paths[i];
    // Equal paths lie next to each other after the sort, so looking one ahead is enough to skip
    // all but the last.
    if (i + 1 < button_paths.size() && button_paths[i + 1].path == entry.path) continue;
    write_fixed_before(&entry.path);
    w.key(entry.path);
    w.begin_object();
    w.key("post");
    if (entry.param)
      write_option_operation(w, *entry.button, *entry.param, fragments);
    else
      write_run_operation(w, *entry.button, fragments);
    w.end_object();
  }
  // Writes what sorts after the last button path; with no buttons at all, every fixed path is
  // written here.
  write_fixed_before(nullptr);
  w.end_object();
  w.key("servers");
  w.value(servers(port));
  w.end_object();
  return text;
}

// The temporary returned by load_all lives until the call is over, so the pointers into its
// buttons stay valid throughout.
std::string openapi_text(uint16_t port) { return openapi_text_for(store::load_all().buttons, port); }

// Uses the document's own writer, so the text is the same as the parameter's property inside the
// document.
std::string openapi_param_prop(const model::ButtonDef& def, const model::ParamDef& param) {
  std::string text;
  util::JsonWriter w(text);
  write_param_prop(w, def, param);
  return text;
}

}  // namespace api

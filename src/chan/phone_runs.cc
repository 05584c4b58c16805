/*
 * Starts buttons for a phone, finds their results again and reports on services and parameter
 * options. The functions in methods read the phone's parameters and pass on to the runner, the
 * history and the spool; run goes through exec_button, which checks the button, waits for the
 * result and has fit_run_reply shrink it to one message. What is cut there stays readable through
 * the spool, which is tied to the run id and the device. run_result later looks the run up by that
 * id and adds the spool's size to the reply.
 */
#include "chan/phone_runs.h"

#include <set>
#include <utility>
#include <vector>

#include "api/history_reader.h"
#include "api/param_options.h"
#include "api/run_routes.h"
#include "api/services.h"
#include "chan/rpc_params.h"
#include "run_output/run_output.h"
#include "runner/result_json.h"
#include "settings/identity.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace chan {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using util::Json;

// The first tail length fit_run_reply tries for each stream; later tries halve it.
constexpr size_t kFirstTail = 100000;
constexpr size_t kNewestRecordsSearched = 200;
constexpr std::string_view kAllOutputMarker = "\n\u2026(truncated)";

// The state is "done" whatever the record holds, because a run found in the history is reported as
// ended. Runs found through their status carry their own state instead.
Json found_record(Json record) { return {{"entry", std::move(record)}, {"found", true}, {"state", "done"}}; }

Json not_found() { return {{"found", false}}; }

// The run as status.json describes it while (or after) it runs.
Json live_entry(const runner::RunStatus& status) {
  return {{"at", util::format_rfc3339(status.started_at, util::UtcSuffix::kOffset)},
          {"button_id", status.button_id},
          {"exit_code", status.exit_code ? Json(*status.exit_code) : Json(nullptr)},
          {"mode", status.mode},
          {"run_id", status.run_id},
          {"state", status.state}};
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine's frame while it is
// suspended. The checks run from the button's existence to its enabled state, missing values and
// bounds, and the first failure is the one the phone sees.
asio::awaitable<util::Result<Json>> exec_button(std::shared_ptr<runner::Runner> runner, std::string dev_id,
                                                std::string button_id, model::ParamValues values,
                                                std::optional<std::string> invoked_by,
                                                std::optional<std::string> push_id, std::optional<std::string> run_id) {
  // This copy stays in the coroutine's frame, which keeps the reference def valid across the
  // awaits below.
  std::optional<store::LoadedButton> button = api::find_button(button_id);
  if (!button) co_return util::Error{"unknown button id"};
  const model::ButtonDef& def = button->def;
  if (!def.enabled) co_return util::Error{api::disabled_text(def)};
  // The set makes the message list the names in sorted order, each one once.
  if (std::set<std::string> missing = api::missing_params(def, values); !missing.empty())
    co_return util::Error{"missing params: " + util::join(missing, ", ")};
  if (std::optional<model::OutOfRange> out = def.first_out_of_range(values)) co_return util::Error{out->message};

  const std::string label = invoked_by && !util::is_blank(*invoked_by) ? api::sanitize_label(*invoked_by)
                                                                       : "channel " + settings::device_label();
  // The spool of a run is named by its id: a wished id must not reach another device's output.
  if (run_id && run_output::foreign_spool_in(run_output::run_output_dir(), *run_id, dev_id)) run_id.reset();

  // A service may run without end, so its answer is given once it has started, with a null exit
  // code and no output to fit.
  if (def.run_mode() == model::RunMode::Service) {
    util::Result<api::ServiceStart> started =
        co_await api::start_service_fire_forget(runner, *button, label, std::move(run_id), std::move(push_id), dev_id);
    if (!started) co_return util::Error{started.error()};
    co_return Json{{"button_id", button_id}, {"exit_code", nullptr},      {"mode", "service"}, {"ok", true},
                   {"pid", started->pid},    {"run_id", started->run_id}, {"timed_out", false}};
  }

  runner::RunRequest request = api::checked_run(*button, std::move(values), label);
  request.push_id = std::move(push_id);
  request.device_id = dev_id;
  // The reply waits here until the run ends. An empty run_id, whether not sent or dropped above,
  // leaves the choice of id to the runner.
  runner::RunResult result = co_await runner->run_once_with_id(std::move(request), std::move(run_id));
  // Must come before to_json, since it changes the texts and the truncation fields in place.
  fit_run_reply(result, dev_id);
  co_return result.to_json();
}

// Both limits are needed because escaping can enlarge the text: 60,000 control characters written
// as six-byte escapes take 360,000 bytes, over the reply budget though below the spool threshold.
// The length test comes first and spares measuring the JSON of a long output.
void fit_run_reply(runner::RunResult& result, std::string_view dev_id) {
  // Captures the result by reference, so each call measures the texts as they are at that moment.
  auto json_size = [&] { return runner::RunResultJson(result, util::KeyOrder::kDeclared).size(); };
  const uint64_t merged_size = runner::merge_separators(result.stdout_text, result.stderr_text).merged_size;
  // Output that grows when escaped can overflow the reply below the spool threshold too.
  if (merged_size <= kSpoolThreshold && json_size() <= kPhoneReplyBudget) return;

  result.output_truncated = true;
  result.output_size = merged_size;
  // The whole texts leave the result here, after their merged size was taken. They are the source
  // for both the spool and every tail tried below, so they must outlive the loop.
  const runner::OutputText full_stdout = std::move(result.stdout_text);
  const runner::OutputText full_stderr = std::move(result.stderr_text);
  // The merged output is written as it is read: a spooled output is never taken whole.
  auto merged_pieces = [&](const std::function<bool(std::string_view)>& piece) {
    return runner::read_merged_output(full_stdout, full_stderr, piece);
  };
  if (util::Status spooled =
          run_output::write_spool(result.run_id, dev_id, result.invoked_by, merged_size, merged_pieces);
      !spooled)
    util::log_err("[run-output] spool write failed run_id=" + util::log_safe(result.run_id) +
                  " bytes=" + std::to_string(merged_size) + ": " + spooled.error());

  // Tries 100000, 50000, 25000 and so on down to 1 and 0. The stop at 0 is what ends the loop when
  // the other fields alone exceed the budget, since halving 0 gives 0 again.
  for (size_t tail = kFirstTail;; tail /= 2) {
    // Each try cuts from the whole text and not from the previous tail, so a shorter tail is still
    // the end of the output.
    result.stdout_text = runner::cap_output_tail(full_stdout, tail);
    result.stderr_text = runner::cap_output_tail(full_stderr, tail);
    if (tail == 0 || json_size() <= kPhoneReplyBudget) break;
  }
}

// The history is asked first, so a finished run yields its full record. The status serves a run
// that is still going or is not among the records searched.
Json lookup_run_result(std::string_view button_id, std::string_view run_id) {
  for (Json& record : api::read_history(std::string(button_id), kNewestRecordsSearched, 0)) {
    auto id = record.find("run_id");
    // A record without a run id, or with one that is not text, is passed over.
    if (id != record.end() && id->is_string() && id->get_ref<const std::string&>() == run_id)
      return found_record(std::move(record));
  }
  if (std::optional<runner::RunStatus> status = runner::Runner::status_of(button_id, run_id))
    return {{"entry", live_entry(*status)}, {"found", true}, {"state", status->state}};
  return not_found();
}

// Goes by the run id inside the entry, not by the one the phone asked for, so it also works when
// the newest record was taken without an id. A reply that found nothing has no entry and stays as
// it is.
void attach_run_result_output_meta_in(Json& reply, const fs::path& spool_dir, std::string_view dev_id) {
  auto entry = reply.find("entry");
  if (entry == reply.end() || !entry->is_object()) return;
  auto run_id = entry->find("run_id");
  if (run_id == entry->end() || !run_id->is_string()) return;
  // The device id is part of the lookup, so a phone learns of a spool only when it is its own.
  std::optional<fs::path> log = run_output::owned_log_in(spool_dir, run_id->get_ref<const std::string&>(), dev_id);
  if (!log) return;
  std::error_code ec;
  // The error code form does not throw: a file that vanished since the lookup just leaves the
  // reply unmarked.
  const uintmax_t size = fs::file_size(*log, ec);
  if (ec) return;
  reply["output_truncated"] = true;
  reply["output_size"] = static_cast<uint64_t>(size);
}

Json all_mode_options_response(std::string_view output) {
  std::string value(output);
  if (value.size() > kAllOutputCap) {
    // The marker takes 15 bytes in UTF-8, so the cut starts at 131057. If the byte there continues
    // a character, the cut moves back to that character's first byte: one occupying 131056 to
    // 131058 is dropped whole, and the value ends up 131071 bytes long.
    size_t cut = kAllOutputCap - kAllOutputMarker.size();
    while (cut > 0 && util::is_utf8_continuation(value[cut])) --cut;  // a character boundary
    value.resize(cut);
    value += kAllOutputMarker;
  }
  return {{"mode", "all"}, {"options", Json::array({Json{{"display", "all output"}, {"value", std::move(value)}}})}};
}

namespace methods {

asio::awaitable<util::Result<Json>> run(const std::shared_ptr<runner::Runner>& runner, const std::string& dev_id,
                                        const Json& params) {
  std::string id = text_param(params, "id");
  if (id.empty()) co_return util::Error{"run requires params.id"};
  util::Result<Json> reply = co_await exec_button(runner, dev_id, std::move(id), string_map_param(params, "params"),
                                                  opt_text_param(params, "invoked_by"),
                                                  opt_text_param(params, "push_id"), opt_text_param(params, "run_id"));
  co_return reply;
}

util::Result<Json> run_result(const std::string& dev_id, const Json& params) {
  const std::string id = text_param(params, "id");
  if (id.empty()) return util::Error{"run_result requires params.id"};
  const std::string run_id = text_param(params, "run_id");
  Json reply;
  if (!run_id.empty()) {
    reply = lookup_run_result(id, run_id);
  } else {
    // Without a run id the newest history record answers. The live status is not consulted on this
    // path, so a run still going does not show up here.
    std::vector<Json> newest = api::read_history(id, 1, 0);
    reply = newest.empty() ? not_found() : found_record(std::move(newest.front()));
  }
  attach_run_result_output_meta_in(reply, run_output::run_output_dir(), dev_id);
  return reply;
}

// The name before :: is looked up among namespaces and types only, so run_output:: still means the
// namespace inside a function of the same name.
util::Result<Json> run_output(const std::string& dev_id, const Json& params) {
  return run_output::read_run_output(text_param(params, "run_id"), dev_id, count_param(params, "offset"),
                                     count_param(params, "len"));
}

asio::awaitable<util::Result<Json>> service_states(const std::shared_ptr<runner::Runner>& runner,
                                                   const std::string& dev_id, const Json&) {
  util::log_out("[chan] rpc service_states dev=" + util::log_safe(dev_id));
  Json running = Json::array();
  // "running" holds just the services in the Running state; those in another state are left out.
  // "active" comes from the runner as it is.
  for (const runner::ServiceHandle& service : runner->running_services())
    if (service.state == runner::ServiceHandle::State::Running) running.push_back(service.button_id);
  co_return Json{{"active", runner->active_button_ids()}, {"running", std::move(running)}};
}

asio::awaitable<util::Result<Json>> service_stop(const std::shared_ptr<runner::Runner>& runner,
                                                 const std::string& dev_id, const Json& params) {
  const std::string id = text_param(params, "id");
  util::log_out("[chan] rpc service_stop dev=" + util::log_safe(dev_id) + " id=" + util::log_safe(id));
  if (id.empty()) co_return util::Error{"service_stop requires params.id"};
  // The state is read before the stop, because afterwards it could no longer tell whether the
  // service had been running. An id with no service gives false.
  std::optional<runner::ServiceHandle> service = runner->service_state(id);
  const bool was_running = service && service->state == runner::ServiceHandle::State::Running;
  const bool killed = runner->service_stop(id);
  util::log_out("[chan] rpc service_stop dev=" + util::log_safe(dev_id) + " id=" + util::log_safe(id) +
                " killed=" + (killed ? "true" : "false") + " was_running=" + (was_running ? "true" : "false"));
  co_return Json{{"killed", killed}, {"was_running", was_running}};
}

asio::awaitable<util::Result<Json>> param_options(const std::shared_ptr<runner::Runner>& runner, const std::string&,
                                                  const Json& params) {
  const std::string id = text_param(params, "id");
  const std::string name = text_param(params, "name");
  model::ParamValues values = string_map_param(params, "values");
  std::optional<store::LoadedButton> button = api::find_button(id);
  if (!button) co_return util::Error{"unknown button id " + id};
  // Points into the button held in this coroutine's frame, so it remains valid after the run is
  // awaited.
  const model::ParamDef* param = nullptr;
  for (const model::ParamDef& candidate : button->def.params) {
    if (candidate.name != name) continue;
    param = &candidate;
    break;
  }
  if (!param) co_return util::Error{"unknown param " + name};
  if (!param->source_command) co_return util::Error{"param has no source_command"};
  // Bounds are checked as for a run, but missing values are not refused here, nor is a disabled
  // button.
  if (std::optional<model::OutOfRange> out = button->def.first_out_of_range(values))
    co_return util::Error{out->message};

  runner::RunRequest request;
  request.button_id = button->def.id;
  request.folder = button->folder;
  // The command is filled in while values is still intact; it is moved into the request further
  // down, so this order matters.
  request.command = api::fill_source_command(*param->source_command, values);
  request.timeout_secs = api::kOptionRunTimeoutSecs;
  request.mode = "short";
  request.invoked_by = std::string(api::kOptionRunLabel);
  request.values = std::move(values);
  runner::RunResult result = co_await runner->run_once_with_id(std::move(request), std::nullopt);
  if (result.exit_code != 0) co_return util::Error{"source_command failed: " + result.stderr_text.str()};

  const std::string output = result.stdout_text.str();
  // In this mode the output is one value, so it is not split into options.
  if (param->output_mode == "all") co_return all_mode_options_response(output);
  Json options = Json::array();
  for (const api::ParamOption& option : api::options_from_output(output, *param))
    options.push_back(Json{{"display", option.display}, {"value", option.value}});
  Json reply = {{"mode", param->output_mode.value_or("pick")}, {"options", std::move(options)}};
  // Many short options can outgrow the budget although the output is small: one with "a" as
  // display and value takes 27 bytes plus a comma, so 10,000 of them need about 280,000. The reply
  // then becomes a single option with the raw output, and its mode changes to "all".
  if (util::to_compact(reply).size() > kPhoneReplyBudget) co_return all_mode_options_response(output);
  co_return reply;
}

}  // namespace methods
}  // namespace chan

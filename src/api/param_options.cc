/*
 * Finds the choices for a parameter by running a command and reading what it prints.
 * resolve_options looks up the button and the parameter, has fill_source_command build the command
 * text, awaits the runner, then passes stdout to options_from_output, which takes it whole or
 * sends it line by line through option_of_line. Nothing is kept between calls: what is needed
 * across the await lives in the coroutine's own parameters and locals.
 */
#include "api/param_options.h"

#include "api/run_routes.h"
#include "runner/runner.h"
#include "util/text.h"

namespace api {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// `line` cut at the first `separator`; the whole line twice when it has none.
ParamOption split_at(std::string_view line, std::string_view separator) {
  // Only the first match cuts: with ":" the line "a:b:c" gives display "a" and value "b:c". An
  // empty separator would match at 0 and leave the display empty, so option_of_line rules it out
  // beforehand.
  size_t at = line.find(separator);
  if (at == std::string_view::npos) return {std::string(line), std::string(line)};
  return {std::string(line.substr(0, at)), std::string(line.substr(at + separator.size()))};
}

ParamOption option_of_line(std::string_view line, const model::ParamDef& param) {
  if (param.separator && !param.separator->empty()) return split_at(line, *param.separator);
  if (param.tab_separated.value_or(false))
    return split_at(line, line.find('\t') != std::string_view::npos ? "\t" : "\\t");
  return {std::string(line), std::string(line)};
}

OptionsFailure failure(OptionsFailure::Kind kind, std::string error) { return {kind, std::move(error), {}, {}}; }

}  // namespace

util::OrderedJson ParamOption::to_json() const {
  util::OrderedJson json = util::OrderedJson::object();
  json["display"] = display;
  json["value"] = value;
  return json;
}

boost::asio::awaitable<OptionsOutcome> resolve_options(std::shared_ptr<runner::Runner> runner, std::string id,
                                                       std::string name, model::ParamValues values) {
  std::optional<store::LoadedButton> button = find_button(id);
  if (!button) co_return failure(OptionsFailure::Kind::UnknownButton, "unknown button id");
  const model::ButtonDef& def = button->def;

  // Points into `button`, a local of this coroutine, so it stays valid while the runner is awaited
  // and when the output is read afterwards.
  const model::ParamDef* param = nullptr;
  for (const model::ParamDef& candidate : def.params)
    if (candidate.name == name) {
      param = &candidate;
      break;
    }
  if (!param) co_return failure(OptionsFailure::Kind::UnknownParam, "unknown param");
  if (std::optional<model::OutOfRange> out = def.first_out_of_range(values)) {
    OptionsFailure refused = failure(OptionsFailure::Kind::OutOfRange, "parameter out of range");
    refused.out_of_range = std::move(*out);
    co_return refused;
  }
  if (!param->source_command) co_return failure(OptionsFailure::Kind::NoSourceCommand, "param has no source_command");

  runner::RunRequest run;
  run.button_id = def.id;
  run.folder = button->folder;
  // Must come before `values` is moved into the run below, since the placeholders are filled from
  // it.
  run.command = fill_source_command(*param->source_command, values);
  run.timeout_secs = kOptionRunTimeoutSecs;
  run.mode = "short";
  run.invoked_by = std::string(kOptionRunLabel);
  run.values = std::move(values);
  runner::RunResult result = co_await runner->run_once(std::move(run));
  if (result.exit_code != 0) {
    OptionsFailure failed = failure(OptionsFailure::Kind::SourceFailed, "source_command failed");
    failed.stderr_text = result.stderr_text.str();
    co_return failed;
  }
  co_return options_from_output(result.stdout_text.str(), *param);
}

std::string fill_source_command(std::string_view source, const model::ParamValues& values) {
  std::string out;
  out.reserve(source.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = source.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const size_t inner = open + kOpen.size();
    const size_t close = source.find(kClose, inner);
    if (close == std::string_view::npos) break;
    const std::string_view name = source.substr(inner, close - inner);
    // In "ls {{dir}}/x" open is 3, inner 5, close 8 and end 10: "ls " is copied, the quoted value
    // follows, and the scan resumes at "/x".
    const size_t end = close + kClose.size();
    out.append(source.substr(pos, open - pos));
    if (!name.empty() && util::trim(name).size() == name.size()) {
      auto value = values.find(std::string(name));
      out += model::ButtonDef::shell_quote(value == values.end() ? std::string_view() : value->second);
    } else {
      out.append(source.substr(open, end - open));
    }
    pos = end;
  }
  out.append(source.substr(pos));
  return out;
}

std::vector<ParamOption> options_from_output(std::string_view output, const model::ParamDef& param) {
  // Tested before the loop, so empty output still yields one option with an empty value here,
  // while the line mode yields none.
  if (param.output_mode == "all") return {ParamOption{"all output", std::string(output)}};
  std::vector<ParamOption> options;
  while (!output.empty()) {
    const size_t feed = output.find('\n');
    // Without a line feed, substr takes all that is left. Trimming before the split also drops a
    // trailing tab, so "main" followed by a tab becomes an option with "main" as both texts, not
    // one with an empty value.
    const std::string_view line = util::trim_end(output.substr(0, feed));
    output = feed == std::string_view::npos ? std::string_view() : output.substr(feed + 1);
    if (!line.empty()) options.push_back(option_of_line(line, param));
  }
  return options;
}

}  // namespace api

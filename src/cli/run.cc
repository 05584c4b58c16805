/*
 * Runs one button from the command line and answers the process status. run_in finds the single
 * bundle of the id, checks the typed values, adds defaults and device values, lets each parameter
 * of type command get its value from a sourceCommand, and then renders and runs the button's
 * command. The values map is passed along this whole path: each stage reads what earlier ones put
 * there. Stages and the final run share one io_context and one runner, and run_to_end drives the
 * context on the calling thread, so they run one after another.
 */
#include "cli/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>

#include <boost/asio/co_spawn.hpp>

#include "cli/bundles.h"
#include "model/button_def.h"
#include "settings/device_id.h"
#include "settings/identity.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/number.h"
#include "util/os_error.h"
#include "util/text.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// resolve_stage prints this limit as the fixed text 30s, so both must change together.
constexpr uint64_t kSourceTimeoutSecs = 30;
constexpr size_t kShownSourceChars = 500;
constexpr size_t kShownCommandChars = 600;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The mode's lines, each "run {id}: {text}" in one write on stdout.
class Say {
 public:
  explicit Say(std::string_view id) : prefix_("run " + std::string(id) + ": ") {}
  void operator()(std::string_view text) const { util::log_out(prefix_ + std::string(text)); }
  // Returns the mode's failure status after the line.
  int fail(std::string_view text) const {
    (*this)("ERROR " + std::string(text));
    return 1;
  }

 private:
  std::string prefix_;
};

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

// Of two parameters with one name the first is found. The pointer leads into def.params and is
// good only while that vector is unchanged.
const model::ParamDef* find_param(const model::ButtonDef& def, std::string_view name) {
  for (const model::ParamDef& param : def.params)
    if (param.name == name) return &param;
  return nullptr;
}

template <class T>
std::string option_text(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// Every occurrence of `from` in `text` replaced by `to`, left to right; the inserted text is not
// searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // from must not be empty: it would match at every position and the loop would never end.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// `heading`, the output and a line break on stdout: in one write when it is held in memory, as it
// is read when it was spooled.
void print_output(std::string_view heading, const runner::OutputText& output) {
  if (!output.spooled()) {
    util::log_out(std::string(heading) + std::string(output.in_memory()));
    return;
  }
  if (!util::write_all(STDOUT_FILENO, heading)) return;
  output.read_pieces([](std::string_view piece) { return util::write_all(STDOUT_FILENO, piece).ok(); });
  (void)util::write_all(STDOUT_FILENO, "\n");
}

// Waits, when it goes out of scope, for the history trims of the runner's finished runs.
class HistoryTrimsAwaited {
 public:
  explicit HistoryTrimsAwaited(runner::Runner& runner) : runner_(runner) {}
  HistoryTrimsAwaited(const HistoryTrimsAwaited&) = delete;
  HistoryTrimsAwaited& operator=(const HistoryTrimsAwaited&) = delete;
  ~HistoryTrimsAwaited() { runner_.wait_for_history_trims(); }

 private:
  // Not owned, so the guard must be declared after the pointer that holds the runner; it is then
  // destroyed first and the runner still exists during the wait.
  runner::Runner& runner_;
};

// Runs one request on `runtime` until it completes.
runner::RunResult run_to_end(boost::asio::io_context& runtime, runner::Runner& runner, runner::RunRequest request) {
  std::optional<runner::RunResult> result;
  runner::RunResult failed;
  // Copied now because the request is moved into the coroutine below; a run that throws still
  // reports which button and caller it belonged to.
  failed.button_id = request.button_id;
  failed.invoked_by = request.invoked_by;
  boost::asio::co_spawn(runtime, runner.run_once(std::move(request)),
                        [&](std::exception_ptr error, runner::RunResult done) {
                          // An exception from the coroutine arrives here as a pointer and becomes
                          // stderr text, so callers of run_to_end handle failure as a result and
                          // need no catch.
                          if (error) {
                            try {
                              std::rethrow_exception(error);
                            } catch (const std::exception& e) {
                              failed.stderr_text = e.what();
                            } catch (...) {
                              failed.stderr_text = "run failed";
                            }
                            result = std::move(failed);
                          } else {
                            result = std::move(done);
                          }
                        });
  // An io_context that ran out of work stays stopped, and run_one would then return 0 at once. The
  // stages and the final run use the same context one after another, so each call restarts it.
  runtime.restart();
  // Handlers run one at a time so that the loop ends as soon as the result is there, even if other
  // work is still queued; 0 means that nothing is left that could bring a result.
  while (!result && runtime.run_one() > 0) {
  }
  return result ? std::move(*result) : std::move(failed);
}

// One line from stdin without its line break, read a byte at a time so that nothing beyond it is
// taken from children that inherit stdin. End of input gives what was read (possibly nothing).
util::Result<std::string> read_stdin_line() {
  std::string line;
  char byte;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::Error{util::last_os_error_text()};
    if (n == 0 || byte == '\n') return line;
    line.push_back(byte);
  }
}

// A decimal index: digits only, within 64 bits.
std::optional<uint64_t> parse_index(std::string_view text) {
  // all_of is true for an empty text, so that case is refused by itself; otherwise just pressing
  // Enter would read as index 0.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 passes and gives the largest value; for 6 the bound is
    // 1844674407370955160, so the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The findings over the given values; prints them and answers whether any is an error.
bool report_given_values(const model::ButtonDef& def, const model::ParamValues& given, const Say& say) {
  // Findings are collected and sorted so that the printed order follows their text, warnings
  // before errors. Only errors stop the run.
  std::vector<std::string> warnings, errors;
  for (const auto& [name, value] : given) {
    const model::ParamDef* param = find_param(def, name);
    if (!param) {
      std::vector<std::string> names;
      for (const model::ParamDef& p : def.params) names.push_back(p.name);
      std::sort(names.begin(), names.end());
      errors.push_back("unknown parameter " + in_quotes(name) +
                       " — this button's parameters: " + (names.empty() ? "(none)" : join(names, ", ")));
      continue;
    }
    const bool blank = util::is_blank(value);
    if (blank && !param->default_value)
      warnings.push_back("parameter " + in_quotes(name) + " is required (no default) but was given an empty value");
    // A blank value gets no check of type or options, so it passes even for a number.
    if (blank) continue;
    if (param->type == "number") {
      if (!util::parse_f64(util::trim(value))) {
        errors.push_back("parameter " + in_quotes(name) + " is type number but got non-numeric value " +
                         in_quotes(value));
      } else if (std::optional<std::string> bounds = param->number_bounds_error(value)) {
        errors.push_back(std::move(*bounds));
      }
    } else if (param->type == "select" && param->options && !param->options->empty()) {
      const std::vector<std::string>& options = *param->options;
      if (std::find(options.begin(), options.end(), value) == options.end())
        errors.push_back("parameter " + in_quotes(name) + " value " + in_quotes(value) +
                         " is not one of the allowed options: " + join(options, ", "));
    }
  }
  std::sort(warnings.begin(), warnings.end());
  std::sort(errors.begin(), errors.end());
  for (const std::string& warning : warnings) say("WARN " + warning);
  for (const std::string& error : errors) say("ERROR " + error);
  return !errors.empty();
}

// The placeholders of the command that nothing fills, each once.
std::vector<std::string> missing_params(const model::ButtonDef& def, const model::ParamValues& values,
                                        bool command_params_pending) {
  std::vector<std::string> missing;
  for (const std::string& name : model::ButtonDef::placeholder_tokens(def.command)) {
    const model::ParamDef* param = find_param(def, name);
    // Before the stages, a parameter of type command is not missing, as its stage may still fill
    // it, while a name that no parameter declares is missing at once. After them, a value or a
    // default is what counts, whatever the type.
    bool is_missing;
    if (command_params_pending)
      is_missing = !param || (param->type != "command" && !values.contains(name) && !param->default_value);
    else
      is_missing = !values.contains(name) && !(param && param->default_value);
    if (is_missing && std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
  }
  return missing;
}

// Resolves one parameter of type command into `values`. Returns the mode's failure status, or
// none to go on.
std::optional<int> resolve_stage(const model::ParamDef& param, const store::LoadedButton& button,
                                 model::ParamValues& values, boost::asio::io_context& runtime, runner::Runner& runner,
                                 std::string_view invoked_by, const Say& say) {
  const std::string& name = param.name;
  // A value that is already there, typed or from a default, skips both the command and the
  // question.
  if (auto given = values.find(name); given != values.end()) {
    say("stage " + name + "=<given: " + given->second + ">");
    return std::nullopt;
  }
  if (!param.source_command)
    return say.fail("stage " + name + ": type=command but no sourceCommand (provide " + name + "=…)");

  std::string command = *param.source_command;
  for (const std::string& token : model::ButtonDef::placeholder_tokens(*param.source_command)) {
    const std::string placeholder = "{{" + token + "}}";
    if (auto value = values.find(token); value != values.end()) {
      replace_all(command, placeholder, model::ButtonDef::shell_quote(value->second));
    } else {
      say("WARN stage " + name + ": " + placeholder + " not resolved yet (order?) — substituted empty");
      // Stages run in the order of def.params, so a token for a later one has no value yet. The
      // two quotes are an empty shell word, which keeps the arguments after it in their places.
      replace_all(command, placeholder, "''");
    }
  }
  say("stage " + name + ": executing sourceCommand (timeout 30s)\n  $ " +
      std::string(util::first_code_points(command, kShownSourceChars)));

  util::Result<runner::RunResult> stage =
      run_source_stage(runtime, runner, button.def.id, button.folder, command, invoked_by);
  if (!stage) return say.fail("stage " + name + " sourceCommand failed:\n" + stage.error());

  const std::string output = stage->stdout_text.str();
  // The output is kept whole, line breaks at its end included, and may be empty; no option is
  // parsed or asked for.
  if (param.output_mode == "all") {
    values[name] = output;
    say("stage " + name + " → all-mode output (" + std::to_string(output.size()) + " bytes)");
    return std::nullopt;
  }

  std::vector<PickOption> options = parse_options_lines(output, param.separator, param.tab_separated.value_or(false));
  if (options.empty())
    return say.fail("stage " + name + ": sourceCommand produced no selectable line (nothing to pick)");
  if (options.size() == 1) {
    say("stage " + name + ": single option [" + options[0].label + "] -> value=" + options[0].value);
    values[name] = options[0].value;
    return std::nullopt;
  }

  say("stage " + name + ": " + std::to_string(options.size()) + " options — pick one (index or value):");
  for (size_t i = 0; i < options.size(); ++i)
    util::log_out("  [" + std::to_string(i) + "] " + options[i].label + "  =>  " + options[i].value);
  util::Result<std::string> line = read_stdin_line();
  if (!line) return say.fail("stage " + name + ": stdin read failed: " + line.error());
  const std::string answer(util::trim(*line));

  const PickOption* picked = nullptr;
  // Digits are taken as an index before labels are looked at: with three options, 2 picks the last
  // and 3 is out of range even if some option is labelled 3. An empty answer reaches neither
  // branch and picks nothing.
  if (std::optional<uint64_t> index = parse_index(answer)) {
    if (*index >= options.size())
      return say.fail("stage " + name + ": index " + std::to_string(*index) + " out of range");
    picked = &options[*index];
  } else if (!answer.empty()) {
    auto by_label =
        std::find_if(options.begin(), options.end(), [&](const PickOption& o) { return o.label == answer; });
    auto by_value =
        std::find_if(options.begin(), options.end(), [&](const PickOption& o) { return o.value == answer; });
    // A label match wins over a value match, and the first option wins among equals.
    picked = by_label != options.end() ? &*by_label : by_value != options.end() ? &*by_value : nullptr;
  }
  if (!picked) return say.fail("stage " + name + ": " + in_quotes(answer) + " matches no option");
  values[name] = picked->value;
  return std::nullopt;
}

}  // namespace

int run(const std::vector<std::string>& args) { return run_in(store::buttons_dir(), args); }

// Answers 2 when no id is given, 1 when the button is refused or its run fails, and 0 when the
// command exits with 0 in time. The typed values and the placeholders that no stage can fill are
// checked before the first command runs.
int run_in(const fs::path& root, const std::vector<std::string>& args) {
  if (args.empty()) {
    util::log_out("run: usage: --run <button-id> [param=value …]");
    return 2;
  }
  const std::string& id = args.front();
  const Say say(id);

  model::ParamValues given;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first = splits: url=a=b gives url the value a=b. A name given twice keeps its last
    // value.
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      say("WARN ignoring " + in_quotes(arg) + " (want name=value)");
      continue;
    }
    given[arg.substr(0, eq)] = arg.substr(eq + 1);
  }

  // The one bundle of that name is the only one read: the listing would load the same button.
  std::optional<store::LoadedButton> loaded;
  fs::path bundle;
  std::error_code ec;
  // A root that is no folder leaves loaded empty, as does an id without a match, and both end as
  // an unknown id below.
  if (fs::is_directory(root, ec)) {
    std::vector<BundleMatch> matches = find_all_bundles_in(root, id);
    if (matches.size() == 1) {
      const BundleMatch& match = matches.front();
      loaded = store::load_bundle_at({display_path(match.path.filename()), match.folder, match.path});
      bundle = match.path;
    }
    if (matches.size() >= 2) {
      say("ERROR ambiguous button id " + in_quotes(id) + ": " + std::to_string(matches.size()) +
          " bundles share this directory name:");
      for (const BundleMatch& match : matches)
        say("  " + display_path(match.path) + " (folder " + in_quotes(match.folder) + ")");
      say("move or rename one of these bundles so the directory name is unique, then retry (--validate " + id +
          " lists the same candidates)");
      return 1;
    }
  }

  // The bundle was found by its folder name; the definition loaded from it must carry the same id.
  if (!loaded || loaded->def.id != id) return say.fail("unknown button id");
  const store::LoadedButton& button = *loaded;
  const model::ButtonDef& def = button.def;
  if (!def.enabled)
    return say.fail("button " + in_quotes(id) + " is disabled (enabled: false) — enable it before running");

  if (report_given_values(def, given, say)) return 1;

  // Declared before the runner and the guard, so it is destroyed last: the trims are awaited
  // first, then the runner is released, then the context goes.
  boost::asio::io_context runtime;
  std::shared_ptr<runner::Runner> runner = runner::Runner::create();
  // Runs trim their history after their result is in: the mode ends after those trims, however
  // it ends.
  const HistoryTrimsAwaited trims_awaited(*runner);
  const std::string invoked_by = "cli " + settings::device_label();

  model::ParamValues values = given;
  // A typed value wins over the default, even a blank one, because the test is whether the name is
  // present.
  for (const model::ParamDef& param : def.params)
    if (!values.contains(param.name) && param.default_value) values[param.name] = *param.default_value;
  store::fill_device_params(def, values);

  // Stops here, before any sourceCommand has run, when a placeholder has no way to be filled.
  if (std::vector<std::string> missing = missing_params(def, values, true); !missing.empty())
    return say.fail("missing params: " + join(missing, ", "));

  for (const model::ParamDef& param : def.params) {
    if (param.type != "command") continue;
    if (std::optional<int> status = resolve_stage(param, button, values, runtime, *runner, invoked_by, say))
      return *status;
  }

  if (std::vector<std::string> missing = missing_params(def, values, false); !missing.empty())
    return say.fail("missing params: " + join(missing, ", "));

  const std::string command = def.render_command(values);
  const model::RunMode mode = def.run_mode();
  const std::optional<int64_t> timeout = mode.effective_timeout(def.timeout);
  say("mode=" + std::string(mode.word()) + " timeout=" + option_text(timeout) + " folder=" + in_quotes(button.folder));
  say("command=[" + std::string(util::first_code_points(command, kShownCommandChars)) + "]");

  runner::RunRequest request;
  request.button_id = def.id;
  request.folder = button.folder;
  request.listed_bundle = bundle;
  request.command = command;
  if (timeout) request.timeout_secs = static_cast<uint64_t>(*timeout);
  request.mode = std::string(mode.word());
  request.invoked_by = invoked_by;
  request.values = values;
  const runner::RunResult result = run_to_end(runtime, *runner, std::move(request));

  say("exit=" + option_text(result.exit_code) + " timed_out=" + (result.timed_out ? "true" : "false") +
      " duration_ms=" + std::to_string(result.duration_ms));
  if (runner::is_blank_output(result.stdout_text)) {
    util::log_out("--- stdout ---\n(no stdout)");
  } else {
    print_output("--- stdout ---\n", result.stdout_text);
  }
  if (!runner::is_blank_output(result.stderr_text)) print_output("--- stderr ---\n", result.stderr_text);
  // An absent exit code does not equal 0, so a run that ended without one fails, as does one that
  // timed out.
  const bool ok = !result.timed_out && result.exit_code == 0;
  say(ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}

util::Result<runner::RunResult> run_source_stage(boost::asio::io_context& runtime, runner::Runner& runner,
                                                 std::string_view button_id, std::string_view folder,
                                                 std::string_view command, std::string_view invoked_by) {
  runner::RunRequest request;
  request.button_id = std::string(button_id);
  request.folder = std::string(folder);
  request.command = std::string(command);
  request.timeout_secs = kSourceTimeoutSecs;
  request.mode = "short";
  request.invoked_by = std::string(invoked_by);
  runner::RunResult result = run_to_end(runtime, runner, std::move(request));
  // Only exit code 0 lets the output be used; otherwise, also with no exit code, the stage's
  // stderr becomes the error text.
  if (result.exit_code == 0) return result;
  return util::Error{runner::is_blank_output(result.stderr_text) ? std::string("(no stderr)")
                                                                 : result.stderr_text.str()};
}

// Turns each non-empty line into a label and a value. With separator | the line a|b|c gives label
// a and value b|c, because only the first separator cuts; a line without one serves as both.
std::vector<PickOption> parse_options_lines(std::string_view text, const std::optional<std::string>& separator,
                                            bool tab_separated) {
  std::vector<PickOption> options;
  size_t start = 0;
  while (start < text.size()) {
    size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) newline = text.size();
    std::string_view line = util::trim_end(text.substr(start, newline - start));
    start = newline + 1;
    if (line.empty()) continue;

    auto cut = [&](std::string_view at) -> std::optional<PickOption> {
      size_t pos = line.find(at);
      if (pos == std::string_view::npos) return std::nullopt;
      return PickOption{std::string(line.substr(0, pos)), std::string(line.substr(pos + at.size()))};
    };
    std::optional<PickOption> option;
    // A separator that is set rules alone: a line lacking it is not tried with tabs.
    if (separator && !separator->empty()) {
      option = cut(*separator);
    } else if (tab_separated) {
      option = cut("\t");
      // Here the text is a backslash and the letter t, for commands that print the escape instead
      // of a tab.
      if (!option) option = cut("\\t");
    }
    options.push_back(option ? std::move(*option) : PickOption{std::string(line), std::string(line)});
  }
  return options;
}

}  // namespace cli

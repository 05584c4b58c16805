// A parameter's options: its source command run once through the runner, and the command's
// standard output turned into the choices a client offers, each a text to show and a value to
// fill in. One resolution serves POST /api/param_options, POST /api/run/:id/params/:name and the
// desktop window's `param_options` command, so that all of them answer alike.
//
//   OptionsOutcome outcome = co_await resolve_options(state.runner, "deploy", "branch", values);
//   if (const OptionsFailure* failure = std::get_if<OptionsFailure>(&outcome)) ... else ...
//
// resolve_options, step by step; the first step that fails ends it with its OptionsFailure:
//   1. the button: the first of the library (read afresh) whose id is exactly `id`;
//   2. the parameter: the button's first one whose name is exactly `name`;
//   3. the bounds: every given value within its number parameter's min and max (the values of
//      other parameters too);
//   4. the parameter's sourceCommand, which must be there;
//   5. the command, filled by fill_source_command, runs for at most 30 seconds under the label
//      "chain option-resolve" in mode "short" with the values; it is an ordinary run, recorded in
//      the button's status, tail and history;
//   6. an exit code other than 0 (a time-out and a failed start included) fails with the run's
//      stderr; otherwise the options are options_from_output of its stdout.
// The button's `enabled` flag, the parameter's type and device parameters play no part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/button_def.h"
#include "util/json.h"

namespace runner {
class Runner;
}

namespace api {

// The label under which option runs are recorded.
inline constexpr std::string_view kOptionRunLabel = "chain option-resolve";
// How long a source command may run.
inline constexpr uint64_t kOptionRunTimeoutSecs = 30;

struct ParamOption {
  std::string display;
  std::string value;

  // {"display","value"}
  util::OrderedJson to_json() const;
  bool operator==(const ParamOption&) const = default;
};

// Why options could not be resolved. `error` is the short text of the REST replies:
//   UnknownButton   "unknown button id"
//   UnknownParam    "unknown param"
//   OutOfRange      "parameter out of range", with `out_of_range` (its message is the bounds text)
//   NoSourceCommand "param has no source_command"
//   SourceFailed    "source_command failed", with the run's stderr in `stderr_text`
struct OptionsFailure {
  enum class Kind { UnknownButton, UnknownParam, OutOfRange, NoSourceCommand, SourceFailed };
  Kind kind;
  std::string error;
  std::optional<model::OutOfRange> out_of_range;
  std::string stderr_text;
};

using OptionsOutcome = std::variant<std::vector<ParamOption>, OptionsFailure>;

// The whole resolution above. Completes on the awaiting coroutine's executor once the source
// command has ended; never throws for a failure of the resolution.
boost::asio::awaitable<OptionsOutcome> resolve_options(std::shared_ptr<runner::Runner> runner, std::string id,
                                                       std::string name, model::ParamValues values);

// The source command with its placeholders filled, in one pass from left to right: a
// placeholder runs from "{{" to the next "}}"; one whose text between the braces is not empty
// and has no white space at either end becomes the shell-quoted value of that name (two single
// quotes when `values` has none); any other stays as written. Text put in is never scanned
// again, and an opening "{{" without a later "}}" ends the scan.
std::string fill_source_command(std::string_view source, const model::ParamValues& values);

// The options of a source command's output, by the parameter's outputMode, separator and
// tabSeparated:
//  - outputMode exactly "all": one option, display "all output", value the whole output;
//  - otherwise one option per line, in order (split at line feeds, white space removed at each
//    line's end, a carriage return included, and the lines left empty skipped), split in two at
//    the first `separator` when it is set and not empty, else with tabSeparated at the first tab
//    or, without one, at the first backslash-t pair; a line that does not split is both texts.
//    The two parts are not trimmed; nothing is sorted or removed as a duplicate.
std::vector<ParamOption> options_from_output(std::string_view output, const model::ParamDef& param);

}  // namespace api

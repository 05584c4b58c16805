// The --run mode: runs one button from the terminal exactly as the app would, without a server,
// window or phone channel, and reports every step on stdout ("run {id}: ..."). Arguments: the
// button id, then name=value pairs. Parameters of type command get their value from their source
// command, run first in declared order; when it offers several options the user picks one on
// stdin. Exit status: 0 when the run exited with code 0 in time, 1 for any error or failed run,
// 2 without a button id.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "runner/runner.h"
#include "util/result.h"

namespace cli {

// Runs the button in the library under {home}/.knobulate/buttons.
int run(const std::vector<std::string>& args);
// The same in the library under `root`.
int run_in(const std::filesystem::path& root, const std::vector<std::string>& args);

// One run of a parameter's source command as a short run of the button itself (timeout 30 s, no
// parameter values), so it shows in the button's status and history like any run. The result
// when it exited with code 0; otherwise its stderr, or "(no stderr)" when that is blank.
util::Result<runner::RunResult> run_source_stage(boost::asio::io_context& runtime, runner::Runner& runner,
                                                 std::string_view button_id, std::string_view folder,
                                                 std::string_view command, std::string_view invoked_by);

// One choice offered by a source command.
struct PickOption {
  std::string label;
  std::string value;
  bool operator==(const PickOption&) const = default;
};

// The choices in a source command's output: one per non-empty line (trailing white space
// dropped). A non-empty `separator` splits a line at its first occurrence into label and value;
// otherwise `tab_separated` splits at the first TAB, or else at the first written-out "\t";
// a line that is not split is both label and value.
std::vector<PickOption> parse_options_lines(std::string_view text, const std::optional<std::string>& separator,
                                            bool tab_separated);

}  // namespace cli

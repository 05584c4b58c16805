// The phone's runs and services: starting a button and getting its result, finding a run again
// after a lost reply, paging the spooled output of a long run, the services' states and stops,
// and the options of a parameter.
//
//   run            id params invoked_by push_id run_id   the run's result, or the service start
//   run_result     id run_id                             {"found", "entry", "state", ...}
//   run_output     run_id offset len                     a chunk of the run's spooled output
//   service_states                                       {"active", "running"}
//   service_stop   id                                    {"killed", "was_running"}
//   param_options  id name values                        {"mode", "options"}
//
// Every reply must fit one data-channel message: a run's result is measured as compact JSON
// against kPhoneReplyBudget; a result over it, or with more than kSpoolThreshold bytes of
// output, keeps only tails of stdout and stderr, says "output_truncated" and "output_size", and
// its whole output is spooled (run_output/run_output.h) for the phone that ran it to page
// through with run_output. A run waits on the runner's threads, so the channel's thread stays
// free meanwhile; requests are still answered one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "model/button_def.h"
#include "runner/runner.h"
#include "util/json.h"
#include "util/result.h"

namespace chan {

// Merged output longer than this is spooled.
inline constexpr uint64_t kSpoolThreshold = 100000;
// The largest reply of run and param_options as compact JSON: 512 below the message limit.
inline constexpr uint64_t kPhoneReplyBudget = 261632;
// The largest option value of an options object of mode "all", marker included.
inline constexpr uint64_t kAllOutputCap = 131072;

// The body of `run` for button `button_id` as the phone `dev_id` asks it: checks the button
// ("unknown button id", the disabled text, "missing params: {names}", the bounds message),
// labels the run ("invoked_by" sanitized when it is not blank, else "channel {device label}")
// and starts it. A service answers {"button_id", "exit_code": null, "mode": "service", "ok":
// true, "pid", "run_id", "timed_out": false} once spawned ("spawn failed: {e}" otherwise); any
// other mode answers the run's runner::RunResult once it has ended, fitted by fit_run_reply. A
// `run_id` that names another device's spool is not used: the run gets a new one.
boost::asio::awaitable<util::Result<util::Json>> exec_button(std::shared_ptr<runner::Runner> runner, std::string dev_id,
                                                             std::string button_id, model::ParamValues values,
                                                             std::optional<std::string> invoked_by,
                                                             std::optional<std::string> push_id,
                                                             std::optional<std::string> run_id);

// Leaves a result alone whose merged output is at most kSpoolThreshold bytes and whose compact
// JSON fits kPhoneReplyBudget. Otherwise marks it "output_truncated" with "output_size" (the
// merged output's bytes), spools the merged output for `dev_id` (a failure is logged
// "[run-output] spool write failed run_id={} bytes={}: {}" and changes nothing else), and cuts
// stdout and stderr to runner::cap_log_tail_n tails of N = 100,000 bytes, halving N until the
// JSON fits or N is 0.
void fit_run_reply(runner::RunResult& result, std::string_view dev_id);

// {"entry": the history record, "found": true, "state": "done"} for the newest of the button's
// last 200 records with this run id; else, when the button's status.json is of this run,
// {"entry": {"at", "button_id", "exit_code", "mode", "run_id", "state"}, "found": true,
// "state"}; else {"found": false}.
util::Json lookup_run_result(std::string_view button_id, std::string_view run_id);

// Adds "output_truncated": true and "output_size" to a lookup reply whose entry's run has a
// spooled output of `dev_id` in `spool_dir`; leaves it unchanged otherwise.
void attach_run_result_output_meta_in(util::Json& reply, const std::filesystem::path& spool_dir,
                                      std::string_view dev_id);

// {"mode": "all", "options": [{"display": "all output", "value"}]}: the value is the output
// itself up to kAllOutputCap bytes; a longer one is cut on a character boundary and ends with
// "\n…(truncated)", within kAllOutputCap bytes.
util::Json all_mode_options_response(std::string_view output);

namespace methods {

boost::asio::awaitable<util::Result<util::Json>> run(const std::shared_ptr<runner::Runner>& runner,
                                                     const std::string& dev_id, const util::Json& params);
util::Result<util::Json> run_result(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> run_output(const std::string& dev_id, const util::Json& params);
boost::asio::awaitable<util::Result<util::Json>> service_states(const std::shared_ptr<runner::Runner>& runner,
                                                                const std::string& dev_id, const util::Json& params);
// The stop waits for the service's process to go (up to about two seconds).
boost::asio::awaitable<util::Result<util::Json>> service_stop(const std::shared_ptr<runner::Runner>& runner,
                                                              const std::string& dev_id, const util::Json& params);
boost::asio::awaitable<util::Result<util::Json>> param_options(const std::shared_ptr<runner::Runner>& runner,
                                                               const std::string& dev_id, const util::Json& params);

}  // namespace methods
}  // namespace chan

// status.json: the record of a bundle's latest run, its reading and writing, and the small text
// helpers of runs (run ids, decoding a child's output).
#include <set>

#include "runner/run_files.h"
#include "runner/runner.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/path_lock.h"
#include "util/text.h"

namespace runner {
namespace {

using util::Json;

// Parse hands these keys to the JSON reader through is_field, and a repeat that the reader reports
// fails the whole parse. A key that parse looks up belongs here too, or its repetition would go
// unreported; keys that parse does not look up are ignored.
constexpr std::string_view kFields[] = {"button_id", "run_id",     "mode",    "pid",         "started_at", "state",
                                        "exit_code", "invoked_by", "command", "start_ticks", "boot_id"};

bool is_field(std::string_view key) {
  for (std::string_view field : kFields)
    if (field == key) return true;
  return false;
}

// For a `pid` of the wrong type the text ends in "expected u32 (key `pid`)". It covers a wrong
// JSON type only; numbers out of range get "invalid value" from parse itself.
util::Error type_error(const Json& value, std::string_view expected, std::string_view key) {
  return util::Error{"invalid type: " + util::describe_json(value) + ", expected " + std::string(expected) + " (key `" +
                     std::string(key) + "`)"};
}

util::Error missing(std::string_view key) { return util::Error{"missing field `" + std::string(key) + "`"}; }

// A text field: required ones fail when absent, the others default to the empty text.
util::Status read_text(const Json& object, std::string_view key, bool required, std::string& out) {
  auto it = object.find(key);
  // An absent optional key leaves `out` untouched, so the field keeps the value it had in the
  // fresh RunStatus. A null is not absence here: it goes on to the type check and fails.
  if (it == object.end()) return required ? util::Status(missing(key)) : util::Status();
  if (!it->is_string()) return type_error(*it, "a string", key);
  out = it->get<std::string>();
  return {};
}

}  // namespace

// --- RunStatus -----------------------------------------------------------------------------------

std::string RunStatus::to_json_text() const {
  // finish_status_file compares this text byte for byte with the file, so the same status must
  // give the same text each time; the ordered object keeps the keys in the order they are set.
  util::OrderedJson out = util::OrderedJson::object();
  out["button_id"] = button_id;
  out["run_id"] = run_id;
  out["mode"] = mode;
  out["pid"] = pid;
  out["started_at"] = util::format_rfc3339(started_at, util::UtcSuffix::kZ);
  out["state"] = state;
  // The exit code is written even when there is none, as null, while the three optional fields
  // below are left out altogether. Parse reads null and absence alike for all four.
  out["exit_code"] = exit_code ? util::OrderedJson(*exit_code) : util::OrderedJson(nullptr);
  out["invoked_by"] = invoked_by;
  if (command) out["command"] = *command;
  if (start_ticks) out["start_ticks"] = *start_ticks;
  if (boot_id) out["boot_id"] = *boot_id;
  return util::to_compact(out);
}

// The first problem found ends the parse with its error, so a caller gets a complete status or
// none of it. Duplicates are tested before the shape of the value.
util::Result<RunStatus> RunStatus::parse(std::string_view text) {
  auto parsed = util::parse_json_noting_duplicates(text, 1, is_field);
  if (!parsed) return util::Error{"status is not JSON"};
  if (parsed->duplicate_key) return util::Error{"duplicate field `" + *parsed->duplicate_key + "`"};
  const Json& object = parsed->value;
  if (!object.is_object()) return util::Error{"invalid type: " + util::describe_json(object) + ", expected a map"};

  RunStatus status;
  // Each row pairs a key with the member it fills and whether it must be present; `state` and
  // `invoked_by` may be missing, the other three may not.
  for (auto [key, out, required] :
       {std::tuple{"button_id", &status.button_id, true}, std::tuple{"run_id", &status.run_id, true},
        std::tuple{"mode", &status.mode, true}, std::tuple{"state", &status.state, false},
        std::tuple{"invoked_by", &status.invoked_by, false}}) {
    if (util::Status s = read_text(object, key, required, *out); !s) return util::Error{s.error()};
  }

  auto pid = object.find("pid");
  if (pid == object.end()) return missing("pid");
  if (!pid->is_number_integer()) return type_error(*pid, "u32", "pid");
  // The JSON library holds a parsed non-negative integer as unsigned and a negative one as signed,
  // so each is tested in its own type: 4294967296 fails the first test, -1 the second. What passes
  // fits the cast below.
  if (pid->is_number_unsigned() ? pid->get<uint64_t>() > UINT32_MAX : pid->get<int64_t>() < 0) {
    return util::Error{"invalid value: " + pid->dump() + ", expected u32 (key `pid`)"};
  }
  status.pid = static_cast<uint32_t>(pid->get<uint64_t>());

  auto started = object.find("started_at");
  if (started == object.end()) return missing("started_at");
  if (!started->is_string()) return type_error(*started, "a string", "started_at");
  std::optional<util::SystemTime> when = util::parse_rfc3339(started->get_ref<const std::string&>());
  if (!when) return util::Error{"invalid value: " + started->dump() + ", expected an RFC 3339 time (key `started_at`)"};
  status.started_at = *when;

  if (auto code = object.find("exit_code"); code != object.end() && !code->is_null()) {
    if (!code->is_number_integer()) return type_error(*code, "i32", "exit_code");
    // Same split by sign as for `pid`: 2147483648 is held unsigned and exceeds INT32_MAX, while -1
    // is held signed and lies within both bounds.
    bool fits = code->is_number_unsigned() ? code->get<uint64_t>() <= INT32_MAX
                                           : code->get<int64_t>() >= INT32_MIN && code->get<int64_t>() <= INT32_MAX;
    if (!fits) return util::Error{"invalid value: " + code->dump() + ", expected i32 (key `exit_code`)"};
    status.exit_code = static_cast<int32_t>(code->get<int64_t>());
  }

  if (auto command = object.find("command"); command != object.end() && !command->is_null()) {
    if (!command->is_string()) return type_error(*command, "a string", "command");
    status.command = command->get<std::string>();
  }
  if (auto ticks = object.find("start_ticks"); ticks != object.end() && !ticks->is_null()) {
    // Unlike `pid`, a number that cannot be taken as unsigned is reported as a type error, with no
    // separate range message.
    std::optional<uint64_t> value = util::as_unsigned(*ticks);
    if (!value) return type_error(*ticks, "u64", "start_ticks");
    status.start_ticks = *value;
  }
  if (auto boot = object.find("boot_id"); boot != object.end() && !boot->is_null()) {
    if (!boot->is_string()) return type_error(*boot, "a string", "boot_id");
    status.boot_id = boot->get<std::string>();
  }
  return status;
}

// --- The status file -------------------------------------------------------------------------------

namespace detail {

// Searches the library by id on each call, then builds the directory from the folder and id of the
// button found, so the answer follows the library's present state. None means that no such button
// was found.
std::optional<std::filesystem::path> listed_bundle_dir(std::string_view button_id) {
  std::optional<store::LoadedButton> button = store::find_button(button_id);
  if (!button) return std::nullopt;
  return store::bundle_dir(button->folder, button->def.id);
}

std::optional<RunStatus> read_status_file(const std::filesystem::path& file) {
  util::Result<std::string> text = util::read_file(file);
  // Bytes that are not UTF-8 are turned away before parsing. Callers cannot tell an absent file
  // from a malformed one, since each gives none.
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  util::Result<RunStatus> status = RunStatus::parse(*text);
  if (!status) return std::nullopt;
  return std::move(*status);
}

void write_status_file(const std::filesystem::path& file, const RunStatus& status) {
  // Held until the function returns, so it covers the write below as well.
  util::PathLock lock(file);
  // Whatever a crash leaves of status.json, the next start takes for no status or finishes.
  (void)util::overwrite_file_in_place(file, status.to_json_text());
}

// Changes only the state and exit code, and only while the file still belongs to the run in
// `running`. The lock is taken before the read and kept through the write; released in between, it
// would let a newer run's status be overwritten with this one's.
bool finish_status_file(const std::filesystem::path& file, const RunStatus& running, std::optional<int32_t> exit_code) {
  util::PathLock lock(file);
  util::Result<std::string> text = util::read_file(file);
  if (!text) return false;
  // Most often the file is still the text the run wrote, whose reading is `running` itself; only
  // another text needs reading.
  RunStatus status = running;
  if (*text != running.to_json_text()) {
    if (!util::is_valid_utf8(*text)) return false;
    util::Result<RunStatus> stored = RunStatus::parse(*text);
    // If run "b" has started since, the file names "b" while `running` names "a": the answer is
    // false and the file stays as it is.
    if (!stored || stored->run_id != running.run_id) return false;
    // Going on from the stored status, not from `running`, keeps whatever other fields were
    // changed in the file meanwhile.
    status = std::move(*stored);
  }
  status.state = "done";
  // None is stored as null, so a finished run without an exit code is told from a live one by its
  // state alone.
  status.exit_code = exit_code;
  (void)util::overwrite_file_in_place(file, status.to_json_text());
  return true;
}

}  // namespace detail

// Only the button has to be found; the path is returned whether or not a status file exists there
// yet.
std::optional<std::filesystem::path> status_path_for(std::string_view button_id) {
  std::optional<std::filesystem::path> bundle = detail::listed_bundle_dir(button_id);
  if (!bundle) return std::nullopt;
  return status_file_in(*bundle);
}

// With an id that the library does not list, nothing is written and the caller is not told.
void write_status_for(std::string_view button_id, const RunStatus& status) {
  std::optional<std::filesystem::path> path = status_path_for(button_id);
  if (path) detail::write_status_file(*path, status);
}

// Takes the bundle's directory itself, so unlike run_status it needs no library search.
std::optional<RunStatus> read_status_in(const std::filesystem::path& bundle) {
  return detail::read_status_file(status_file_in(bundle));
}

std::optional<RunStatus> Runner::run_status(std::string_view button_id) {
  std::optional<std::filesystem::path> path = status_path_for(button_id);
  if (!path) return std::nullopt;
  return detail::read_status_file(*path);
}

// The file holds one run only, the latest, so asking for an earlier run's id gives none even if
// that run finished normally.
std::optional<RunStatus> Runner::status_of(std::string_view button_id, std::string_view run_id) {
  std::optional<RunStatus> status = run_status(button_id);
  if (!status || status->run_id != run_id) return std::nullopt;
  return status;
}

// --- Run ids and output ------------------------------------------------------------------------------

bool is_valid_run_id(std::string_view run_id) { return util::is_id_text(run_id, 64); }

std::string decode_child_output(std::string_view bytes) { return util::lossy_utf8(bytes); }

}  // namespace runner

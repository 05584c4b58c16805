/*
 * Checks one button bundle by parsing the same button.yml text twice, as a plain YAML tree and as
 * a model::ButtonDef. validate_in drives it: check_document looks for keys and values in the tree,
 * then check_record examines the record and the files beside it, going back to the tree where the
 * YAML kind of a value matters. Findings collect in one Report and are printed together near the
 * end, whereas lines passed to say appear at once. A record that cannot be built ends the run
 * before check_record, after the findings of the tree have been printed.
 */
#include "cli/validate.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "artifact/formats.h"
#include "model/schedule.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/number.h"
#include "util/text.h"
#include "yaml/resolve.h"
#include "yaml/value.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The keys of button.yml, compared byte for byte.
constexpr std::array<std::string_view, 30> kTopLevelKeys = {
    "id",
    "title",
    "description",
    "command",
    "params",
    "color",
    "color_tl",
    "color_tr",
    "color_br",
    "color_bl",
    "size",
    "shape",
    "icon",
    "show_log",
    "enabled",
    "runMode",
    "run_mode",
    "notify_on_done",
    "restart_on_exit",
    "timeout",
    "history_limit",
    "output_path",
    "output_auto_open",
    "tags",
    "created_at",
    "updated_at",
    "schedule",
    "schedule_enabled",
    "param_groups",
    "paramGroups",
};

// The keys of one item of `params`.
constexpr std::array<std::string_view, 19> kParamKeys = {
    "name",       "type",        "default",   "description", "options",     "sourceCommand", "source_command",
    "outputMode", "output_mode", "separator", "isInternal",  "is_internal", "tabSeparated",  "tab_separated",
    "multiple",   "min",         "max",       "step",        "group",
};

// The keys accepted when schedule is written as a mapping instead of a cron string.
constexpr std::array<std::string_view, 4> kLegacyScheduleKeys = {"minute", "hour", "weekday", "month"};

// The values accepted for a parameter's type; check_param reports another word as an error and
// then skips the checks that depend on a known type.
constexpr std::array<std::string_view, 11> kKnownTypes = {
    "string", "number", "select", "device", "upload", "file", "path", "text", "boolean", "command", "image",
};

// N is deduced, so the key and type tables of different lengths share this one linear search.
template <size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Adds the quotes only; quotes or line breaks inside the text are not escaped.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "{{token}}", as a command writes a placeholder.
std::string braced(std::string_view token) { return "{{" + std::string(token) + "}}"; }

// A mapping key as text: the text under any tags, or "" for a key of another kind.
std::string key_text(const yaml::Value& key) {
  // A key that is not a string comes back as "", which is in none of the key tables, so it is
  // reported as an unknown key shown as "".
  const yaml::Value& plain = key.untagged();
  return plain.is_string() ? plain.as_string() : std::string();
}

// Bounds written as people write them: 1 rather than 1.0.
std::string number_text(double value) {
  // NaN and the infinities are spelled out here, so the plain formatter receives finite numbers
  // only.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return util::format_f64_plain(value);
}

// A letter or underscore, then letters, digits or underscores: "x2" passes, "2x" and "" do not.
// The ranges are spelled out so that only ASCII counts, whatever the locale.
bool is_identifier(std::string_view name) {
  // Must come first: front() and begin() + 1 below are undefined on an empty name.
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// An optional "#" and then exactly 3, 4, 6 or 8 hexadecimal digits.
bool is_hex_color(std::string_view color) {
  // After the sign is dropped only digits may remain, so "#fff" and "fff" both pass, while
  // "#12345" fails with five digits and "##fff" fails on its second sign.
  if (color.starts_with('#')) color.remove_prefix(1);
  if (color.size() != 3 && color.size() != 4 && color.size() != 6 && color.size() != 8) return false;
  return std::all_of(color.begin(), color.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// "/x", "\x" and "C:..." count as absolute, whichever system wrote them.
bool looks_absolute(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return true;
  // The emptiness test guards path[0], and the size test below guards path[1]; a lone "C" is
  // therefore relative and "C:" absolute.
  const bool letter = !path.empty() && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  return path.size() >= 2 && letter && path[1] == ':';
}

// Exact, case-sensitive comparison: {{File}} does not match a parameter named "file".
bool names_param(const model::ButtonDef& def, std::string_view name) {
  return std::any_of(def.params.begin(), def.params.end(), [&](const model::ParamDef& p) { return p.name == name; });
}

// Uses the overload with an error code, so a file system error while looking up a path does not
// throw and cut the report short.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Collects the findings of all checks in the order they are made. Holding them back lets
// validate_in print its line about the bundle before them and count them for the summary.
class Report {
 public:
  // The prefix is built once, so that each line printed through say carries the id.
  explicit Report(std::string_view id) : prefix_("validate " + std::string(id) + ": ") {}

  void error(std::string message) { issues_.push_back({Issue::Level::Error, std::move(message)}); }
  void warn(std::string message) { issues_.push_back({Issue::Level::Warn, std::move(message)}); }
  void add(std::vector<Issue> issues) { issues_.insert(issues_.end(), issues.begin(), issues.end()); }

  // Counted afresh on each call, so the number is right only once the checks that add findings
  // have finished.
  size_t errors() const {
    return static_cast<size_t>(
        std::count_if(issues_.begin(), issues_.end(), [](const Issue& i) { return i.level == Issue::Level::Error; }));
  }
  // Relies on Issue having just two levels: whatever is not an error is a warning. With a third
  // level this difference would be wrong.
  size_t warnings() const { return issues_.size() - errors(); }

  // One line of the report, printed at once.
  void say(std::string_view text) const { util::log_out(prefix_ + std::string(text)); }
  // Prints without clearing, so the counts for the summary are still available afterwards. A
  // second call would print the findings again.
  void print_issues() const {
    for (const Issue& issue : issues_) say(std::string(issue.level_word()) + " " + issue.message);
  }
  // True only without findings of either level; a report holding just warnings is not empty
  // although errors() is 0.
  bool empty() const { return issues_.empty(); }

 private:
  std::string prefix_;
  std::vector<Issue> issues_;
};

// The value (under any tags) of the first entry whose key is the text `key`.
const yaml::Value* entry_of(const yaml::Mapping* mapping, std::string_view key) {
  // A null mapping stands for a document that did not parse or is not a mapping. Callers can then
  // pass it on unchecked and find every key absent.
  if (!mapping) return nullptr;
  // Keys are compared without their tags, and the scan stops at the first match. The result points
  // into the mapping, so the parsed document must outlive it.
  for (const auto& [name, value] : *mapping)
    if (name.untagged().is_string() && name.untagged().as_string() == key) return &value.untagged();
  return nullptr;
}

// --- Checks of the plain YAML document ----------------------------------------------------------

void check_document(const yaml::Mapping& doc, Report& report) {
  // Looks at the keys themselves, which the checks of the record cannot do for names the record
  // has no field for.
  for (const auto& [key, value] : doc) {
    std::string name = key_text(key);
    if (!one_of(kTopLevelKeys, name))
      report.error("unknown top-level key " + in_quotes(name) +
                   " — this app does not interpret it (the value is preserved as-is and gets a marker comment "
                   "when saved)");
  }

  auto find = [&](std::string_view key) { return entry_of(&doc, key); };

  // An absent history_limit is fine; only a value that is present and that the model cannot
  // convert is reported.
  if (const yaml::Value* limit = find("history_limit"); limit && !model::history_limit_from_value(*limit))
    report.error("history_limit: " + model::history_limit_display(*limit) +
                 " is not a non-negative integer (0 = keep no run history; absent = 100)");

  if (const yaml::Value* schedule = find("schedule")) {
    // The cron text is checked here whatever the run mode is, while check_schedule looks at the
    // schedule's errors only for scheduled buttons.
    if (schedule->is_string()) {
      util::Result<model::Cron> cron = model::Cron::parse(schedule->as_string());
      if (!cron) report.error("schedule cron " + in_quotes(schedule->as_string()) + ": " + cron.error());
    } else if (schedule->is_mapping()) {
      // Each unknown key is an error of its own, but the mapping form as such is only a warning. A
      // block with just known keys therefore leaves the exit status at 0 if nothing else is wrong.
      for (const auto& [key, value] : schedule->as_mapping()) {
        std::string name = key_text(key);
        if (!key.untagged().is_string() || !one_of(kLegacyScheduleKeys, name))
          report.error("schedule unknown key " + in_quotes(name) + " (want minute/hour/weekday/month)");
      }
      report.warn("legacy block form — saving converts it to a cron string (e.g. schedule: \"0 9 * * 1\")");
    }
  }

  // Items are named by their position from 0, because a broken item may have no usable name: the
  // second one is params[1].
  if (const yaml::Value* params = find("params"); params && params->is_sequence()) {
    const yaml::Sequence& items = params->as_sequence();
    for (size_t i = 0; i < items.size(); ++i) {
      const yaml::Value& item = items[i].untagged();
      const std::string where = "params[" + std::to_string(i) + "]";
      if (!item.is_mapping()) {
        report.error(where + " is not a mapping");
        // as_mapping below needs a mapping, so an item of another kind gets this one error and the
        // loop moves on.
        continue;
      }
      for (const auto& [key, value] : item.as_mapping()) {
        std::string name = key_text(key);
        if (!key.untagged().is_string() || !one_of(kParamKeys, name))
          report.error(where + " unknown key " + in_quotes(name));
      }
    }
  }
}

// --- Checks of the record -----------------------------------------------------------------------

void check_schedule(const model::ButtonDef& def, model::RunMode mode, Report& report) {
  // Only the scheduled mode needs a schedule. In the other modes a schedule is harmless and gives
  // a warning.
  if (mode == model::RunMode::Scheduled) {
    if (!def.schedule) {
      report.error("runMode: scheduled but no schedule — a cron string is required (e.g. schedule: \"0 9 * * 1\")");
    } else {
      for (const std::string& error : def.schedule->errors)
        report.error("schedule " + in_quotes(def.schedule->expr) + ": " + error);
      // Nobody is there to enter values when a scheduled run starts, so parameters without a
      // default are errors. They are gathered into one message, such as "missing: a, b".
      std::vector<std::string> missing = def.schedule_missing_params();
      if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        report.error("scheduled runs unattended, so every parameter needs a default (missing: " + names + ")");
      } else if (def.schedule->errors.empty() && def.schedule->cron) {
        // Reached only when the schedule has no errors and no default is missing. Since say prints
        // at once, this line comes out before the folder line and the findings, and it does not
        // count as a finding.
        report.say("INFO schedule = " + def.schedule->describe() + " (host local time)");
      }
    }
  } else if (def.schedule) {
    report.warn("schedule is only used with runMode: scheduled — ignored for the current runMode");
  }

  // Can come on top of a finding above: a button in another mode with a schedule and
  // schedule_enabled: false gets two warnings, one for each ignored key.
  if (def.schedule_enabled == false && (!def.schedule || mode != model::RunMode::Scheduled))
    report.warn("schedule_enabled: false but there is no schedule (runMode: scheduled + schedule) — ignored");
}

// Takes the YAML value rather than a field of the record, so that a number, list or blank text can
// be reported as such. The value must already be free of tags, as entry_of returns it.
void check_output_path(const model::ButtonDef& def, const yaml::Value& value, Report& report) {
  if (!value.is_string() || util::is_blank(value.as_string())) {
    report.error("output_path: " + model::history_limit_display(value) + " is not a non-empty string");
    // The remaining checks read the value as text and have nothing to work on here.
    return;
  }
  const std::string& text = value.as_string();
  for (const std::string& token : model::ButtonDef::placeholder_tokens(text))
    if (!names_param(def, token))
      report.error("output_path references " + braced(token) + " but no param " + in_quotes(token));

  std::string_view path = util::trim(text);
  if (looks_absolute(path)) {
    // Both paths are reduced to components before they are compared. With home /home/u,
    // "/home/u/out.txt" passes, "/home/u2/out.txt" fails because "u2" is not "u", and
    // "/home/u/../x" fails because it reduces to home, x.
    const std::string home_dir = home();
    std::vector<std::string> base = normalize_path_components(home_dir);
    std::vector<std::string> parts = normalize_path_components(path);
    // The length test has to come first: std::equal reads as many components from parts as base
    // has, which would run past the end of a shorter path.
    if (parts.size() < base.size() || !std::equal(base.begin(), base.end(), parts.begin()))
      report.error("output_path: " + std::string(path) + " is an absolute path outside $HOME (" + home_dir +
                   ") — only paths under $HOME are allowed");
  }

  // Cuts down to the last component for either kind of separator: "out/a\b.txt" becomes "a\b.txt"
  // and then "b.txt".
  std::string_view name = path;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (size_t slash = name.rfind('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // With a placeholder in the file name the final name is known only at run time, so the extension
  // is not judged.
  if (name.find("{{") != std::string_view::npos) return;
  if (std::optional<std::string> extension = artifact::extension_of(name)) {
    if (!artifact::is_allowed_extension(*extension))
      report.warn("output_path extension ." + *extension +
                  " is not in the openable allowlist — at run time the file is left where it is (not moved to "
                  "history)");
  } else if (!name.empty()) {
    // A path that ends in a separator leaves an empty name and gets no warning about its
    // extension.
    report.warn("output_path has no extension — the file is still moved into history but cannot be opened");
  }
}

// A value of the wrong kind is an error, whereas true in a mode where it does nothing is a
// warning. An explicit false is accepted in every mode.
void check_output_auto_open(const yaml::Value& value, model::RunMode mode, Report& report) {
  if (!value.is_bool()) {
    report.error("output_auto_open: " + model::history_limit_display(value) +
                 " is not a boolean (true|false; absent = false)");
  } else if (value.as_bool() && mode != model::RunMode::Short) {
    report.warn("output_auto_open: true has no effect with run_mode: " + std::string(mode.word()) +
                " — auto-open applies to run_mode: short (Immediate) only");
  }
}

// Checks one parameter against itself and the names before it. `seen` is shared by the calls for
// one button and holds views of the names, so the parameters must stay in place until the last
// call.
void check_param(const model::ParamDef& param, std::vector<std::string_view>& seen, Report& report) {
  const std::string name = in_quotes(param.name);
  if (!is_identifier(param.name)) report.error("param name " + name + " not a valid {token} identifier");
  if (std::find(seen.begin(), seen.end(), param.name) != seen.end()) report.error("duplicate param name " + name);
  // The name is added even when it is a duplicate, so three parameters of one name give two
  // errors.
  seen.push_back(param.name);

  const std::string& type = param.type;
  const bool known = one_of(kKnownTypes, type);
  if (!known) {
    report.error("param " + name + " unknown type " + in_quotes(type));
  } else if (type != "number") {
    // Stray bounds are only a warning, since they are ignored for this type; for a number, wrong
    // bounds are errors.
    if (param.min || param.max || param.step)
      report.warn("param " + name + " min/max/step only apply to type number — ignored for type " + in_quotes(type));
  } else {
    if (param.default_value && !util::parse_f64(util::trim(*param.default_value)))
      report.error("param " + name + " number default " + in_quotes(*param.default_value) + " is not numeric");
    // Equal bounds are allowed, as they still leave one value. With min 10 and max 3 the message
    // shows the range 10..3 as empty.
    if (param.min && param.max && *param.max < *param.min) {
      const std::string min = number_text(*param.min), max = number_text(*param.max);
      report.error("param " + name + " min " + min + " > max " + max + " (allowed range " + min + ".." + max +
                   " is empty)");
    }
    // Written as a negated comparison so that NaN is rejected together with zero and negative
    // steps; `*param.step <= 0` would let NaN through.
    if (param.step && !(*param.step > 0))
      report.error("param " + name + " step " + number_text(*param.step) + " must be > 0");
  }

  if (known) {
    if (param.multiple == true && type != "upload" && type != "file")
      report.warn("param " + name + " multiple only applies to types file/upload — ignored for type " +
                  in_quotes(type));
    // A default can stand in for the source command, so the error needs both to be absent.
    if (type == "command" && !param.source_command && !param.default_value)
      report.error("param " + name + " type=command needs sourceCommand (or a static default)");
  }

  if (type == "boolean" && param.default_value && *param.default_value != "true" && *param.default_value != "false")
    report.error("param " + name + " boolean default " + in_quotes(*param.default_value) + " (true|false)");

  if (type == "select") {
    const bool no_options = !param.options || param.options->empty();
    // A missing list and an empty list count alike, and a default is enough to keep such a
    // parameter usable.
    if (no_options && !param.default_value)
      report.error("param " + name + " type=select with no options and no default (never selectable)");
    if (param.options)
      for (const std::string& option : *param.options)
        if (util::is_blank(option)) report.warn("param " + name + " has an empty option entry");
  }

  if (param.output_mode && *param.output_mode != "pick" && *param.output_mode != "all")
    report.error("param " + name + " outputMode " + in_quotes(*param.output_mode) + " (pick|all)");
}

// `doc` may be null when the YAML tree is not a mapping; the two output checks are then skipped
// while the rest still runs on the record.
void check_record(const model::ButtonDef& def, std::string_view id, const yaml::Mapping* doc,
                  const fs::path& bundle_dir, Report& report) {
  if (def.id != id)
    report.error("id " + in_quotes(def.id) + " != bundle dir name " + in_quotes(id) +
                 " (the app prefers the directory name — needs cleanup)");
  if (util::is_blank(def.title)) report.error("title is empty");
  if (util::is_blank(def.command)) report.error("command is empty");

  const model::RunMode mode = def.run_mode();
  check_schedule(def, mode, report);

  if (!util::is_blank(def.color) && !is_hex_color(def.color))
    report.warn("color " + in_quotes(def.color) + " not a hex color");
  if (def.shape != "square" && def.shape != "circle" && def.shape != "rounded")
    report.warn("unusual shape " + in_quotes(def.shape));
  // Both ends are valid: 1 and 86400 pass, 0 and 86401 give the warning. A missing timeout is not
  // checked.
  if (def.timeout && (*def.timeout < 1 || *def.timeout > 86400))
    report.warn("timeout " + std::to_string(*def.timeout) + " out of 1..86400 (clamped at run)");

  const yaml::Value* output_path = entry_of(doc, "output_path");
  if (output_path) check_output_path(def, *output_path, report);
  if (const yaml::Value* auto_open = entry_of(doc, "output_auto_open"))
    check_output_auto_open(*auto_open, mode, report);

  // Holds views into def.params, which stays unchanged for the whole of this function.
  std::vector<std::string_view> seen;
  for (const model::ParamDef& param : def.params) check_param(param, seen, report);

  for (const std::string& token : model::ButtonDef::placeholder_tokens(def.command))
    if (!names_param(def, token))
      report.error("command references " + braced(token) + " but no param " + in_quotes(token));

  // Gathers the references of the command and, in the loop below, of all source commands. The scan
  // of the bundle folder at the end needs them together to tell which files are used.
  std::vector<std::string> refs = knb_res_refs(def.command);
  for (const model::ParamDef& param : def.params) {
    if (!param.source_command) continue;
    for (const std::string& token : model::ButtonDef::placeholder_tokens(*param.source_command))
      if (!names_param(def, token))
        report.error("param " + in_quotes(param.name) + " sourceCommand references " + braced(token) +
                     " but no param " + in_quotes(token));
    for (std::string& ref : knb_res_refs(*param.source_command)) {
      // The test and the message use ref, so they must come before it is moved into refs.
      if (!path_exists(bundle_dir / ref))
        report.error("param " + in_quotes(param.name) + " $KNB_RES/" + ref + " missing (aux file not in bundle)");
      refs.push_back(std::move(ref));
    }
  }
  // Extracts the command's references again instead of walking refs, which by now also holds those
  // of the source commands, already checked above.
  for (const std::string& ref : knb_res_refs(def.command))
    if (!path_exists(bundle_dir / ref)) report.error("$KNB_RES/" + ref + " missing (aux file not in bundle)");

  report.add(default_path_issues(def, bundle_dir));

  // Makes sure as_string may be called on output_path in the loop below.
  const bool output_path_text = output_path && output_path->is_string() && !util::is_blank(output_path->as_string());
  for (const model::ParamDef& param : def.params) {
    // Searches for the exact text "{{name}}". A mention in output_path counts as a use, just like
    // one in a command.
    const std::string placeholder = braced(param.name);
    bool referenced = def.command.find(placeholder) != std::string::npos ||
                      (output_path_text && output_path->as_string().find(placeholder) != std::string::npos);
    for (const model::ParamDef& other : def.params)
      referenced = referenced || (other.source_command && other.source_command->find(placeholder) != std::string::npos);
    if (!referenced) report.warn("param " + in_quotes(param.name) + " never referenced in command/sourceCommand");
  }

  std::error_code ec;
  // If the folder cannot be opened, the error code takes the failure and the loop has no entries,
  // so no unused files are reported.
  for (const fs::directory_entry& entry : fs::directory_iterator(bundle_dir, ec)) {
    std::string name = display_path(entry.path().filename());
    // The definition itself and names starting with a dot are not expected to be referenced.
    if (name == "button.yml" || name.starts_with('.')) continue;
    const bool referenced = std::any_of(refs.begin(), refs.end(), [&](const std::string& ref) {
      // A folder counts as used when a reference leads into it: "data/list.txt" covers the entry
      // "data", but "database.txt" does not, because the next character must be a slash. The size
      // comparison keeps ref[name.size()] within the text.
      return ref == name || (ref.size() > name.size() && ref.starts_with(name) && ref[name.size()] == '/');
    });
    if (!referenced) report.warn("bundle file " + in_quotes(name) + " never referenced via $KNB_RES");
  }
}

}  // namespace

int validate(std::string_view id) { return validate_in(store::buttons_dir(), id); }

int validate_in(const fs::path& root, std::string_view id) {
  Report report(id);
  // The id is matched against folder names, so more than one bundle can come back.
  std::vector<BundleMatch> matches = find_all_bundles_in(root, id);
  if (matches.empty()) {
    report.say("ERROR unknown button id (no bundle with that folder name)");
    return 1;
  }
  const BundleMatch& bundle = matches.front();
  // Duplicates are an error, yet the first match is still checked in full so that its own findings
  // show as well.
  if (matches.size() > 1) report.error(duplicate_id_msg(id, matches));

  const fs::path file = bundle.path / "button.yml";
  util::Result<std::string> text = util::read_text_file(file, store::kMaxDefinitionBytes);
  if (!text) {
    // The duplicate error may already be waiting in the report and would be lost without this
    // call.
    report.print_issues();
    report.say("ERROR unreadable button.yml: " + text.error());
    return 1;
  }

  // Both parses run even if the first fails, so one run can report a YAML error and a record
  // error. `mapping` below points into `doc`, which therefore has to live until check_record
  // returns.
  util::Result<yaml::Value> doc = yaml::parse_value(*text);
  if (!doc) report.error("yaml parse failed: " + doc.error());
  util::Result<model::ButtonDef> def = model::ButtonDef::from_yaml(*text);
  if (!def) report.error("button def invalid: " + def.error());

  const yaml::Mapping* mapping = nullptr;
  if (doc && doc->untagged().is_mapping()) mapping = &doc->untagged().as_mapping();
  if (mapping) check_document(*mapping, report);

  // Without a record only the findings so far can be shown. There is at least one error here, the
  // one added for the record, hence the fixed status 1.
  if (!def) {
    report.print_issues();
    report.say("FAILED (" + std::to_string(report.errors()) + " error(s), " + std::to_string(report.warnings()) +
               " warning(s))");
    return 1;
  }

  check_record(*def, id, mapping, bundle.path, report);

  report.say("folder=" + in_quotes(bundle.folder) + " path=" + display_path(file) + " title=" + in_quotes(def->title) +
             " params=" + std::to_string(def->params.size()));
  report.print_issues();
  if (report.empty()) {
    report.say("OK (0 issues)");
    return 0;
  }
  // Warnings alone end with "WARNINGS ONLY" and status 0, so a calling script sees failure only
  // for errors.
  const bool failed = report.errors() > 0;
  report.say(std::to_string(report.errors()) + " error(s), " + std::to_string(report.warnings()) + " warning(s) — " +
             (failed ? "FAILED" : "WARNINGS ONLY"));
  return failed ? 1 : 0;
}

// Finds each "$KNB_RES", then takes the text after it up to white space or a stop character.
// Repeated references are kept as often as they occur.
std::vector<std::string> knb_res_refs(std::string_view command) {
  static constexpr std::string_view kVariable = "$KNB_RES";
  // Quotes, closing parentheses and command separators end a reference: in "$(cat $KNB_RES/a.txt)"
  // the result is "a.txt" without the parenthesis.
  static constexpr std::string_view kStops = "\"&');|";
  std::vector<std::string> refs;
  size_t pos = 0;
  while ((pos = command.find(kVariable, pos)) != std::string_view::npos) {
    size_t start = pos + kVariable.size();
    if (start < command.size() && command[start] == '{') {
      size_t close = command.find('}', start);
      if (close == std::string_view::npos) break;  // an unclosed group runs to the end: nothing follows it
      // A brace group directly after the variable is skipped, so the reference starts behind its
      // closing brace.
      start = close + 1;
    }
    size_t end = start;
    while (end < command.size()) {
      int32_t next = static_cast<int32_t>(end);
      UChar32 c;
      // Decodes a whole code point and moves `next` past it, so that Unicode spaces of several
      // bytes are recognised. Malformed bytes give a negative c and stay part of the reference.
      // `end` moves on only after the test, which leaves the stopping character out.
      U8_NEXT(reinterpret_cast<const uint8_t*>(command.data()), next, static_cast<int32_t>(command.size()), c);
      if ((c >= 0 && util::is_unicode_space(static_cast<char32_t>(c))) || kStops.find(command[end]) != kStops.npos)
        break;
      end = static_cast<size_t>(next);
    }
    std::string_view ref = util::trim(command.substr(start, end - start));
    while (ref.starts_with('/')) ref.remove_prefix(1);
    // A bare "$KNB_RES" names the folder itself and leaves nothing after trimming, so it adds no
    // reference.
    if (!ref.empty() && !ref.starts_with("{{")) refs.emplace_back(ref);
    // Resumes at the start of the reference, not its end, so a second variable inside the same
    // word is found too. start is always beyond the old pos, so the loop ends.
    pos = start;
  }
  return refs;
}

// Works on the text alone, without looking at the disk, so symbolic links are not resolved and the
// path need not exist.
std::vector<std::string> normalize_path_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The last component ends at path.size(), which sets start one past it and stops the loop. An
  // empty path or a trailing slash only yields an empty part, which is dropped.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = slash + 1;
  }
  return parts;
}

std::string home() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    // Returns a copy, because the text behind getenv belongs to the environment and may change
    // later.
    if (value && !util::is_blank(value)) return std::string(util::trim(value));
  }
  return "/tmp";
}

std::string duplicate_id_msg(std::string_view id, const std::vector<BundleMatch>& matches) {
  std::string paths;
  for (const BundleMatch& match : matches) paths += (paths.empty() ? "" : ", ") + display_path(match.path);
  return "duplicate id " + in_quotes(id) + ": " + std::to_string(matches.size()) +
         " bundles share this directory name: " + paths;
}

std::vector<Issue> default_path_issues(const model::ButtonDef& def, const fs::path& bundle_dir) {
  std::vector<Issue> issues;
  for (const model::ParamDef& param : def.params) {
    if (!param.default_value) continue;
    const std::string& type = param.type;
    // An image default is always split as a list, file and upload only with multiple set to true,
    // and path is always a single entry. Other types are skipped.
    const bool many = type == "image" || ((type == "file" || type == "upload") && param.multiple == true);
    const bool one = !many && (type == "file" || type == "upload" || type == "path");
    if (!many && !one) continue;

    std::vector<std::string> paths;
    if (many) {
      for (const std::string& line : model::ButtonDef::split_multi_values(*param.default_value)) paths.push_back(line);
    } else if (!util::is_blank(*param.default_value)) {
      // A blank default names no file, so it adds nothing to look up.
      paths.emplace_back(util::trim(*param.default_value));
    }

    for (const std::string& written : paths) {
      std::string path = written;
      if (size_t tilde = path.find('~'); tilde != std::string::npos) path.replace(tilde, 1, home());
      // Stays empty for a relative path, which then gives no warning.
      std::optional<fs::path> lookup;
      if (path.starts_with("$KNB_RES")) {
        std::string_view rest = std::string_view(path).substr(std::string_view("$KNB_RES").size());
        while (rest.starts_with('/')) rest.remove_prefix(1);
        // The leading slashes had to go first: joining a folder with an absolute path would
        // discard bundle_dir and look in the root instead.
        lookup = bundle_dir / rest;
      } else if (path.starts_with('/')) {
        lookup = fs::path(path);
      }
      // The message shows the path as written in button.yml, not the expanded one, so it can be
      // found there by searching.
      if (lookup && !path_exists(*lookup))
        issues.push_back(
            {Issue::Level::Warn, "param " + in_quotes(param.name) + " default path not found: " + written});
    }
  }
  return issues;
}

}  // namespace cli

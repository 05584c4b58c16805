/*
 * Carries out phone requests that create, change, move and delete buttons and folders. The
 * handlers in `methods` check the request, look an existing button up by id to learn its folder,
 * and leave the work to the store, whose failure text becomes the reply's error. Edits are made in
 * a callback on the record that store::update_button() passes in, not on the copy the lookup
 * returned. The apply and merge helpers read an absent key as "no change", so a phone may send
 * only the fields it edits.
 */
#include "chan/phone_edits.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "api/run_routes.h"
#include "chan/rpc_params.h"
#include "store/edits.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/log.h"
#include "util/text.h"

namespace chan {
namespace {

using util::Json;

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// The caller builds `reply` in advance; it is dropped when the store reports a failure.
util::Result<Json> status_reply(const util::Status& status, Json reply) {
  if (!status) return util::Error{status.error()};
  return reply;
}

// A JSON integer within the signed 64-bit range.
std::optional<int64_t> as_i64(const Json& value) {
  // Unsigned values are tested first because is_number_integer() accepts them too, and reading
  // 9223372036854775808 as int64_t would wrap to a negative number. Here it gives nullopt, as do
  // 3.5 and "3".
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    return u <= static_cast<uint64_t>(kI64Max) ? std::optional<int64_t>(static_cast<int64_t>(u)) : std::nullopt;
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// The fields of button_edit_full's `def` that merge_phone_params and the apply operations leave
// to this function.
void apply_phone_fields(model::ButtonDef& def, const Json& phone_def) {
  // A value that is not a string leaves the field alone, but an empty string is stored as it is.
  for (auto [key, field] : std::array<std::pair<std::string_view, std::string*>, 5>{{{"title", &def.title},
                                                                                     {"command", &def.command},
                                                                                     {"icon", &def.icon},
                                                                                     {"color", &def.color},
                                                                                     {"shape", &def.shape}}}) {
    if (const Json* value = param_member(phone_def, key); value && value->is_string())
      *field = value->get<std::string>();
  }
  // The corner colours can be removed: a key that is present with null or another non-string
  // clears the colour, while an absent key keeps it.
  for (auto [key, field] :
       std::array<std::pair<std::string_view, std::optional<std::string>*>, 4>{{{"color_tl", &def.color_tl},
                                                                                {"color_tr", &def.color_tr},
                                                                                {"color_br", &def.color_br},
                                                                                {"color_bl", &def.color_bl}}}) {
    if (const Json* value = param_member(phone_def, key))
      *field = value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
  }
  for (auto [key, field] :
       std::array<std::pair<std::string_view, bool*>, 3>{{{"show_log", &def.show_log},
                                                          {"notify_on_done", &def.notify_on_done},
                                                          {"restart_on_exit", &def.restart_on_exit}}}) {
    // The presence test comes first so that a flag the phone left out is not reset.
    if (param_member(phone_def, key)) *field = true_param(phone_def, key);
  }
  if (auto description = opt_text_param(phone_def, "description")) def.description = std::move(*description);
  if (const Json* size = param_member(phone_def, "size"); size && size->is_number()) def.size = size->get<double>();
  if (auto run_mode = opt_text_param(phone_def, "run_mode")) def.run_mode_text = std::move(*run_mode);
  if (const Json* enabled = param_member(phone_def, "enabled"); enabled && enabled->is_boolean())
    def.enabled = enabled->get<bool>();
  // Unlike size and enabled, a timeout that is present but no 64-bit integer, null for instance,
  // clears the stored one.
  if (const Json* timeout = param_member(phone_def, "timeout")) def.timeout = as_i64(*timeout);
  // The list is replaced, not merged: ["a", 1, "b"] stores a and b, and [] removes all tags. A
  // value that is not an array changes nothing.
  if (const Json* tags = param_member(phone_def, "tags"); tags && tags->is_array()) {
    def.tags.clear();
    for (const Json& tag : *tags)
      if (tag.is_string()) def.tags.push_back(tag.get<std::string>());
  }
}

// A parameter field that an edited entry takes from its earlier self when it does not carry it:
// its key forms, its place in the positional array form, and how to copy it.
struct InheritedField {
  // An empty second key means the field has one spelling only.
  std::array<std::string_view, 2> keys;
  size_t position;
  void (*copy)(model::ParamDef& to, const model::ParamDef& from);
};

// Each instantiation is a plain function with the same signature, which lets one table hold fields
// of different types.
template <auto Member>
void copy_member(model::ParamDef& to, const model::ParamDef& from) {
  to.*Member = from.*Member;
}

using P = model::ParamDef;
// The positions have to match the order of the array form. An array entry of 6 elements carries
// options (4) and source_command (5) and inherits the fields at 6 to 14.
const std::array<InheritedField, 11> kInheritedFields = {{
    {{"options", ""}, 4, copy_member<&P::options>},
    {{"sourceCommand", "source_command"}, 5, copy_member<&P::source_command>},
    {{"outputMode", "output_mode"}, 6, copy_member<&P::output_mode>},
    {{"separator", ""}, 7, copy_member<&P::separator>},
    {{"isInternal", "is_internal"}, 8, copy_member<&P::is_internal>},
    {{"tabSeparated", "tab_separated"}, 9, copy_member<&P::tab_separated>},
    {{"multiple", ""}, 10, copy_member<&P::multiple>},
    {{"min", ""}, 11, copy_member<&P::min>},
    {{"max", ""}, 12, copy_member<&P::max>},
    {{"step", ""}, 13, copy_member<&P::step>},
    {{"group", ""}, 14, copy_member<&P::group>},
}};

// True when the entry gives the field a value of its own, null included.
bool carries(const Json& entry, const InheritedField& field) {
  // An array carries each position below its length, so a null placed there counts as the entry's
  // own value and blocks inheritance.
  if (entry.is_array()) return field.position < entry.size();
  for (std::string_view key : field.keys)
    if (!key.empty() && param_member(entry, key)) return true;
  return false;
}

// The names of all bundles, loaded or not, so that a new button never takes over a bundle
// directory whose button.yml could not be read.
std::set<std::string> taken_ids() {
  // Collects across all folders, because handlers look a button up by its id alone.
  store::Listing listing = store::load_all_with_problems();
  std::set<std::string> taken;
  for (const store::LoadedButton& button : listing.buttons) taken.insert(button.def.id);
  for (const store::BrokenBundle& broken : listing.broken) taken.insert(broken.name);
  return taken;
}

// Anything at all at the place, a dangling link included.
bool occupied(const std::filesystem::path& path) {
  struct stat st {};
  // lstat examines the link itself; stat would follow it and report a dangling one as absent.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void apply_phone_schedule(model::ButtonDef& def, const Json& phone_def) {
  // Null removes the schedule and a string is read as a cron expression; a value of another type
  // leaves the schedule unchanged.
  if (const Json* schedule = param_member(phone_def, "schedule")) {
    if (schedule->is_null())
      def.schedule.reset();
    else if (schedule->is_string())
      def.schedule = model::Schedule::from_cron(schedule->get_ref<const std::string&>());
  }
  // A value that is not a boolean, null included, returns the setting to unset rather than to
  // false.
  if (const Json* enabled = param_member(phone_def, "schedule_enabled"))
    def.schedule_enabled = enabled->is_boolean() ? std::optional<bool>(enabled->get<bool>()) : std::nullopt;
}

void apply_phone_history_limit(model::ButtonDef& def, const Json& phone_def) {
  const Json* limit = param_member(phone_def, "history_limit");
  if (!limit) return;
  std::optional<uint64_t> count = util::as_unsigned(*limit);
  // The upper bound keeps the cast from turning a huge count negative. A value that fails the
  // test, such as -1, null or text, leaves the stored limit in place.
  if (count && *count <= static_cast<uint64_t>(kI64Max)) def.history_limit = yaml::Value(static_cast<int64_t>(*count));
}

void apply_phone_output_path(model::ButtonDef& def, const Json& phone_def) {
  std::optional<std::string> path = opt_text_param(phone_def, "output_path");
  // A blank path is ignored, so this function cannot remove a stored path. A path that is accepted
  // keeps its surrounding spaces.
  if (path && !util::is_blank(*path)) def.output_path = yaml::Value(std::move(*path));
}

void apply_phone_output_auto_open(model::ButtonDef& def, const Json& phone_def) {
  const Json* open = param_member(phone_def, "output_auto_open");
  if (open && open->is_boolean()) def.output_auto_open = yaml::Value(open->get<bool>());
}

// Builds the new list on the side and stores it only after the last entry has parsed, so an error
// leaves def.params as it was. `prior` holds the parameters before the edit and supplies the
// fields an entry omits.
util::Status merge_phone_params(model::ButtonDef& def, const Json& phone_def,
                                const std::vector<model::ParamDef>& prior) {
  const Json* entries = param_member(phone_def, "params");
  // No array means the parameters stay; an empty array removes them all.
  if (!entries || !entries->is_array()) return {};
  std::vector<model::ParamDef> merged;
  merged.reserve(entries->size());
  for (const Json& entry : *entries) {
    util::Result<model::ParamDef> param = model::ParamDef::from_json(entry);
    if (!param) return util::Error{"bad param: " + param.error()};
    if (!param->name.empty() && !prior.empty()) {
      // orig_name lets a renamed parameter find its earlier self: an entry now named "target" with
      // orig_name "host" inherits from the old "host". Without orig_name the current name is
      // looked up.
      const std::string lookup = opt_text_param(entry, "orig_name").value_or(param->name);
      for (const model::ParamDef& earlier : prior) {
        if (earlier.name != lookup) continue;
        // Only fields the entry does not carry are copied, so an explicit null from the phone is
        // kept instead of being replaced by the old value.
        for (const InheritedField& field : kInheritedFields)
          if (!carries(entry, field)) field.copy(*param, earlier);
        // When earlier parameters share a name, the first one supplies the fields.
        break;
      }
    }
    merged.push_back(std::move(*param));
  }
  // The phone's list sets both order and membership: an earlier parameter that no entry mentions
  // is gone.
  def.params = std::move(merged);
  return {};
}

// Keeps ASCII letters in lower case and digits, and joins the rest with single dashes. "Build &
// Run!" becomes "build-run": space, & and space give one dash, and the dash from "!" is cut off at
// the end. A title without such letters or digits gives "button".
std::string base_id_from_title(std::string_view title) {
  std::string id;
  for (char c : title) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // Setting bit 0x20 turns an ASCII capital into its small letter ('A' 0x41 to 'a' 0x61) and
    // leaves small letters unchanged. Digits are copied as they are.
    if (letter || digit)
      id += letter ? static_cast<char>(c | 0x20) : c;
    else if (!id.empty() && id.back() != '-')
      id += '-';  // a character of several bytes gives one dash: the dashes of one run merge
  }
  while (!id.empty() && id.back() == '-') id.pop_back();
  return id.empty() ? "button" : id;
}

namespace methods {

util::Result<Json> button_update(const std::string&, const Json& params) {
  const std::string id = text_param(params, "id");
  // The lookup supplies the folder, which the store needs together with the id.
  std::optional<store::LoadedButton> button = api::find_button(id);
  if (!button) return util::Error{"unknown button id " + id};
  // The stored record is changed under its file's lock, so an edit saved meanwhile stays.
  auto change = [&](model::ButtonDef& def) -> util::Result<bool> {
    for (auto [key, field] : std::array<std::pair<std::string_view, std::string*>, 4>{
             {{"title", &def.title}, {"color", &def.color}, {"icon", &def.icon}, {"shape", &def.shape}}}) {
      std::string_view text = util::trim(text_param(params, key));
      if (!text.empty()) *field = std::string(text);
    }
    // A description that is sent replaces the old one even when it trims to nothing, so this is
    // how a phone empties it.
    if (auto description = opt_text_param(params, "description"))
      def.description = std::string(util::trim(*description));
    return true;
  };
  if (util::Result<bool> saved = store::update_button(button->folder, id, change); !saved)
    return util::Error{saved.error()};
  return Json{{"folder", button->folder}, {"ok", true}};
}

// The id is used only to find the button; the helpers called here do not write def.id, so an id
// inside `def` has no effect.
util::Result<Json> button_edit_full(const std::string& dev_id, const Json& params) {
  const std::string id = text_param(params, "id");
  const Json* phone_def = param_member(params, "def");
  if (!phone_def || !phone_def->is_object()) return util::Error{"button_edit_full requires params.def"};
  if (id.empty()) return util::Error{"button_edit_full requires params.id"};
  std::optional<store::LoadedButton> button = api::find_button(id);
  if (!button) return util::Error{"unknown button id"};

  auto change = [&](model::ButtonDef& def) -> util::Result<bool> {
    // Copied before the edits as the reference for merge_phone_params, which later replaces
    // def.params.
    const std::vector<model::ParamDef> prior = def.params;
    apply_phone_fields(def, *phone_def);
    apply_phone_schedule(def, *phone_def);
    apply_phone_history_limit(def, *phone_def);
    apply_phone_output_path(def, *phone_def);
    apply_phone_output_auto_open(def, *phone_def);
    // A bad parameter makes the callback return an error although other fields of `def` have
    // already been changed, so the error has to reach update_button().
    if (util::Status merged = merge_phone_params(def, *phone_def, prior); !merged) return util::Error{merged.error()};
    return true;
  };
  if (util::Result<bool> saved = store::update_button(button->folder, id, change); !saved)
    return util::Error{saved.error()};
  util::log_out("[chan] rpc button_edit_full dev=" + util::log_safe(dev_id) + " id=" + util::log_safe(id));
  return Json{{"ok", true}};
}

// Checks everything it can before touching the disk: title, record, command and placeholders come
// first, then the search for a free id, and saving is last.
util::Result<Json> button_create(const std::string& dev_id, const Json& params) {
  const std::string folder(util::trim(text_param(params, "folder")));
  const Json* phone_def = param_member(params, "def");
  if (!phone_def || !phone_def->is_object()) return util::Error{"button_create requires params.def"};
  const std::string title(util::trim(text_param(*phone_def, "title")));
  if (title.empty()) return util::Error{"title required"};

  // A copy, because the request is const and its id must be overwritten before parsing.
  Json record_json = *phone_def;
  record_json["id"] = "";  // the id comes from the title, whatever the phone sent
  util::Result<model::ButtonDef> record = model::ButtonDef::from_json(record_json);
  if (!record) return util::Error{"bad def: " + record.error()};
  model::ButtonDef& def = *record;
  // Replaces the parsed title by the trimmed one, which is also what the id is made from.
  def.title = title;
  if (util::is_blank(def.command)) return util::Error{"command required"};

  // Every placeholder in the command needs a declared parameter. If the command uses x and y but
  // only x is declared, the reply is "undefined params: y".
  std::vector<std::string> undefined;
  for (std::string& name : model::ButtonDef::placeholder_tokens(def.command)) {
    bool declared = false;
    for (const model::ParamDef& param : def.params) declared = declared || param.name == name;
    if (!declared) undefined.push_back(std::move(name));
  }
  if (!undefined.empty()) return util::Error{"undefined params: " + util::join(undefined, ", ")};

  const std::set<std::string> taken = taken_ids();
  const std::string base = base_id_from_title(title);
  std::string id = base;
  // Tries the plain id first, then numbers from 2: with "backup" and "backup-2" taken, the result
  // is "backup-3". The set covers bundles in all folders; occupied() also catches a stray file or
  // link at the target place, which the listing may not name.
  for (uint64_t n = 2; taken.contains(id) || occupied(store::bundle_dir(folder, id)); ++n)
    id = base + "-" + std::to_string(n);
  def.id = id;

  // `def` is moved away here, so the log line and the reply use the separate `id`.
  if (util::Status saved = store::save_button(folder, std::move(def)); !saved) return util::Error{saved.error()};
  util::log_out("[chan] rpc button_create dev=" + util::log_safe(dev_id) + " folder=" + util::log_safe(folder) +
                " id=" + util::log_safe(id));
  return Json{{"folder", folder}, {"id", id}, {"ok", true}};
}

util::Result<Json> button_delete(const std::string&, const Json& params) {
  const std::string id = text_param(params, "id");
  std::optional<store::LoadedButton> button = api::find_button(id);
  if (!button) return util::Error{"unknown button id " + id};
  // The folder comes from the lookup, so the phone needs to send only the id.
  return status_reply(store::delete_button(button->folder, id), Json{{"ok", true}});
}

util::Result<Json> button_move(const std::string&, const Json& params) {
  const std::string id = text_param(params, "id");
  const std::string to = text_param(params, "to");
  std::optional<store::LoadedButton> button = api::find_button(id);
  if (!button) return util::Error{"unknown button id " + id};
  // `from` is the folder found before the move. `to` is handed over and echoed as sent, without a
  // check here.
  return status_reply(store::move_button(button->folder, id, to, std::nullopt),
                      Json{{"from", button->folder}, {"ok", true}, {"to", to}});
}

util::Result<Json> folder_create(const std::string&, const Json& params) {
  const std::string path = text_param(params, "path");
  // Only blank paths are refused here; other rules for folder names are left to the store. The
  // reply repeats the path as the phone sent it, untrimmed.
  if (util::is_blank(path)) return util::Error{"folder_create requires params.path"};
  return status_reply(store::create_folder(path), Json{{"folder", path}, {"ok", true}});
}

util::Result<Json> folder_rename(const std::string&, const Json& params) {
  const std::string path = text_param(params, "path");
  const std::string name = text_param(params, "name");
  // Only the new name is checked; the path goes to the store as it came.
  if (util::is_blank(name)) return util::Error{"folder_rename requires params.name"};
  return status_reply(store::rename_folder(path, name), Json{{"ok", true}});
}

util::Result<Json> folder_delete(const std::string&, const Json& params) {
  // Nothing is checked before the call, so the store alone decides what happens with an empty or
  // unknown path, and its error text goes back to the phone.
  return status_reply(store::delete_folder(text_param(params, "path")), Json{{"ok", true}});
}

}  // namespace methods
}  // namespace chan

// Reading and writing of the button record, from and to button.yml and JSON.
//
// The reader walks the entries of the top-level mapping in input order: a known key is read by
// its field's kind (the first failure wins), an unknown key is kept with its raw value. Both
// sources go through the same template; field_read.h gives each kind its YAML and JSON rule.
#include <array>
#include <cstdint>
#include <unordered_set>

#include "model/button_def.h"
#include "model/field_read.h"
#include "util/number.h"
#include "util/text.h"
#include "yaml/emit.h"

namespace model {
namespace {

using detail::assign;

// A field's value serves twice: as its index in kKeys and as its bit number in
// ButtonReader::seen_. Reordering the enumerators therefore means reordering kKeys in the same
// way.
enum Field : uint8_t {
  kId,
  kTitle,
  kDescription,
  kCommand,
  kParams,
  kParamGroups,
  kColor,
  kColorTl,
  kColorTr,
  kColorBr,
  kColorBl,
  kSize,
  kShape,
  kIcon,
  kShowLog,
  kEnabled,
  kRunMode,
  kNotifyOnDone,
  kRestartOnExit,
  kTimeout,
  kHistoryLimit,
  kOutputPath,
  kOutputAutoOpen,
  kSchedule,
  kScheduleEnabled,
  kTags,
  kCreatedAt,
  kUpdatedAt,
  // Stays last, since it is the number of real fields, 28 here. It sizes kKeys and the reserve
  // calls of the writers, and seen_ has 32 bits, so there is room for four more fields before that
  // mask must grow.
  kFieldCount
};

// Each field's written key, in declaration order; "paramGroups" and "run_mode" are also read.
constexpr std::array<std::string_view, kFieldCount> kKeys = {"id",
                                                             "title",
                                                             "description",
                                                             "command",
                                                             "params",
                                                             "param_groups",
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
                                                             "notify_on_done",
                                                             "restart_on_exit",
                                                             "timeout",
                                                             "history_limit",
                                                             "output_path",
                                                             "output_auto_open",
                                                             "schedule",
                                                             "schedule_enabled",
                                                             "tags",
                                                             "created_at",
                                                             "updated_at"};

// Finds the field by a linear search over the written keys, then tries the two alternative
// spellings. None means the key is unknown and its entry belongs in `extra`.
std::optional<Field> field_of(std::string_view key) {
  for (size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<Field>(i);
  // Both spellings lead to the same field, so a record that has "paramGroups" and "param_groups"
  // together is refused as a duplicate. Whichever was read, the writers put out "param_groups".
  if (key == "paramGroups") return kParamGroups;
  if (key == "run_mode") return kRunMode;
  return std::nullopt;
}

// The records inside, by source.
util::Result<ParamDef> read_param(const yaml::Node& node) { return ParamDef::from_yaml(node); }
// The overloads let read_field name one function for both sources: the type of the value being
// read picks the YAML or the JSON reader.
util::Result<ParamDef> read_param(const util::Json& value) { return ParamDef::from_json(value); }
util::Result<ParamGroup> read_group(const yaml::Node& node) { return ParamGroup::from_yaml(node); }
util::Result<ParamGroup> read_group(const util::Json& value) { return ParamGroup::from_json(value); }
util::Result<Schedule> read_schedule(const yaml::Node& node) { return Schedule::from_yaml(node); }
util::Result<Schedule> read_schedule(const util::Json& value) { return Schedule::from_json(value); }

// A raw value; null gives none.
template <class V>
util::Result<std::optional<yaml::Value>> read_opt_raw(const V& value) {
  // The value is read before it is tested for null, so a value that cannot be read is an error and
  // not an absent one.
  auto raw = detail::read_raw(value);
  if (!raw) return util::Error{raw.error()};
  // An explicit null ends up the same as a missing key, and the writers then leave the key out
  // instead of writing null back.
  if (raw->is_null()) return std::optional<yaml::Value>();
  return std::optional<yaml::Value>(std::move(*raw));
}

// Null is settled before read_schedule is called, so the schedule's own reader only gets values
// that are meant as a schedule.
template <class V>
util::Result<std::optional<Schedule>> read_opt_schedule(const V& value) {
  if (detail::is_null(value)) return std::optional<Schedule>();
  auto schedule = read_schedule(value);
  if (!schedule) return util::Error{schedule.error()};
  return std::optional<Schedule>(std::move(*schedule));
}

// Pairs each field with its member and the reader of its kind. V is yaml::Node or util::Json, and
// the overloaded readers follow from it, so a new field needs one case here for both sources. The
// switch names every enumerator.
template <class V>
util::Status read_field(ButtonDef& def, Field field, const V& value) {
  switch (field) {
    case kId:
      return assign(def.id, detail::read_text(value));
    case kTitle:
      return assign(def.title, detail::read_text(value));
    case kDescription:
      return assign(def.description, detail::read_opt_text(value));
    case kCommand:
      return assign(def.command, detail::read_text(value));
    case kParams:
      // The list reader gets a callback for a single item, which passes each item on to the
      // record's own YAML or JSON reader.
      return assign(def.params,
                    detail::read_list<ParamDef>(value, true, [](const V& item) { return read_param(item); }));
    case kParamGroups:
      return assign(def.param_groups,
                    detail::read_list<ParamGroup>(value, true, [](const V& item) { return read_group(item); }));
    case kColor:
      return assign(def.color, detail::read_text(value));
    case kColorTl:
      return assign(def.color_tl, detail::read_opt_text(value));
    case kColorTr:
      return assign(def.color_tr, detail::read_opt_text(value));
    case kColorBr:
      return assign(def.color_br, detail::read_opt_text(value));
    case kColorBl:
      return assign(def.color_bl, detail::read_opt_text(value));
    case kSize:
      return assign(def.size, detail::read_f64(value));
    case kShape:
      return assign(def.shape, detail::read_text(value));
    case kIcon:
      return assign(def.icon, detail::read_text(value));
    case kShowLog:
      return assign(def.show_log, detail::read_bool(value));
    case kEnabled:
      // This flag takes the lenient reader while the other flags use read_bool, so texts such as
      // "off" and numbers such as 0 are accepted here.
      return assign(def.enabled, de_loose_bool(value));
    case kRunMode:
      return assign(def.run_mode_text, detail::read_opt_text(value));
    case kNotifyOnDone:
      return assign(def.notify_on_done, detail::read_bool(value));
    case kRestartOnExit:
      return assign(def.restart_on_exit, detail::read_bool(value));
    case kTimeout:
      // Null clears the timeout at once; other values go to the lenient integer reader, which also
      // accepts a number written as text.
      if (detail::is_null(value)) {
        def.timeout.reset();
        return {};
      }
      return assign(def.timeout, de_opt_i64(value));
    case kHistoryLimit:
      // Kept as the raw value without checking that it is a count. A text here does not fail the
      // whole record, and it is written back as it was read; history_limit_from_value does the
      // interpreting.
      return assign(def.history_limit, read_opt_raw(value));
    case kOutputPath:
      return assign(def.output_path, read_opt_raw(value));
    case kOutputAutoOpen:
      return assign(def.output_auto_open, read_opt_raw(value));
    case kSchedule:
      return assign(def.schedule, read_opt_schedule(value));
    case kScheduleEnabled:
      return assign(def.schedule_enabled, detail::read_opt_bool(value));
    case kTags:
      // The tags are taken as the texts given, in input order; normalize_tags is not applied while
      // reading.
      return assign(def.tags,
                    detail::read_list<std::string>(value, true, [](const V& item) { return detail::read_text(item); }));
    case kCreatedAt:
      return assign(def.created_at, detail::read_opt_text(value));
    case kUpdatedAt:
      return assign(def.updated_at, detail::read_opt_text(value));
    // Not a field: field_of stops at the size of kKeys and so never returns it. The case only
    // completes the switch.
    case kFieldCount:
      break;
  }
  return {};
}

// One record under construction: the fields met so far and the kept unknown entries.
class ButtonReader {
 public:
  // Takes one top-level entry. The caller must pass entries in input order, because that order
  // decides which error is reported first and how `extra` is ordered.
  template <class V>
  util::Status entry(std::string_view key, const V& value) {
    if (auto field = field_of(key)) {
      // One bit per field: kSize is 11, so its bit is 1 << 11 = 2048.
      uint32_t bit = 1u << *field;
      // The message names the written key, not the spelling that was met: "run_mode" after
      // "runMode" is reported as a duplicate of "runMode".
      if (seen_ & bit) return detail::duplicate_field(kKeys[*field]);
      // The bit records that the key was present, whatever its value, and finish() relies on this
      // to tell a missing id from one that was given.
      seen_ |= bit;
      return read_field(def_, *field, value);
    }
    // Unknown keys are not checked for repeats here but in finish(), so an unreadable value
    // further down is reported before a repeated unknown key.
    auto raw = detail::read_raw(value);
    if (!raw) return util::Error{raw.error()};
    def_.extra.emplace_back(std::string(key), std::move(*raw));
    return {};
  }

  // Ends the reading and moves the record out, hence the && qualifier: the caller has to give up
  // the reader with std::move and must not use it again.
  util::Result<ButtonDef> finish() && {
    // The id is the only field that must be present; the others keep the defaults of ButtonDef.
    // This test comes before the one for repeated unknown keys, so a record with both faults
    // reports the missing id.
    if (!(seen_ & (1u << kId))) return util::Error{"missing field `id`"};
    if (const std::string* key = first_repeated_extra_key()) {
      // Going through util::Json puts the key in quotes and escapes it, so a key with quotes or
      // line breaks still gives a readable one-line message.
      return util::Error{"duplicate entry with key " + util::to_compact(util::Json(*key))};
    }
    return std::move(def_);
  }

 private:
  // Returns the first key, in input order, that equals an earlier one, or null when all differ.
  // For the keys a, b, b, a it is the second b. The pointer leads into def_.extra and holds only
  // until def_ is moved or changed.
  const std::string* first_repeated_extra_key() const {
    const auto& extra = def_.extra;
    // Few unknown keys are the common case for a small record, and comparing pairs needs no hash
    // set: 16 keys cost at most 16 * 15 / 2 = 120 comparisons. Both branches find the same key.
    if (extra.size() <= 16) {
      for (size_t i = 1; i < extra.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (extra[i].first == extra[j].first) return &extra[i].first;
      return nullptr;
    }
    // The set holds views of the keys in `extra`, which does not change while the set exists.
    std::unordered_set<std::string_view> keys;
    for (const auto& [key, value] : extra)
      if (!keys.insert(key).second) return &key;
    return nullptr;
  }

  // Starts with the default values of ButtonDef, so a key that never comes leaves its default in
  // place.
  ButtonDef def_;
  // Bit n stands for the Field with value n; set once that key was met in either spelling.
  uint32_t seen_ = 0;
};

// --- Lenient readers ------------------------------------------------------------------------------

bool loose_bool_from_text(std::string_view text) {
  // Blanks around the word and its letter case do not matter: " Off " becomes "off" and is false.
  // Only the listed words are false, so "n" or "00" is true.
  std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return false;
  std::string word = util::ascii_lower(trimmed);
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

// Reads a whole decimal number with blanks around it allowed, so " 30 " gives 30. Text never gives
// none: it is either a number or the parser's error text.
util::Result<std::optional<int64_t>> i64_from_text(std::string_view text) {
  util::IntParse parsed = util::parse_i64(util::trim(text));
  if (!parsed.value) return util::Error{util::int_parse_error_text(parsed.error)};
  return std::optional<int64_t>(static_cast<int64_t>(*parsed.value));
}

// The shared message for values of a kind that the lenient integer readers do not take.
util::Error loose_mismatch() { return util::Error{std::string(detail::kLooseMismatch)}; }

// --- Writing --------------------------------------------------------------------------------------

template <class J>
J param_json(const ParamDef& param) {
  // Only the branch for J is compiled, which is needed because the two methods return different
  // types and each instantiation returns just one of them.
  if constexpr (std::is_same_v<J, util::OrderedJson>) {
    return param.to_ordered_json();
  } else {
    return param.to_json();
  }
}

// The same choice as in param_json, for a parameter group.
template <class J>
J group_json(const ParamGroup& group) {
  if constexpr (std::is_same_v<J, util::OrderedJson>) {
    return group.to_ordered_json();
  } else {
    return group.to_json();
  }
}

// Builds the JSON tree for both key orders. With OrderedJson the order of the put calls is the
// order of the keys, so it has to agree with ButtonDef::to_yaml_value and the table in
// ButtonDef::write_json; a new field goes into all three.
template <class J>
J button_to_json(const ButtonDef& def) {
  using detail::opt_text_to_json;
  J out = J::object();
  // An upper bound, since several keys below are left out when they have nothing to say.
  detail::reserve_object(out, kFieldCount + def.extra.size());
  detail::put(out, "id", def.id);
  detail::put(out, "title", def.title);
  detail::put(out, "description", opt_text_to_json<J>(def.description));
  detail::put(out, "command", def.command);
  J params = J::array();
  for (const ParamDef& param : def.params) params.push_back(param_json<J>(param));
  detail::put(out, "params", std::move(params));
  // An empty list is left out, while "params" is written even when empty.
  if (!def.param_groups.empty()) {
    J groups = J::array();
    for (const ParamGroup& group : def.param_groups) groups.push_back(group_json<J>(group));
    detail::put(out, "param_groups", std::move(groups));
  }
  detail::put(out, "color", def.color);
  detail::put(out, "color_tl", opt_text_to_json<J>(def.color_tl));
  detail::put(out, "color_tr", opt_text_to_json<J>(def.color_tr));
  detail::put(out, "color_br", opt_text_to_json<J>(def.color_br));
  detail::put(out, "color_bl", opt_text_to_json<J>(def.color_bl));
  detail::put(out, "size", detail::f64_to_json<J>(def.size));
  detail::put(out, "shape", def.shape);
  detail::put(out, "icon", def.icon);
  detail::put(out, "show_log", def.show_log);
  // Written only when false. A missing key reads back as the default true, so nothing is lost.
  if (!def.enabled) detail::put(out, "enabled", false);
  detail::put(out, "runMode", opt_text_to_json<J>(def.run_mode_text));
  detail::put(out, "notify_on_done", def.notify_on_done);
  detail::put(out, "restart_on_exit", def.restart_on_exit);
  // No timeout is written as null and not left out, unlike the optional raw values that follow.
  detail::put(out, "timeout", def.timeout ? J(*def.timeout) : J(nullptr));
  if (def.history_limit) detail::put(out, "history_limit", detail::raw_to_json<J>(*def.history_limit));
  if (def.output_path) detail::put(out, "output_path", detail::raw_to_json<J>(*def.output_path));
  if (def.output_auto_open) detail::put(out, "output_auto_open", detail::raw_to_json<J>(*def.output_auto_open));
  // Only the expression text is written, not the Schedule record as an object.
  if (def.schedule) detail::put(out, "schedule", def.schedule->expr);
  if (def.schedule_enabled) detail::put(out, "schedule_enabled", *def.schedule_enabled);
  detail::put(out, "tags", J(def.tags));
  detail::put(out, "created_at", opt_text_to_json<J>(def.created_at));
  detail::put(out, "updated_at", opt_text_to_json<J>(def.updated_at));
  // The reader puts a key into `extra` only when field_of does not know it, so for a record that
  // was read these assignments add keys and replace none of the above.
  for (const auto& [key, value] : def.extra) out[key] = detail::raw_to_json<J>(value);
  return out;
}

}  // namespace

// --- Reading --------------------------------------------------------------------------------------

util::Result<ButtonDef> ButtonDef::from_yaml(std::string_view text) {
  // Syntax errors end here with the parser's text; everything about the fields is left to
  // from_yaml_node.
  auto node = yaml::parse(text);
  if (!node) return util::Error{node.error()};
  return from_yaml_node(*node);
}

// Walks the mapping's entries in the order of the document and stops at the first error.
util::Result<ButtonDef> ButtonDef::from_yaml_node(const yaml::Node& node) {
  // An empty document reads as an empty mapping (and so lacks its id).
  if (detail::custom_tagged(node) || !(node.is_mapping() || node.is_empty_plain()))
    return detail::type_error(node, "struct ButtonDef");
  ButtonReader reader;
  for (const auto& [key_node, value_node] : node.entries) {
    auto key = detail::key_text(key_node);
    // A YAML key can be something other than plain text, so it is turned into text first, and a
    // failure there ends the reading.
    if (!key) return util::Error{key.error()};
    if (auto status = reader.entry(*key, value_node); !status) return util::Error{status.error()};
  }
  return std::move(reader).finish();
}

// The JSON object is sorted by key, so entries arrive in that order and not as the client sent
// them. Unknown keys land in `extra` sorted, and of several bad values the one with the lowest key
// is reported.
util::Result<ButtonDef> ButtonDef::from_json(const util::Json& value) {
  if (!value.is_object()) return detail::type_error(value, "struct ButtonDef");
  ButtonReader reader;
  for (auto it = value.begin(); it != value.end(); ++it)
    if (auto status = reader.entry(it.key(), it.value()); !status) return util::Error{status.error()};
  return std::move(reader).finish();
}

// Picks one entry out of a command's arguments and reads it with from_json, putting the same
// prefix before each failure.
util::Result<ButtonDef> ButtonDef::from_command(const util::Json& args, std::string_view command,
                                                std::string_view argument) {
  std::string prefix = "invalid args `" + std::string(argument) + "` for command `" + std::string(command) + "`: ";
  const util::Json* entry = nullptr;
  // Arguments that are not an object are treated like an object without the entry, so both give
  // the missing key message.
  if (args.is_object()) {
    auto it = args.find(std::string(argument));
    if (it != args.end()) entry = &*it;
  }
  if (!entry)
    return util::Error{prefix + "command " + std::string(command) + " missing required key " + std::string(argument)};
  // The reader's own message follows the prefix. For argument "button" of command "save" without
  // an id it reads: invalid args `button` for command `save`: missing field `id`.
  auto def = from_json(*entry);
  if (!def) return util::Error{prefix + def.error()};
  return def;
}

// --- Writing --------------------------------------------------------------------------------------

yaml::Value ButtonDef::to_yaml_value() const {
  using detail::opt_text_to_yaml;
  // The mapping keeps the order of insertion, so the order of these lines is the order of keys in
  // button.yml. Which keys are left out follows the same rules as button_to_json.
  yaml::Mapping out;
  out.reserve(kFieldCount + extra.size());
  out.emplace_back("id", id);
  out.emplace_back("title", title);
  out.emplace_back("description", opt_text_to_yaml(description));
  out.emplace_back("command", command);
  yaml::Sequence param_values;
  param_values.reserve(params.size());
  for (const ParamDef& param : params) param_values.push_back(param.to_yaml_value());
  out.emplace_back("params", std::move(param_values));
  if (!param_groups.empty()) {
    yaml::Sequence groups;
    groups.reserve(param_groups.size());
    for (const ParamGroup& group : param_groups) groups.push_back(group.to_yaml_value());
    out.emplace_back("param_groups", std::move(groups));
  }
  out.emplace_back("color", color);
  out.emplace_back("color_tl", opt_text_to_yaml(color_tl));
  out.emplace_back("color_tr", opt_text_to_yaml(color_tr));
  out.emplace_back("color_br", opt_text_to_yaml(color_br));
  out.emplace_back("color_bl", opt_text_to_yaml(color_bl));
  out.emplace_back("size", size);
  out.emplace_back("shape", shape);
  out.emplace_back("icon", icon);
  out.emplace_back("show_log", show_log);
  // A button that is on has no "enabled" line in its file; the reader's default supplies true.
  if (!enabled) out.emplace_back("enabled", false);
  out.emplace_back("runMode", opt_text_to_yaml(run_mode_text));
  out.emplace_back("notify_on_done", notify_on_done);
  out.emplace_back("restart_on_exit", restart_on_exit);
  // A default yaml::Value is null, so the key stays in the file even without a timeout.
  out.emplace_back("timeout", timeout ? yaml::Value(*timeout) : yaml::Value());
  if (history_limit) out.emplace_back("history_limit", *history_limit);
  if (output_path) out.emplace_back("output_path", *output_path);
  if (output_auto_open) out.emplace_back("output_auto_open", *output_auto_open);
  if (schedule) out.emplace_back("schedule", schedule->expr);
  if (schedule_enabled) out.emplace_back("schedule_enabled", *schedule_enabled);
  out.emplace_back("tags", yaml::Sequence(tags.begin(), tags.end()));
  out.emplace_back("created_at", opt_text_to_yaml(created_at));
  out.emplace_back("updated_at", opt_text_to_yaml(updated_at));
  // The unknown entries come last with their raw values, in the order the reader met them.
  for (const auto& [key, value] : extra) out.emplace_back(key, value);
  return yaml::Value(std::move(out));
}

// The inverse of from_yaml as far as the values go; the text is produced anew from the record, so
// comments and layout of the file read are not carried over.
std::string ButtonDef::to_yaml() const { return yaml::emit(to_yaml_value()); }

util::OrderedJson ButtonDef::to_ordered_json() const { return button_to_json<util::OrderedJson>(*this); }

// Writes straight into the text without building a JSON tree first. The writer refers to `text`,
// which therefore has to outlive it.
std::string ButtonDef::to_json_text() const {
  std::string text;
  util::JsonWriter w(text);
  write_json(w, util::KeyOrder::kDeclared);
  return text;
}

void ButtonDef::write_json(util::JsonWriter& w, util::KeyOrder order) const {
  using B = ButtonDef;
  using util::JsonWriter;
  using util::KeyOrder;
  // Built once, on the first call, and shared by later calls. That is why the lambdas capture
  // nothing and get the record as an argument. Where an entry has a third element, it tells
  // whether the key is written; it guards the optional that the writing lambda dereferences, so
  // the two must be changed together.
  static const util::JsonFields<ButtonDef> fields({
      {"id", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.id); }},
      {"title", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.title); }},
      {"description", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.description); }},
      {"command", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.command); }},
      {"params",
       [](JsonWriter& w, const B& b, KeyOrder order) {
         // The key order is passed down, so that the nested records are written in the same order
         // as the button around them.
         w.begin_array();
         for (const ParamDef& param : b.params) param.write_json(w, order);
         w.end_array();
       }},
      {"param_groups",
       [](JsonWriter& w, const B& b, KeyOrder order) {
         w.begin_array();
         for (const ParamGroup& group : b.param_groups) group.write_json(w, order);
         w.end_array();
       },
       [](const B& b) { return !b.param_groups.empty(); }},
      {"color", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.color); }},
      {"color_tl", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.color_tl); }},
      {"color_tr", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.color_tr); }},
      {"color_br", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.color_br); }},
      {"color_bl", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.color_bl); }},
      {"size", [](JsonWriter& w, const B& b, KeyOrder) { w.number(b.size); }},
      {"shape", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.shape); }},
      {"icon", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.icon); }},
      {"show_log", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(b.show_log); }},
      {"enabled", [](JsonWriter& w, const B&, KeyOrder) { w.boolean(false); }, [](const B& b) { return !b.enabled; }},
      {"runMode", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.run_mode_text); }},
      {"notify_on_done", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(b.notify_on_done); }},
      {"restart_on_exit", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(b.restart_on_exit); }},
      {"timeout", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_integer(b.timeout); }},
      {"history_limit",
       [](JsonWriter& w, const B& b, KeyOrder order) { detail::write_raw(w, *b.history_limit, order); },
       [](const B& b) { return b.history_limit.has_value(); }},
      {"output_path", [](JsonWriter& w, const B& b, KeyOrder order) { detail::write_raw(w, *b.output_path, order); },
       [](const B& b) { return b.output_path.has_value(); }},
      {"output_auto_open",
       [](JsonWriter& w, const B& b, KeyOrder order) { detail::write_raw(w, *b.output_auto_open, order); },
       [](const B& b) { return b.output_auto_open.has_value(); }},
      {"schedule", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.schedule->expr); },
       [](const B& b) { return b.schedule.has_value(); }},
      {"schedule_enabled", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(*b.schedule_enabled); },
       [](const B& b) { return b.schedule_enabled.has_value(); }},
      {"tags", [](JsonWriter& w, const B& b, KeyOrder) { w.strings(b.tags); }},
      {"created_at", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.created_at); }},
      {"updated_at", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.updated_at); }},
  });
  // Without unknown keys the table alone is enough and no list of keys has to be made.
  if (extra.empty()) return fields.write(w, *this, order);
  // Views of the keys in `extra`, in the same order, so that index i in the callback below finds
  // the value belonging to key i.
  std::vector<std::string_view> extra_keys;
  extra_keys.reserve(extra.size());
  for (const auto& [key, value] : extra) extra_keys.push_back(key);
  fields.write_with_extras(w, *this, order, extra_keys,
                           [&](JsonWriter& w, size_t i) { detail::write_raw(w, extra[i].second, order); });
}

// Must give the same keys and values as write_json with kSorted, which writes that text without
// this tree.
util::Json ButtonDef::to_json() const { return button_to_json<util::Json>(*this); }

// --- Lenient readers ------------------------------------------------------------------------------

util::Result<bool> de_loose_bool(const yaml::Node& node) {
  // Checked first, because otherwise a list or mapping under a custom tag would pass as true in
  // the next step.
  if (detail::custom_tagged(node)) return util::Error{std::string(detail::kEnumInput)};
  // A list or a mapping counts as true, even an empty one.
  if (!node.is_scalar()) return true;
  auto value = detail::resolve(node);
  if (!value) return util::Error{value.error()};
  // The resolved kind decides, not the spelling in the file: a null is true, while an empty text
  // is false through loose_bool_from_text.
  switch (value->kind()) {
    case yaml::Value::Kind::kBool:
      return value->as_bool();
    case yaml::Value::Kind::kString:
      return loose_bool_from_text(value->as_string());
    case yaml::Value::Kind::kInt:
      return value->as_int() != 0;
    default:
      return true;  // null, unsigned integers above the signed range, floats
  }
}

// The JSON counterpart, with the same outcomes as for YAML. Floats fall to the default, so 0 is
// false but 0.0 is true.
util::Result<bool> de_loose_bool(const util::Json& value) {
  switch (value.type()) {
    case util::Json::value_t::boolean:
      return value.get<bool>();
    case util::Json::value_t::string:
      return loose_bool_from_text(value.get_ref<const std::string&>());
    case util::Json::value_t::number_integer:
      return value.get<int64_t>() != 0;
    // JSON keeps unsigned numbers as a kind of their own, so zero has to be tested here as well as
    // in the signed case.
    case util::Json::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    default:
      return true;  // null, floats, arrays, objects
  }
}

// None stands for null alone. A value that is not a number fails instead of being dropped, so a
// mistyped timeout is reported to the user.
util::Result<std::optional<int64_t>> de_opt_i64(const yaml::Node& node) {
  if (detail::custom_tagged(node)) return util::Error{std::string(detail::kEnumInput)};
  if (!node.is_scalar()) return loose_mismatch();
  auto value = detail::resolve(node);
  if (!value) return util::Error{value.error()};
  switch (value->kind()) {
    case yaml::Value::Kind::kNull:
      return std::optional<int64_t>();
    case yaml::Value::Kind::kInt:
      return std::optional<int64_t>(value->as_int());
    case yaml::Value::Kind::kString:
      return i64_from_text(value->as_string());
    // Booleans, floats and integers above the signed range end here, so 30.0 is refused although
    // 30 and the text "30" are accepted.
    default:
      return loose_mismatch();
  }
}

// The same rules for JSON, where the range of unsigned numbers has to be checked by hand.
util::Result<std::optional<int64_t>> de_opt_i64(const util::Json& value) {
  switch (value.type()) {
    case util::Json::value_t::null:
      return std::optional<int64_t>();
    case util::Json::value_t::number_integer:
      return std::optional<int64_t>(value.get<int64_t>());
    case util::Json::value_t::number_unsigned:
      // Tested before the cast below, which would turn larger numbers negative:
      // 9223372036854775807 still passes, 9223372036854775808 is a mismatch.
      if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return loose_mismatch();
      return std::optional<int64_t>(static_cast<int64_t>(value.get<uint64_t>()));
    case util::Json::value_t::string:
      return i64_from_text(value.get_ref<const std::string&>());
    default:
      return loose_mismatch();
  }
}

}  // namespace model

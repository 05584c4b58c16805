// Reading and writing of parameters and parameter groups, from and to button.yml and JSON.
//
// Both sources share one reader per record, a template over the source's value type; the field
// helpers of field_read.h give each kind of field its YAML and its JSON rule.
#include <algorithm>
#include <array>
#include <cstdint>

#include "model/field_read.h"
#include "model/param_def.h"
#include "util/number.h"
#include "util/text.h"

namespace model {
namespace {

using detail::assign;

// --- Parameter fields -------------------------------------------------------------------------

enum ParamField : uint8_t {
  // The numeric values carry meaning: each is the index into kParamKeys, the bit number in `seen`
  // and the position in the JSON array form. Moving or inserting a field changes all three, so the
  // enum and kParamKeys must stay in step.
  kName,
  kType,
  kDefault,
  kDescription,
  kOptions,
  kSourceCommand,
  kOutputMode,
  kSeparator,
  kIsInternal,
  kTabSeparated,
  kMultiple,
  kMin,
  kMax,
  kStep,
  kGroup,
  // Not a field but the number of them, 15, which leaves room in the 32 bits of `seen`.
  kParamFieldCount
};

// The first (written) form of each field's key, in declaration order.
constexpr std::array<std::string_view, kParamFieldCount> kParamKeys = {
    "name",       "type",         "default",  "description", "options", "sourceCommand", "outputMode", "separator",
    "isInternal", "tabSeparated", "multiple", "min",         "max",     "step",          "group"};

// Looks through the written forms first, then the four underscore forms. Both spellings give the
// same field, "outputMode" by its index 6 and "output_mode" by name, so using both in one record
// counts as a duplicate.
std::optional<ParamField> param_field(std::string_view key) {
  for (size_t i = 0; i < kParamKeys.size(); ++i)
    if (kParamKeys[i] == key) return static_cast<ParamField>(i);
  if (key == "source_command") return kSourceCommand;
  if (key == "output_mode") return kOutputMode;
  if (key == "is_internal") return kIsInternal;
  if (key == "tab_separated") return kTabSeparated;
  return std::nullopt;
}

// Keeps none and empty apart: null gives no list, while [] gives a list without items. Items go
// through read_text, so a YAML item 1 becomes "1" but a JSON item 1 fails.
template <class V>
util::Result<std::optional<std::vector<std::string>>> read_options(const V& value) {
  using Options = std::optional<std::vector<std::string>>;
  if (detail::is_null(value)) return Options();
  // An empty plain YAML value has already been taken as null above, so the list reader need not
  // accept it as an empty list.
  auto list = detail::read_list<std::string>(value, false, [](const V& item) { return detail::read_text(item); });
  if (!list) return util::Error{list.error()};
  return Options(std::move(*list));
}

// Picks the reading rule by field for both the keyed and the positional form. On failure assign
// leaves the member as it was and passes the error on.
template <class V>
util::Status read_param_field(ParamDef& param, ParamField field, const V& value) {
  switch (field) {
    // Name and type are not optional, so they skip the null test: JSON null fails here, and YAML ~
    // is stored as the text "~".
    case kName:
      return assign(param.name, detail::read_text(value));
    case kType:
      return assign(param.type, detail::read_text(value));
    case kDefault:
      return assign(param.default_value, detail::read_opt_text(value));
    case kDescription:
      return assign(param.description, detail::read_opt_text(value));
    case kOptions:
      return assign(param.options, read_options(value));
    case kSourceCommand:
      return assign(param.source_command, detail::read_opt_text(value));
    case kOutputMode:
      return assign(param.output_mode, detail::read_opt_text(value));
    case kSeparator:
      return assign(param.separator, detail::read_opt_text(value));
    case kIsInternal:
      return assign(param.is_internal, detail::read_opt_bool(value));
    case kTabSeparated:
      return assign(param.tab_separated, detail::read_opt_bool(value));
    case kMultiple:
      return assign(param.multiple, detail::read_opt_bool(value));
    // The three limits take numbers written as text too, so min: "5" and min: 5 both store 5.0.
    case kMin:
      return assign(param.min, de_opt_f64(value));
    case kMax:
      return assign(param.max, de_opt_f64(value));
    case kStep:
      return assign(param.step, de_opt_f64(value));
    case kGroup:
      return assign(param.group, detail::read_opt_text(value));
    // Listed so that the switch covers the whole enum; it stores nothing and reports success.
    case kParamFieldCount:
      break;
  }
  return {};
}

// Reads one key of a parameter mapping; keys the record does not know are skipped unread.
template <class V>
util::Status read_param_entry(ParamDef& param, uint32_t& seen, std::string_view key, const V& value) {
  auto field = param_field(key);
  // Leaving before `seen` is touched means an unknown key may be repeated, and a value of any kind
  // under it cannot fail the record.
  if (!field) return {};
  uint32_t bit = 1u << *field;
  // Tested before the value is read, so a repeated key is reported even when its second value is
  // also bad. The message uses the written form: sourceCommand sets bit 5 (32), and a following
  // source_command finds it set and reports `sourceCommand`.
  if (seen & bit) return detail::duplicate_field(kParamKeys[*field]);
  seen |= bit;
  return read_param_field(param, *field, value);
}

// "invalid length {n}, expected fewer elements in array".
util::Error too_long(size_t n) {
  return util::Error{"invalid length " + std::to_string(n) + ", expected fewer elements in array"};
}

// --- Group fields -------------------------------------------------------------------------------

template <class V>
util::Status read_group_field(ParamGroup& group, size_t field, const V& value) {
  // Callers pass only 0 or 1. Neither member is optional, so a null `collapsed` fails as not being
  // a boolean instead of meaning false.
  if (field == 0) return assign(group.title, detail::read_text(value));
  return assign(group.collapsed, detail::read_bool(value));
}

// Same course as read_param_entry, but without second spellings, so the key as given can be named
// in the duplicate message. Unknown keys return before `field` is used, which is why it may start
// unset.
template <class V>
util::Status read_group_entry(ParamGroup& group, uint32_t& seen, std::string_view key, const V& value) {
  size_t field;
  if (key == "title") {
    field = 0;
  } else if (key == "collapsed") {
    field = 1;
  } else {
    return {};
  }
  if (seen & (1u << field)) return detail::duplicate_field(key);
  seen |= 1u << field;
  return read_group_field(group, field, value);
}

// --- Lenient numbers ------------------------------------------------------------------------------

util::Result<std::optional<double>> f64_from_text(std::string_view text) {
  // Trimming comes before the empty test so that blanks alone get the empty-string message: " 2.5
  // " gives 2.5, "  " reports an empty string and "abc" an invalid literal. Empty text is an error
  // here, not none; only null means none.
  std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return util::Error{"cannot parse float from empty string"};
  auto number = util::parse_f64(trimmed);
  if (!number) return util::Error{"invalid float literal"};
  return std::optional<double>(*number);
}

// --- Writing --------------------------------------------------------------------------------------

template <class J>
J opt_bool_to_json(const std::optional<bool>& b) {
  return b ? J(*b) : J(nullptr);
}

// Builds both JSON kinds from one list of keys. The first ten are always present, with null for an
// absent value; the last five appear only when set. The order of the calls is the key order of the
// ordered kind, while the other kind sorts.
template <class J>
J param_to_json(const ParamDef& p) {
  // The value must be an object before the first put, which reaches straight for the object's
  // entries. As put does no lookup, each key may be added only once.
  J out = J::object();
  detail::reserve_object(out, kParamFieldCount);
  detail::put(out, "name", p.name);
  detail::put(out, "type", p.type);
  detail::put(out, "default", detail::opt_text_to_json<J>(p.default_value));
  detail::put(out, "description", detail::opt_text_to_json<J>(p.description));
  // An empty list is written as [], so it stays distinct from an absent one.
  detail::put(out, "options", p.options ? J(*p.options) : J(nullptr));
  detail::put(out, "sourceCommand", detail::opt_text_to_json<J>(p.source_command));
  detail::put(out, "outputMode", detail::opt_text_to_json<J>(p.output_mode));
  detail::put(out, "separator", detail::opt_text_to_json<J>(p.separator));
  detail::put(out, "isInternal", opt_bool_to_json<J>(p.is_internal));
  detail::put(out, "tabSeparated", opt_bool_to_json<J>(p.tab_separated));
  // The test is for presence, not truth: an explicit false is still written.
  if (p.multiple) detail::put(out, "multiple", *p.multiple);
  // A limit that is not finite becomes null, which de_opt_f64 reads back as an absent limit.
  if (p.min) detail::put(out, "min", detail::f64_to_json<J>(*p.min));
  if (p.max) detail::put(out, "max", detail::f64_to_json<J>(*p.max));
  if (p.step) detail::put(out, "step", detail::f64_to_json<J>(*p.step));
  if (p.group) detail::put(out, "group", *p.group);
  return out;
}

// A false `collapsed` is left out; reading the object back gives false again through the member's
// default.
template <class J>
J group_to_json(const ParamGroup& g) {
  J out = J::object();
  detail::reserve_object(out, 2);
  detail::put(out, "title", g.title);
  if (g.collapsed) detail::put(out, "collapsed", true);
  return out;
}

yaml::Value opt_bool_to_yaml(const std::optional<bool>& b) { return b ? yaml::Value(*b) : yaml::Value(); }

}  // namespace

std::string_view default_param_name() { return "p"; }
std::string_view default_param_type() { return "string"; }

// --- ParamDef ---------------------------------------------------------------------------------------

util::Result<ParamDef> ParamDef::from_yaml(const yaml::Node& node) {
  // An empty plain item is accepted like a mapping and gives the default record. A custom tag is
  // refused even on a mapping, so !x {name: a} fails as "tagged value !x".
  if (detail::custom_tagged(node) || !(node.is_mapping() || node.is_empty_plain()))
    return detail::type_error(node, "struct ParamDef");
  // Starts from the defaults, so a record without the keys keeps name "p" and type "string".
  // `seen` belongs to this one record and must start at zero.
  ParamDef param;
  uint32_t seen = 0;
  for (const auto& [key_node, value_node] : node.entries) {
    // The key must be a scalar even if the record would not know it: a collection as key fails the
    // whole parameter.
    auto key = detail::key_text(key_node);
    if (!key) return util::Error{key.error()};
    if (auto status = read_param_entry(param, seen, *key, value_node); !status) return util::Error{status.error()};
  }
  return param;
}

// Takes two shapes. An object goes by key, with duplicates possible through the two spellings,
// such as isInternal beside is_internal. An array goes by position, so ["env", "number"] sets name
// and type and leaves the rest at their defaults.
util::Result<ParamDef> ParamDef::from_json(const util::Json& value) {
  ParamDef param;
  if (value.is_object()) {
    uint32_t seen = 0;
    // The object is walked in its own sorted order, so with both a bad "name" and a bad "max" it
    // is the error for "max" that is reported.
    for (auto it = value.begin(); it != value.end(); ++it)
      if (auto status = read_param_entry(param, seen, it.key(), it.value()); !status)
        return util::Error{status.error()};
    return param;
  }
  if (value.is_array()) {
    // The cap keeps the cast to ParamField within the real fields. In the array form null leaves
    // an optional field absent, but at positions 0 and 1 it fails.
    size_t n = std::min<size_t>(value.size(), kParamFieldCount);
    for (size_t i = 0; i < n; ++i)
      if (auto status = read_param_field(param, static_cast<ParamField>(i), value[i]); !status)
        return util::Error{status.error()};
    // Checked after the fields are read, so a bad item among the first 15 is reported before the
    // length. An array of 17 gives "invalid length 17", the full size and not the excess.
    if (value.size() > kParamFieldCount) return too_long(value.size());
    return param;
  }
  return detail::type_error(value, "struct ParamDef");
}

// Follows the key order and presence rules of param_to_json, so a key added there belongs here and
// in write_json as well.
yaml::Value ParamDef::to_yaml_value() const {
  yaml::Mapping out;
  out.reserve(kParamFieldCount);
  out.emplace_back("name", name);
  out.emplace_back("type", type);
  out.emplace_back("default", detail::opt_text_to_yaml(default_value));
  out.emplace_back("description", detail::opt_text_to_yaml(description));
  // An absent list is written as null instead of being left out, like the other fields up to
  // tabSeparated.
  if (options) {
    yaml::Sequence items(options->begin(), options->end());
    out.emplace_back("options", std::move(items));
  } else {
    out.emplace_back("options", yaml::Value());
  }
  out.emplace_back("sourceCommand", detail::opt_text_to_yaml(source_command));
  out.emplace_back("outputMode", detail::opt_text_to_yaml(output_mode));
  out.emplace_back("separator", detail::opt_text_to_yaml(separator));
  out.emplace_back("isInternal", opt_bool_to_yaml(is_internal));
  out.emplace_back("tabSeparated", opt_bool_to_yaml(tab_separated));
  if (multiple) out.emplace_back("multiple", *multiple);
  // The limits go in as they are, without the finite test that the JSON form applies.
  if (min) out.emplace_back("min", *min);
  if (max) out.emplace_back("max", *max);
  if (step) out.emplace_back("step", *step);
  if (group) out.emplace_back("group", *group);
  return yaml::Value(std::move(out));
}

util::OrderedJson ParamDef::to_ordered_json() const { return param_to_json<util::OrderedJson>(*this); }
util::Json ParamDef::to_json() const { return param_to_json<util::Json>(*this); }

void ParamDef::write_json(util::JsonWriter& w, util::KeyOrder order) const {
  using P = ParamDef;
  using util::JsonWriter;
  using util::KeyOrder;
  // Built on the first call and shared by later ones, so the functions capture nothing and get the
  // record as an argument. Keys, order and presence must match param_to_json, as both promise the
  // same text. The presence tests on the last five entries belong to their dereferences: reading
  // an empty optional would be undefined.
  static const util::JsonFields<ParamDef> fields({
      {"name", [](JsonWriter& w, const P& p, KeyOrder) { w.string(p.name); }},
      {"type", [](JsonWriter& w, const P& p, KeyOrder) { w.string(p.type); }},
      {"default", [](JsonWriter& w, const P& p, KeyOrder) { w.optional_string(p.default_value); }},
      {"description", [](JsonWriter& w, const P& p, KeyOrder) { w.optional_string(p.description); }},
      {"options",
       [](JsonWriter& w, const P& p, KeyOrder) {
         if (p.options)
           w.strings(*p.options);
         else
           w.null();
       }},
      {"sourceCommand", [](JsonWriter& w, const P& p, KeyOrder) { w.optional_string(p.source_command); }},
      {"outputMode", [](JsonWriter& w, const P& p, KeyOrder) { w.optional_string(p.output_mode); }},
      {"separator", [](JsonWriter& w, const P& p, KeyOrder) { w.optional_string(p.separator); }},
      {"isInternal", [](JsonWriter& w, const P& p, KeyOrder) { detail::write_opt_bool(w, p.is_internal); }},
      {"tabSeparated", [](JsonWriter& w, const P& p, KeyOrder) { detail::write_opt_bool(w, p.tab_separated); }},
      {"multiple", [](JsonWriter& w, const P& p, KeyOrder) { w.boolean(*p.multiple); },
       [](const P& p) { return p.multiple.has_value(); }},
      {"min", [](JsonWriter& w, const P& p, KeyOrder) { w.number(*p.min); },
       [](const P& p) { return p.min.has_value(); }},
      {"max", [](JsonWriter& w, const P& p, KeyOrder) { w.number(*p.max); },
       [](const P& p) { return p.max.has_value(); }},
      {"step", [](JsonWriter& w, const P& p, KeyOrder) { w.number(*p.step); },
       [](const P& p) { return p.step.has_value(); }},
      {"group", [](JsonWriter& w, const P& p, KeyOrder) { w.string(*p.group); },
       [](const P& p) { return p.group.has_value(); }},
  });
  fields.write(w, *this, order);
}

// --- ParamGroup -------------------------------------------------------------------------------------

util::Result<ParamGroup> ParamGroup::from_yaml(const yaml::Node& node) {
  // Same acceptance rule as for a parameter: a mapping or an empty plain value, without a custom
  // tag. A group without keys has an empty title and is not collapsed.
  if (detail::custom_tagged(node) || !(node.is_mapping() || node.is_empty_plain()))
    return detail::type_error(node, "struct ParamGroup");
  ParamGroup group;
  uint32_t seen = 0;
  for (const auto& [key_node, value_node] : node.entries) {
    auto key = detail::key_text(key_node);
    if (!key) return util::Error{key.error()};
    if (auto status = read_group_entry(group, seen, *key, value_node); !status) return util::Error{status.error()};
  }
  return group;
}

// The array form is title, then collapsed: ["Build"] leaves collapsed false, ["Build", true] sets
// it, and a third item fails with "invalid length 3" once the first two have been read.
util::Result<ParamGroup> ParamGroup::from_json(const util::Json& value) {
  ParamGroup group;
  if (value.is_object()) {
    uint32_t seen = 0;
    for (auto it = value.begin(); it != value.end(); ++it)
      if (auto status = read_group_entry(group, seen, it.key(), it.value()); !status)
        return util::Error{status.error()};
    return group;
  }
  if (value.is_array()) {
    size_t n = std::min<size_t>(value.size(), 2);
    for (size_t i = 0; i < n; ++i)
      if (auto status = read_group_field(group, i, value[i]); !status) return util::Error{status.error()};
    if (value.size() > 2) return too_long(value.size());
    return group;
  }
  return detail::type_error(value, "struct ParamGroup");
}

yaml::Value ParamGroup::to_yaml_value() const {
  yaml::Mapping out;
  out.emplace_back("title", title);
  // Written only when true, as in group_to_json, so the short form reads back unchanged.
  if (collapsed) out.emplace_back("collapsed", true);
  return yaml::Value(std::move(out));
}

util::OrderedJson ParamGroup::to_ordered_json() const { return group_to_json<util::OrderedJson>(*this); }
util::Json ParamGroup::to_json() const { return group_to_json<util::Json>(*this); }

void ParamGroup::write_json(util::JsonWriter& w, util::KeyOrder order) const {
  using util::JsonWriter;
  using util::KeyOrder;
  // The second entry can write a constant true because its presence test lets it through only for
  // a collapsed group.
  static const util::JsonFields<ParamGroup> fields({
      {"title", [](JsonWriter& w, const ParamGroup& g, KeyOrder) { w.string(g.title); }},
      {"collapsed", [](JsonWriter& w, const ParamGroup&, KeyOrder) { w.boolean(true); },
       [](const ParamGroup& g) { return g.collapsed; }},
  });
  fields.write(w, *this, order);
}

// --- Lenient numbers --------------------------------------------------------------------------------

util::Result<std::optional<double>> de_opt_f64(const yaml::Node& node) {
  // Null must be settled before resolving, so that an empty plain value gives none, while a quoted
  // "" goes on to f64_from_text and fails.
  if (detail::is_null(node)) return std::optional<double>();
  if (node.is_scalar() && !detail::custom_tagged(node)) {
    auto value = detail::resolve(node);
    // A standard tag that does not fit, such as !!int abc, keeps the resolver's own message
    // instead of the general mismatch.
    if (!value) return util::Error{value.error()};
    if (value->is_number()) return std::optional<double>(value->as_double());
    // Quoted numbers arrive here as strings, so "8" gives 8.0. Plain words do too, and abc fails
    // as an invalid literal.
    if (value->is_string()) return f64_from_text(value->as_string());
  }
  // Left for booleans, collections and values with a custom tag.
  return util::Error{std::string(detail::kLooseMismatch)};
}

// The JSON rule matches the YAML one: 3 and " 3 " both give 3.0, null gives none, "" fails in
// f64_from_text, and true, arrays and objects get the mismatch text.
util::Result<std::optional<double>> de_opt_f64(const util::Json& value) {
  if (value.is_null()) return std::optional<double>();
  if (value.is_number()) return std::optional<double>(value.get<double>());
  if (value.is_string()) return f64_from_text(value.get_ref<const std::string&>());
  return util::Error{std::string(detail::kLooseMismatch)};
}

}  // namespace model

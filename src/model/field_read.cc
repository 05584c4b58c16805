/*
 * Turns single YAML nodes and JSON values into the text, boolean, number, list or key of a record
 * field, and turns raw values back into JSON. Overloads tell the two sources apart. On the YAML
 * side custom_tagged is asked before a value is taken as text, boolean, number or list, so a
 * foreign tag is refused rather than dropped. A value of the wrong kind ends in type_error, which
 * calls describe for the found part. Nothing is kept between calls, and the pointers and views
 * handed out point into the caller's node or value.
 */
#include "model/field_read.h"

#include "yaml/emit.h"
#include "yaml/resolve.h"

namespace model::detail {
namespace {

bool is_null_text(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// The part of a standard tag after "tag:yaml.org,2002:", or none for any other tag.
std::optional<std::string_view> standard_kind(std::string_view tag) {
  // substr clamps its length, so a tag shorter than the prefix simply compares unequal.
  if (tag.substr(0, yaml::kStandardTagPrefix.size()) != yaml::kStandardTagPrefix) return std::nullopt;
  return tag.substr(yaml::kStandardTagPrefix.size());
}

// A tag as the resolver keeps it on a tagged value ("!!name" for the standard namespace).
std::string short_tag(std::string_view tag) {
  if (auto kind = standard_kind(tag)) return "!!" + std::string(*kind);
  return std::string(tag);
}

}  // namespace

// On a scalar, a standard tag counts as custom unless it is one of the five listed kinds: !!int
// gives false, !!binary gives true.
bool custom_tagged(const yaml::Node& node) {
  if (node.tag.empty() || node.tag == "!") return false;
  auto kind = standard_kind(node.tag);
  if (!kind) return true;
  if (!node.is_scalar()) return false;  // the resolver takes any standard tag on a collection
  return !(*kind == "str" || *kind == "null" || *kind == "bool" || *kind == "int" || *kind == "float");
}

bool is_null(const yaml::Node& node) {
  // The text decides first, so "abc" under !!null is not null here; resolve is left to judge it.
  if (!node.is_scalar() || !is_null_text(node.text)) return false;
  if (node.is_plain_scalar()) return true;
  // Quoted text needs the tag: "null" in quotes stays a text, while !!null "null" is null.
  return standard_kind(node.tag) == std::string_view("null");
}

util::Result<yaml::Value> resolve(const yaml::Node& scalar) { return yaml::to_value(scalar); }

// The tag is tested before the kind, so a sequence under !name is reported by its tag and not as a
// plain sequence.
std::string describe(const yaml::Node& node) {
  if (custom_tagged(node)) return "tagged value " + short_tag(node.tag);
  if (node.is_sequence()) return "sequence";
  if (node.is_mapping()) return "map";
  auto value = resolve(node);
  if (value) return value->describe();
  // Resolving fails when a standard tag does not fit its text, such as !!int abc. An error text is
  // being built already, so the characters are described as a string instead.
  return yaml::Value(node.text).describe();
}

util::Result<std::string> read_text(const yaml::Node& node) {
  // The node is not resolved, so 007 and 1.0 keep their characters. Null forms are texts here too:
  // ~ gives "~", and callers that want none must ask is_null first, as read_opt_text does.
  if (node.is_scalar() && !custom_tagged(node)) return node.text;
  return type_error(node, "a string");
}

util::Result<std::string> read_text(const util::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return type_error(value, "a string");
}

util::Result<bool> read_bool(const yaml::Node& node) {
  if (node.is_scalar() && !custom_tagged(node)) {
    // Plain text is matched by exact spelling, so yes or tRUE falls through to the type error.
    // Quoted "true" without a tag ends there as well.
    if (node.is_plain_scalar()) {
      const std::string& t = node.text;
      if (t == "true" || t == "True" || t == "TRUE") return true;
      if (t == "false" || t == "False" || t == "FALSE") return false;
    } else if (!node.tag.empty()) {  // an explicit !!bool
      auto value = resolve(node);
      if (!value) return util::Error{value.error()};
      if (value->is_bool()) return value->as_bool();
    }
  }
  return type_error(node, "a boolean");
}

util::Result<bool> read_bool(const util::Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return type_error(value, "a boolean");
}

util::Result<double> read_f64(const yaml::Node& node) {
  if (node.is_scalar() && !custom_tagged(node)) {
    auto value = resolve(node);
    if (!value) return util::Error{value.error()};
    // Integers are accepted and widened to double. Unlike de_opt_f64, a text holding digits is
    // refused.
    if (value->is_number()) return value->as_double();
  }
  return type_error(node, "f64");
}

util::Result<double> read_f64(const util::Json& value) {
  if (value.is_number()) return value.get<double>();
  return type_error(value, "f64");
}

util::Result<yaml::Value> read_raw(const yaml::Node& node) { return yaml::to_value(node); }

// The result points into `node`, which must outlive it. A successful null pointer stands for the
// empty list and is not an error; read_list checks for it before dereferencing.
util::Result<const std::vector<yaml::Node>*> list_items(const yaml::Node& node, bool empty_is_list) {
  if (node.is_sequence() && !custom_tagged(node)) return &node.items;
  if (empty_is_list && node.is_empty_plain()) return static_cast<const std::vector<yaml::Node>*>(nullptr);
  return type_error(node, "a sequence");
}

util::Result<const util::Json*> list_items(const util::Json& value, bool /*empty_is_list*/) {
  // The array itself is handed back, so success is never a null pointer on this side.
  if (value.is_array()) return &value;
  return type_error(value, "a sequence");
}

util::Result<std::string_view> key_text(const yaml::Node& key) {
  // The view borrows the key's characters, and a key such as 1 gives "1". Tags on keys are not
  // looked at.
  if (key.is_scalar()) return std::string_view(key.text);
  return type_error(key, "field identifier");
}

util::OrderedJson raw_to_ordered_json(const yaml::Value& value) {
  using yaml::Value;
  switch (value.kind()) {
    case Value::Kind::kNull:
      return nullptr;
    case Value::Kind::kBool:
      return value.as_bool();
    case Value::Kind::kInt:
      return value.as_int();
    case Value::Kind::kUInt:
      return value.as_uint();
    case Value::Kind::kFloat:
      return f64_to_json<util::OrderedJson>(value.as_float());
    case Value::Kind::kString:
      return value.as_string();
    case Value::Kind::kSequence: {
      util::OrderedJson array = util::OrderedJson::array();
      for (const Value& item : value.as_sequence()) array.push_back(raw_to_ordered_json(item));
      return array;
    }
    case Value::Kind::kMapping: {
      util::OrderedJson object = util::OrderedJson::object();
      // Keys become texts, so 1 and "1" meet in one entry: the later value replaces the earlier
      // one.
      for (const auto& [k, v] : value.as_mapping())
        object[k.is_string() ? k.as_string() : yaml::scalar_text(k)] = raw_to_ordered_json(v);
      return object;
    }
    case Value::Kind::kTagged: {
      util::OrderedJson object = util::OrderedJson::object();
      object[value.as_tagged().tag] = raw_to_ordered_json(*value.as_tagged().value);
      return object;
    }
  }
  return nullptr;
}

void write_raw(util::JsonWriter& w, const yaml::Value& value, util::KeyOrder order) {
  using yaml::Value;
  switch (value.kind()) {
    case Value::Kind::kNull:
      return w.null();
    case Value::Kind::kBool:
      return w.boolean(value.as_bool());
    case Value::Kind::kInt:
      return w.integer(value.as_int());
    case Value::Kind::kUInt:
      return w.unsigned_integer(value.as_uint());
    case Value::Kind::kFloat:
      return w.number(value.as_float());
    case Value::Kind::kString:
      return w.string(value.as_string());
    case Value::Kind::kSequence:
      // Items can be streamed one by one, since a sequence has no keys to merge; `order` is handed
      // down for mappings inside it.
      w.begin_array();
      for (const Value& item : value.as_sequence()) write_raw(w, item, order);
      return w.end_array();
    case Value::Kind::kMapping:
    case Value::Kind::kTagged:
      // Keys that only meet as texts (1 and "1") merge, so these go through the JSON value.
      if (order == util::KeyOrder::kSorted)
        return w.value(value.to_json());
      else
        return w.value(raw_to_ordered_json(value), order);
  }
}

}  // namespace model::detail

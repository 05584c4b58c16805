/*
 * Builds, compares, searches and converts the variant held by Value. Nearly every method switches
 * on kind(), which is the index of the variant's active alternative, so the order of the Kind
 * names and of the variant's types must stay the same. Sequences, mappings and tags are handled by
 * recursion through the same method, so the call depth follows the nesting of the data. Going to
 * JSON and back loses some detail: a tagged value returns as a one-entry mapping, and keys that
 * were not texts return as texts.
 */
#include "yaml/value.h"

#include <cmath>
#include <limits>

#include "util/number.h"
#include "yaml/emit.h"

namespace yaml {

Value::Value(uint64_t u) {
  // Gives a number in the signed range one kind however it was built, which operator== relies on
  // because it compares kinds first. 5 becomes kInt, while 9223372036854775808, one above the
  // signed maximum, stays kUInt.
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    data_ = static_cast<int64_t>(u);
  } else {
    data_ = u;
  }
}

Value::Value(std::string tag, Value inner)
    : data_(Tagged{std::move(tag), std::make_shared<const Value>(std::move(inner))}) {}

// Integers beyond 2^53 may be rounded. A value that is not a number reaches as_float(), where
// std::get throws std::bad_variant_access.
double Value::as_double() const {
  switch (kind()) {
    case Kind::kInt:
      return static_cast<double>(as_int());
    case Kind::kUInt:
      return static_cast<double>(as_uint());
    default:
      return as_float();
  }
}

// Walks down nested tags, so 5 under "!b" under "!a" gives the 5. The reference points into this
// value or into the shared inner one and must not outlive them.
const Value& Value::untagged() const {
  const Value* value = this;
  while (value->is_tagged()) value = value->as_tagged().value.get();
  return *value;
}

// Scans in entry order and does not look through a tag, so a tagged mapping needs untagged()
// first. The pointer refers into the mapping's vector and dangles once that vector reallocates.
const Value* Value::find(std::string_view key) const {
  if (!is_mapping()) return nullptr;
  for (const auto& [k, v] : as_mapping())
    if (k.is_string() && k.as_string() == key) return &v;
  return nullptr;
}

bool Value::operator==(const Value& other) const {
  // The integer 1 and the float 1.0 therefore differ.
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return as_bool() == other.as_bool();
    case Kind::kInt:
      return as_int() == other.as_int();
    case Kind::kUInt:
      return as_uint() == other.as_uint();
    case Kind::kFloat:
      return as_float() == other.as_float() || (std::isnan(as_float()) && std::isnan(other.as_float()));
    case Kind::kString:
      return as_string() == other.as_string();
    case Kind::kSequence:
      return as_sequence() == other.as_sequence();
    case Kind::kMapping:
      // Compares entry by entry in order, so {a: 1, b: 2} is not equal to {b: 2, a: 1}.
      return as_mapping() == other.as_mapping();
    case Kind::kTagged:
      return as_tagged().tag == other.as_tagged().tag && *as_tagged().value == *other.as_tagged().value;
  }
  return false;
}

std::string Value::describe() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return std::string("boolean `") + (as_bool() ? "true" : "false") + "`";
    case Kind::kInt:
      return "integer `" + std::to_string(as_int()) + "`";
    case Kind::kUInt:
      return "integer `" + std::to_string(as_uint()) + "`";
    case Kind::kFloat:
      return "floating point `" + scalar_text(*this) + "`";
    case Kind::kString:
      return "string " + util::to_compact(util::Json(as_string()));
    case Kind::kSequence:
      return "sequence";
    case Kind::kMapping:
      return "map";
    case Kind::kTagged:
      return "tagged value " + as_tagged().tag;
  }
  return "value";
}

util::Json Value::to_json() const {
  switch (kind()) {
    case Kind::kNull:
      return nullptr;
    case Kind::kBool:
      return as_bool();
    case Kind::kInt:
      return as_int();
    case Kind::kUInt:
      return as_uint();
    case Kind::kFloat:
      return std::isfinite(as_float()) ? util::Json(as_float()) : util::Json(nullptr);
    case Kind::kString:
      return as_string();
    case Kind::kSequence: {
      util::Json array = util::Json::array();
      for (const Value& item : as_sequence()) array.push_back(item.to_json());
      return array;
    }
    case Kind::kMapping: {
      util::Json object = util::Json::object();
      for (const auto& [k, v] : as_mapping()) {
        std::string key = k.is_string() ? k.as_string() : scalar_text(k);
        // Assignment lets a later entry replace an earlier one with the same text, so the integer
        // key 1 and the text key "1" end as one member.
        object[key] = v.to_json();
      }
      return object;
    }
    case Kind::kTagged: {
      util::Json object = util::Json::object();
      object[as_tagged().tag] = as_tagged().value->to_json();
      return object;
    }
  }
  return nullptr;
}

Value Value::from_json(const util::Json& json) {
  switch (json.type()) {
    case util::Json::value_t::boolean:
      return Value(json.get<bool>());
    case util::Json::value_t::number_integer:
      return Value(json.get<int64_t>());
    case util::Json::value_t::number_unsigned:
      // Passes through the uint64_t constructor, so an unsigned JSON 5 becomes kInt and equals
      // Value(5).
      return Value(json.get<uint64_t>());
    case util::Json::value_t::number_float:
      return Value(json.get<double>());
    case util::Json::value_t::string:
      return Value(json.get<std::string>());
    case util::Json::value_t::array: {
      Sequence items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(from_json(item));
      return Value(std::move(items));
    }
    case util::Json::value_t::object: {
      Mapping entries;
      entries.reserve(json.size());
      for (auto it = json.begin(); it != json.end(); ++it) entries.emplace_back(Value(it.key()), from_json(it.value()));
      return Value(std::move(entries));
    }
    default:
      return Value();
  }
}

}  // namespace yaml

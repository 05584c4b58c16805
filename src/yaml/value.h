// yaml::Value: a YAML value after resolution, kept as read. Null, boolean, integer (signed, or
// unsigned above the signed range), 64-bit float, text, sequence, mapping (entries in order, keys
// of any kind, duplicates kept) or a value under a custom tag ("!name").
//
// Values are plain data: copies are independent (a tagged value shares its immutable inner value).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"

namespace yaml {

class Value;
using Sequence = std::vector<Value>;
using Mapping = std::vector<std::pair<Value, Value>>;

struct Tagged {
  std::string tag;  // as written, e.g. "!name"
  std::shared_ptr<const Value> value;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUInt, kFloat, kString, kSequence, kMapping, kTagged };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int i) : data_(static_cast<int64_t>(i)) {}
  Value(int64_t i) : data_(i) {}
  Value(uint64_t u);  // stored as kInt when it fits
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Sequence s) : data_(std::move(s)) {}
  Value(Mapping m) : data_(std::move(m)) {}
  Value(std::string tag, Value inner);  // a tagged value

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_integer() const { return kind() == Kind::kInt || kind() == Kind::kUInt; }
  bool is_float() const { return kind() == Kind::kFloat; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_sequence() const { return kind() == Kind::kSequence; }
  bool is_mapping() const { return kind() == Kind::kMapping; }
  bool is_tagged() const { return kind() == Kind::kTagged; }

  bool as_bool() const { return std::get<bool>(data_); }
  int64_t as_int() const { return std::get<int64_t>(data_); }
  uint64_t as_uint() const { return std::get<uint64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  // Any number as a double.
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Sequence& as_sequence() const { return std::get<Sequence>(data_); }
  Sequence& as_sequence() { return std::get<Sequence>(data_); }
  const Mapping& as_mapping() const { return std::get<Mapping>(data_); }
  Mapping& as_mapping() { return std::get<Mapping>(data_); }
  const Tagged& as_tagged() const { return std::get<Tagged>(data_); }

  // The value under any number of tags (itself when untagged).
  const Value& untagged() const;

  // In a mapping: the value of the first entry whose key is the text `key`; null pointer when
  // there is none or this is not a mapping.
  const Value* find(std::string_view key) const;

  // Structural equality; floats compare by value (NaN equals NaN so that copies compare equal).
  bool operator==(const Value& other) const;

  // A short description of the value's kind for type errors: `string "abc"`, `integer \`5\``,
  // `floating point \`1.5\``, `boolean \`true\``, `null`, `sequence`, `map`, `tagged value !x`.
  std::string describe() const;

  // The value as JSON: a tagged value becomes {"!tag": value}; mapping keys that are not texts
  // are written as their YAML text; non-finite floats become null.
  util::Json to_json() const;
  static Value from_json(const util::Json& json);

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Sequence, Mapping, Tagged> data_;
};

}  // namespace yaml

// Private helpers of the record readers: how one value of button.yml (a yaml::Node, read with its
// characters as written) or of a JSON value becomes a field. Each helper exists for both sources
// with the same name, so that a record reader can be written once as a template over the source.
//
// Error texts are the users' texts: "invalid type: {found}, expected {expected}", "duplicate
// field `{key}`" and the like, without any position decoration.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"
#include "yaml/node.h"
#include "yaml/value.h"

namespace model::detail {

// --- Errors -------------------------------------------------------------------------------------

// A short description of the value's kind, as yaml::Value::describe / util::describe_json give it.
std::string describe(const yaml::Node& node);
inline std::string describe(const util::Json& value) { return util::describe_json(value); }

// "invalid type: {found}, expected {expected}".
template <class V>
util::Error type_error(const V& value, std::string_view expected) {
  return util::Error{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

inline util::Error duplicate_field(std::string_view key) {
  return util::Error{"duplicate field `" + std::string(key) + "`"};
}

// What the lenient readers (untagged enums of several kinds) report.
inline constexpr std::string_view kLooseMismatch = "data did not match any variant of untagged enum Loose";
inline constexpr std::string_view kEnumInput = "untagged and internally tagged enums do not support enum input";

// --- Kinds of YAML nodes --------------------------------------------------------------------------

// True when the resolved value would carry a tag of its own: a custom tag such as "!name" (or a
// standard-looking tag the resolver does not know). The non-specific "!" and the standard tags
// are not custom.
bool custom_tagged(const yaml::Node& node);

// Null: a plain untagged empty, "~", "null", "Null" or "NULL", or a scalar tagged !!null.
bool is_null(const yaml::Node& node);
inline bool is_null(const util::Json& value) { return value.is_null(); }

// The scalar under the core schema (fails only for a standard tag that does not fit its text).
util::Result<yaml::Value> resolve(const yaml::Node& scalar);

// --- Field kinds ----------------------------------------------------------------------------------

// Text: in YAML any scalar, quoted or plain, as its characters were written; in JSON a string.
util::Result<std::string> read_text(const yaml::Node& node);
util::Result<std::string> read_text(const util::Json& value);

// Optional text: null gives none, anything else is read as text.
template <class V>
util::Result<std::optional<std::string>> read_opt_text(const V& value) {
  if (is_null(value)) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return util::Error{text.error()};
  return std::optional<std::string>(std::move(*text));
}

// Boolean: in YAML a plain true/True/TRUE or false/False/FALSE (or a !!bool scalar); in JSON
// true or false. Anything else fails with "expected a boolean".
util::Result<bool> read_bool(const yaml::Node& node);
util::Result<bool> read_bool(const util::Json& value);

template <class V>
util::Result<std::optional<bool>> read_opt_bool(const V& value) {
  if (is_null(value)) return std::optional<bool>();
  auto b = read_bool(value);
  if (!b) return util::Error{b.error()};
  return std::optional<bool>(*b);
}

// A number as f64: in YAML only a scalar that resolves to a number; in JSON a number.
util::Result<double> read_f64(const yaml::Node& node);
util::Result<double> read_f64(const util::Json& value);

// A raw value as read (tags kept).
util::Result<yaml::Value> read_raw(const yaml::Node& node);
inline util::Result<yaml::Value> read_raw(const util::Json& value) { return yaml::Value::from_json(value); }

// The items of a list: a sequence or array. In YAML an empty plain value is the empty list when
// `empty_is_list`; anything else fails with "expected a sequence".
util::Result<const std::vector<yaml::Node>*> list_items(const yaml::Node& node, bool empty_is_list);
util::Result<const util::Json*> list_items(const util::Json& value, bool empty_is_list);

// Calls `read(item)` (returning a Result) for each item and collects the values.
template <class T, class V, class Read>
util::Result<std::vector<T>> read_list(const V& value, bool empty_is_list, Read&& read) {
  auto items = list_items(value, empty_is_list);
  if (!items) return util::Error{items.error()};
  std::vector<T> out;
  if (!*items) return out;
  out.reserve((*items)->size());
  for (const auto& item : **items) {
    auto one = read(item);
    if (!one) return util::Error{one.error()};
    out.push_back(std::move(*one));
  }
  return out;
}

// A mapping key as field identifier: any scalar gives its text; a collection fails with
// "expected field identifier".
util::Result<std::string_view> key_text(const yaml::Node& key);

// Stores a successful result in `out`, or passes its error on.
template <class T, class U>
util::Status assign(T& out, util::Result<U>&& result) {
  if (!result) return util::Error{result.error()};
  out = std::move(*result);
  return {};
}

// --- Writing --------------------------------------------------------------------------------------

// A raw value as a JSON value of either kind: a tagged value becomes {"!tag": value}, keys that
// are not texts are written as their YAML text, non-finite floats become null. Ordered JSON keeps
// the mapping's order; the sorted kind sorts it.
util::OrderedJson raw_to_ordered_json(const yaml::Value& value);
template <class J>
J raw_to_json(const yaml::Value& value) {
  if constexpr (std::is_same_v<J, util::OrderedJson>) {
    return raw_to_ordered_json(value);
  } else {
    return value.to_json();
  }
}

// A float as JSON: a number, or null when not finite.
template <class J>
J f64_to_json(double value) {
  return std::isfinite(value) ? J(value) : J(nullptr);
}

// Adds a key that the object does not hold yet (a writer's own keys), without the lookup of
// operator[]; ordered objects keep the order of the calls.
template <class J>
void put(J& object, std::string_view key, std::type_identity_t<J> value) {
  auto& entries = object.template get_ref<typename J::object_t&>();
  if constexpr (std::is_same_v<J, util::OrderedJson>) {
    entries.emplace_back(std::string(key), std::move(value));
  } else {
    entries.emplace(std::string(key), std::move(value));
  }
}

template <class J>
void reserve_object(J& object, size_t n) {
  if constexpr (std::is_same_v<J, util::OrderedJson>) object.template get_ref<typename J::object_t&>().reserve(n);
}

template <class J>
J opt_text_to_json(const std::optional<std::string>& text) {
  return text ? J(*text) : J(nullptr);
}

// The text of raw_to_json<J>(value), util::OrderedJson for kDeclared and util::Json for kSorted,
// written as it goes.
void write_raw(util::JsonWriter& w, const yaml::Value& value, util::KeyOrder order);

inline void write_opt_bool(util::JsonWriter& w, const std::optional<bool>& b) {
  if (b)
    w.boolean(*b);
  else
    w.null();
}

inline yaml::Value opt_text_to_yaml(const std::optional<std::string>& text) {
  return text ? yaml::Value(*text) : yaml::Value();
}

}  // namespace model::detail

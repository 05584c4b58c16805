// model::ParamDef and model::ParamGroup: a button's typed parameters and their display groups.
// Both are plain values read from and written to button.yml and the JSON of the clients.
//
// Readers fail the whole button with one error text; writers never fail. Absent optional fields
// are a state of their own (an absent boolean is neither true nor false).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"
#include "yaml/node.h"
#include "yaml/value.h"

namespace model {

// "p" and "string": the name and type of a parameter that does not give them.
std::string_view default_param_name();
std::string_view default_param_type();

struct ParamDef {
  std::string name = std::string(default_param_name());
  std::string type = std::string(default_param_type());  // compared exactly; unknown acts as "string"
  std::optional<std::string> default_value;              // key "default"
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> source_command;  // key "sourceCommand" (also "source_command")
  std::optional<std::string> output_mode;     // key "outputMode" (also "output_mode")
  std::optional<std::string> separator;
  std::optional<bool> is_internal;    // key "isInternal" (also "is_internal")
  std::optional<bool> tab_separated;  // key "tabSeparated" (also "tab_separated")
  std::optional<bool> multiple;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::optional<std::string> group;

  // One item of `params` in button.yml (aliases already resolved by the parser).
  static util::Result<ParamDef> from_yaml(const yaml::Node& node);
  // An object, or the positional array form.
  static util::Result<ParamDef> from_json(const util::Json& value);

  // The record as one mapping / object, keys in declaration order, first (camelCase) forms.
  yaml::Value to_yaml_value() const;
  util::OrderedJson to_ordered_json() const;
  // The same keys in an object sorted by key (the system's JSON values).
  util::Json to_json() const;
  // The text of to_ordered_json() (kDeclared) or to_json() (kSorted), written as it goes.
  void write_json(util::JsonWriter& w, util::KeyOrder order) const;

  // For a "number" parameter, the message when `value` lies outside min/max; else none.
  std::optional<std::string> number_bounds_error(std::string_view value) const;

  bool operator==(const ParamDef&) const = default;
};

struct ParamGroup {
  std::string title;
  bool collapsed = false;

  static util::Result<ParamGroup> from_yaml(const yaml::Node& node);
  static util::Result<ParamGroup> from_json(const util::Json& value);
  yaml::Value to_yaml_value() const;
  util::OrderedJson to_ordered_json() const;
  util::Json to_json() const;
  void write_json(util::JsonWriter& w, util::KeyOrder order) const;

  bool operator==(const ParamGroup&) const = default;
};

// The lenient optional number of `min`, `max` and `step`: null gives none, numbers are taken,
// texts are trimmed and parsed; anything else fails.
util::Result<std::optional<double>> de_opt_f64(const yaml::Node& node);
util::Result<std::optional<double>> de_opt_f64(const util::Json& value);

}  // namespace model

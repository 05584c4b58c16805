// model::ButtonDef: one button as its bundle's button.yml describes it. A plain value: no file
// access, no locks, no cache; a part that needs it on another thread takes a copy.
//
// Two external forms: the YAML of button.yml and the JSON of the clients' listings and save
// requests. Top-level keys the program does not interpret are kept in `extra` and written back
// after the program's own keys, so that a user's additions survive every save.
//
// The run rules (placeholders, rendering with shell quoting, bounds, tags) are pure functions of
// the record and the parameter values of one run; nothing here fails or logs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/param_def.h"
#include "model/run_mode.h"
#include "model/schedule.h"
#include "util/json.h"
#include "util/result.h"
#include "yaml/node.h"
#include "yaml/value.h"

namespace model {

// Parameter values of one run: name to value text (several values: one per line).
using ParamValues = std::map<std::string, std::string>;

// The name, the given value and the message of a value outside its bounds.
struct OutOfRange {
  std::string name;
  std::string value;
  std::string message;
  bool operator==(const OutOfRange&) const = default;
};

struct ButtonDef {
  std::string id;
  std::string title = "Button";
  std::optional<std::string> description;
  std::string command;
  std::vector<ParamDef> params;
  std::vector<ParamGroup> param_groups;  // key "param_groups" (also "paramGroups")
  std::string color = "#3B82F6";
  std::optional<std::string> color_tl;
  std::optional<std::string> color_tr;
  std::optional<std::string> color_br;
  std::optional<std::string> color_bl;
  double size = 1.0;
  std::string shape = "rounded";
  std::string icon = "lucide:circle";
  bool show_log = false;
  bool enabled = true;
  std::optional<std::string> run_mode_text;  // key "runMode" (also "run_mode"); see run_mode()
  bool notify_on_done = false;
  bool restart_on_exit = true;
  std::optional<int64_t> timeout;
  std::optional<yaml::Value> history_limit;
  std::optional<yaml::Value> output_path;
  std::optional<yaml::Value> output_auto_open;
  std::optional<Schedule> schedule;
  std::optional<bool> schedule_enabled;
  std::vector<std::string> tags;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::vector<std::pair<std::string, yaml::Value>> extra;  // unknown top-level keys, in order

  // --- Reading and writing ----------------------------------------------------------------

  // The text of one button.yml (parse errors are the YAML parser's).
  static util::Result<ButtonDef> from_yaml(std::string_view text);
  static util::Result<ButtonDef> from_yaml_node(const yaml::Node& node);
  static util::Result<ButtonDef> from_json(const util::Json& value);
  // The entry `argument` of a window command's argument object; failures read
  // "invalid args `{argument}` for command `{command}`: {error}".
  static util::Result<ButtonDef> from_command(const util::Json& args, std::string_view command,
                                              std::string_view argument);

  // The record as an ordered mapping (keys in declaration order, then `extra`).
  yaml::Value to_yaml_value() const;
  std::string to_yaml() const;
  util::OrderedJson to_ordered_json() const;
  // Compact JSON text, keys in declaration order.
  std::string to_json_text() const;
  // The in-memory JSON value (an object sorted by key).
  util::Json to_json() const;
  // The text of to_ordered_json() (kDeclared) or to_json() (kSorted), written as it goes.
  void write_json(util::JsonWriter& w, util::KeyOrder order) const;

  // --- Run rules ----------------------------------------------------------------------------

  RunMode run_mode() const;
  ParamValues default_values() const;
  std::string resolved_param_value(const ParamValues& values, std::string_view name) const;
  // The command line to hand to `sh -c`, every value quoted as one sh word.
  std::string render_command(const ParamValues& values) const;
  // The template with raw values filled in (used for output paths).
  std::string render_template(std::string_view template_text, const ParamValues& values) const;
  std::optional<OutOfRange> first_out_of_range(const ParamValues& values) const;
  // Placeholders of the command that an unattended (scheduled) run cannot fill.
  std::vector<std::string> schedule_missing_params() const;
  // The keys of `extra`, sorted bytewise, without duplicates.
  std::vector<std::string> unknown_key_names() const;

  static std::vector<std::string> placeholder_tokens(std::string_view text);
  static std::string shell_quote(std::string_view text);
  static std::vector<std::string> split_multi_values(std::string_view text);
  static std::string join_multi_args(std::string_view text);
  static std::string shell_args_for(const ParamDef& param, std::string_view value);
  static std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);

  bool operator==(const ButtonDef&) const = default;
};

// The lenient boolean of `enabled`: never fails for plain values (texts "0", "no", "off",
// "false" and the empty text are false, 0 is false, almost everything else true); fails for a
// value under a custom tag.
util::Result<bool> de_loose_bool(const yaml::Node& node);
util::Result<bool> de_loose_bool(const util::Json& value);

// The lenient optional integer of `timeout`: null, an integer, or a decimal integer text.
util::Result<std::optional<int64_t>> de_opt_i64(const yaml::Node& node);
util::Result<std::optional<int64_t>> de_opt_i64(const util::Json& value);

// The raw `history_limit` value as a count; none when it is not a non-negative integer.
std::optional<uint64_t> history_limit_from_value(const yaml::Value& value);
// The raw value as shown in messages: a text in double quotes, anything else as trimmed YAML.
std::string history_limit_display(const yaml::Value& value);

}  // namespace model

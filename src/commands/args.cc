/*
 * Reads the JSON arguments of one window call into typed values and keeps the first failure. The
 * readers that go through find get null once failure_ is set, so they return an empty value and
 * leave the first message in place. A command can therefore read its keys in a row and look at
 * failure() once, after the last read. What the reads returned has meaning only when that check
 * finds no failure.
 */
#include "commands/args.h"

#include "api/json_body.h"

namespace commands {

// Arguments that are not a JSON object count as having no keys. A null under a required key is
// still handed back, so the reader rejects it for its type rather than as missing.
const util::Json* Args::find(std::string_view key, bool required) {
  if (failure_) return nullptr;
  if (args_.is_object()) {
    auto found = args_.find(key);
    if (found != args_.end() && !(found->is_null() && !required)) return &*found;
  }
  if (required) fail(key, "command " + command_ + " missing required key " + std::string(key));
  return nullptr;
}

void Args::fail(std::string_view key, std::string_view reason) {
  failure_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

std::string Args::text(std::string_view key) {
  std::string out;
  if (const util::Json* value = find(key, true))
    if (std::optional<std::string> problem = api::read_json_value(*value, out)) fail(key, *problem);
  return out;
}

std::optional<std::string> Args::optional_text(std::string_view key) {
  const util::Json* value = find(key, false);
  if (value == nullptr) return std::nullopt;
  std::string out;
  if (std::optional<std::string> problem = api::read_json_value(*value, out)) {
    fail(key, *problem);
    return std::nullopt;
  }
  return out;
}

model::ParamValues Args::params(std::string_view key) {
  model::ParamValues out;
  const util::Json* value = find(key, false);
  if (value == nullptr) return out;
  if (std::optional<std::string> problem = api::read_json_value(*value, out)) {
    fail(key, *problem);
    // Drops whatever the conversion stored before it failed, so a failed read gives no values.
    out.clear();
  }
  return out;
}

std::optional<uint64_t> Args::optional_index(std::string_view key) {
  const util::Json* value = find(key, false);
  if (value == nullptr) return std::nullopt;
  uint64_t out = 0;
  if (std::optional<std::string> problem = api::read_json_value(*value, out)) {
    fail(key, *problem);
    return std::nullopt;
  }
  return out;
}

std::optional<int64_t> Args::optional_integer(std::string_view key) {
  const util::Json* value = find(key, false);
  if (value == nullptr) return std::nullopt;
  int64_t out = 0;
  if (std::optional<std::string> problem = api::read_json_value(*value, out)) {
    fail(key, *problem);
    return std::nullopt;
  }
  return out;
}

std::string Args::bytes(std::string_view key) {
  const util::Json* value = find(key, true);
  if (value == nullptr) return {};
  if (value->is_binary()) return std::string(value->get_binary().begin(), value->get_binary().end());
  if (!value->is_array()) {
    fail(key, "invalid type: " + util::describe_json(*value) + ", expected a sequence");
    return {};
  }
  std::string out;
  out.reserve(value->size());
  for (const util::Json& item : *value) {
    // An integer outside the range, such as 300, is reported as "invalid value", while an item
    // that is no integer, such as a string, is reported as "invalid type". One bad item discards
    // the bytes collected so far.
    std::optional<uint64_t> byte = util::as_unsigned(item);
    if (!byte || *byte > 255) {
      const bool integer = item.is_number_integer();
      fail(key,
           std::string(integer ? "invalid value: " : "invalid type: ") + util::describe_json(item) + ", expected u8");
      return {};
    }
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

model::ButtonDef Args::button_def(std::string_view key) {
  // This reader does not go through find, so it needs its own check; without it a later error
  // would replace the first one. The error of from_command is stored as it stands, without the
  // "invalid args" wording that fail adds.
  if (failure_) return {};
  util::Result<model::ButtonDef> def = model::ButtonDef::from_command(args_, command_, key);
  if (!def) {
    failure_ = def.error();
    return {};
  }
  return std::move(*def);
}

}  // namespace commands

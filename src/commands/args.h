// Reading a window call's arguments. A command reads its arguments one by one by key, in the
// order it lists them; the first one that is absent (when required) or of the wrong JSON kind
// ends the reading: failure() then holds the call's rejection,
//
//   invalid args `{key}` for command `{command}`: {reason}
//
// with reason "command {command} missing required key {key}" for an absent key, and every later
// read gives an empty value without looking at the arguments. An optional argument may be
// absent or null; both mean that no value is given.
//
//   Args in(args, "tag_button");
//   std::string folder = in.text("folder");
//   std::string id = in.text("id");
//   if (in.failure()) return reject(*in.failure());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/button_def.h"
#include "util/json.h"

namespace commands {

class Args {
 public:
  Args(const util::Json& args, std::string_view command) : args_(args), command_(command) {}

  // A JSON string.
  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  // An object whose values are all strings; absent or null gives no values.
  model::ParamValues params(std::string_view key);
  // A non-negative JSON integer.
  std::optional<uint64_t> optional_index(std::string_view key);
  // A JSON integer that fits in 64 signed bits.
  std::optional<int64_t> optional_integer(std::string_view key);
  // A JSON array of integers from 0 to 255, or a binary value: a file's contents, byte by byte.
  std::string bytes(std::string_view key);
  // A button record in its JSON form (model::ButtonDef::from_command).
  model::ButtonDef button_def(std::string_view key);

  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // The value under `key` while no read has failed; null when absent (failing when required)
  // or, for an optional key, null.
  const util::Json* find(std::string_view key, bool required);
  void fail(std::string_view key, std::string_view reason);

  const util::Json& args_;
  std::string command_;
  std::optional<std::string> failure_;
};

}  // namespace commands

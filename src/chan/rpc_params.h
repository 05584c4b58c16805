// Reading the parameters of a phone's request. Phones are read leniently: a parameter that is
// missing, or of another JSON kind than the method expects, reads as its default, and the
// method's own checks then apply. No reader here fails; none trims.
//
//   std::string id = chan::text_param(params, "id");           // "" unless a JSON string
//   std::optional<uint64_t> len = chan::count_param(params, "len");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/button_def.h"
#include "util/json.h"

namespace chan {

// The value of `key` when `params` is an object holding it; null pointer otherwise.
const util::Json* param_member(const util::Json& params, std::string_view key);

// The text of `key` when it is a JSON string; "" otherwise.
std::string text_param(const util::Json& params, std::string_view key);

// The text of `key` when it is a JSON string; none otherwise.
std::optional<std::string> opt_text_param(const util::Json& params, std::string_view key);

// An object of values as a map: a string value gives itself, any other value "". Anything but an
// object (or no value) gives the empty map.
model::ParamValues string_map_param(const util::Json& params, std::string_view key);

// A JSON integer of 0 or more; none for anything else (negatives, fractions, texts).
std::optional<uint64_t> count_param(const util::Json& params, std::string_view key);

// True only for the JSON value true.
bool true_param(const util::Json& params, std::string_view key);

}  // namespace chan

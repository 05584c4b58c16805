/*
 * Looks up request parameters by key: the readers go through param_member, whose null covers both
 * a missing key and params that are no object, so that one null check serves both cases.
 */
#include "chan/rpc_params.h"

namespace chan {

const util::Json* param_member(const util::Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  // The pointer leads into params, so it must not outlive it.
  return it == params.end() ? nullptr : &*it;
}

std::string text_param(const util::Json& params, std::string_view key) {
  // An empty text and an absent one look alike here; opt_text_param tells them apart.
  return opt_text_param(params, key).value_or(std::string());
}

std::optional<std::string> opt_text_param(const util::Json& params, std::string_view key) {
  const util::Json* value = param_member(params, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

model::ParamValues string_map_param(const util::Json& params, std::string_view key) {
  model::ParamValues values;
  const util::Json* map = param_member(params, key);
  if (!map || !map->is_object()) return values;
  for (auto it = map->begin(); it != map->end(); ++it)
    values[it.key()] = it->is_string() ? it->get<std::string>() : std::string();
  return values;
}

std::optional<uint64_t> count_param(const util::Json& params, std::string_view key) {
  const util::Json* value = param_member(params, key);
  return value ? util::as_unsigned(*value) : std::nullopt;
}

bool true_param(const util::Json& params, std::string_view key) {
  const util::Json* value = param_member(params, key);
  // The kind is tested first, so get reads only a boolean.
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace chan

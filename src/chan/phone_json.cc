#include "chan/phone_json.h"

#include <cmath>
#include <optional>
#include <string>

#include "util/text.h"

namespace chan {
namespace {

template <class T>
util::Json or_null(const std::optional<T>& value) {
  return value ? util::Json(*value) : util::Json(nullptr);
}

}  // namespace

util::Json phone_button_json(std::string_view folder, const model::ButtonDef& def) {
  util::Json params = util::Json::array();
  for (const model::ParamDef& param : def.params) params.push_back(param.to_json());

  util::Json out = {
      {"id", def.id},
      {"folder", std::string(folder)},
      {"title", def.title},
      {"description", or_null(def.description)},
      {"color", def.color},
      {"color_tl", or_null(def.color_tl)},
      {"color_tr", or_null(def.color_tr)},
      {"color_br", or_null(def.color_br)},
      {"color_bl", or_null(def.color_bl)},
      {"size", std::isfinite(def.size) ? util::Json(def.size) : util::Json(nullptr)},
      {"shape", def.shape},
      {"icon", def.icon},
      {"command", def.command},
      {"params", std::move(params)},
      {"show_log", def.show_log},
      {"enabled", def.enabled},
      {"notify_on_done", def.notify_on_done},
      {"restart_on_exit", def.restart_on_exit},
      {"run_mode", or_null(def.run_mode_text)},
      {"schedule", def.schedule ? util::Json(def.schedule->expr) : util::Json(nullptr)},
      {"schedule_enabled", or_null(def.schedule_enabled)},
      {"tags", def.tags},
      {"timeout", or_null(def.timeout)},
  };
  if (def.history_limit) {
    if (std::optional<uint64_t> limit = model::history_limit_from_value(*def.history_limit))
      out["history_limit"] = *limit;
  }
  if (def.output_path && def.output_path->is_string() && !util::is_blank(def.output_path->as_string()))
    out["output_path"] = def.output_path->as_string();
  if (def.output_auto_open && def.output_auto_open->is_bool())
    out["output_auto_open"] = def.output_auto_open->as_bool();
  if (!def.param_groups.empty()) {
    util::Json groups = util::Json::array();
    for (const model::ParamGroup& group : def.param_groups) groups.push_back(group.to_json());
    out["param_groups"] = std::move(groups);
  }
  return out;
}

util::Json broken_phone_json(const store::BrokenBundle& broken) {
  return {{"error", broken.error}, {"folder", broken.folder}, {"kind", broken.kind}, {"name", broken.name}};
}

}  // namespace chan

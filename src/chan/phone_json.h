// The phone's JSON form of a button and of a bundle that failed to load, as list_buttons sends
// them. Phones display and edit this form; it is not the record's own JSON (see
// model::ButtonDef::to_json): it carries the folder, leaves out the timestamps and the keys the
// program does not interpret, and sends the stored run-mode text under "run_mode".
#pragma once

#include <string_view>

#include "model/button_def.h"
#include "store/library.h"
#include "util/json.h"

namespace chan {

// The 23 keys "id", "folder", "title", "description", "color", "color_tl", "color_tr",
// "color_br", "color_bl", "size", "shape", "icon", "command", "params", "show_log", "enabled",
// "notify_on_done", "restart_on_exit", "run_mode", "schedule", "schedule_enabled", "tags" and
// "timeout" always (null for what is not set; "size" null when not finite), then only when they
// apply: "history_limit" (the stored limit as a count), "output_path" (a text that is not blank,
// untrimmed), "output_auto_open" (a stored boolean), "param_groups" (at least one group).
util::Json phone_button_json(std::string_view folder, const model::ButtonDef& def);

// {"error", "folder", "kind", "name"}; the bundle's path is not sent.
util::Json broken_phone_json(const store::BrokenBundle& broken);

}  // namespace chan

// The phone's JSON form of a button and of a bundle that failed to load, as list_buttons sends
// them. Phones display and edit this form; it is not the record's own JSON (see
// model::ButtonDef::to_json): it carries the folder, leaves out the timestamps and the keys the
// program does not interpret, and sends the stored run-mode text under "run_mode".
//
// Both are written straight from the records as compact JSON text, every object's keys in
// ascending byte order: the bytes util::to_compact writes for the same value.
#pragma once

#include <string>
#include <vector>

#include "store/library.h"

namespace chan {

// An array of the phone form of each button. A button has the 23 keys "id", "folder", "title",
// "description", "color", "color_tl", "color_tr", "color_br", "color_bl", "size", "shape",
// "icon", "command", "params", "show_log", "enabled", "notify_on_done", "restart_on_exit",
// "run_mode", "schedule", "schedule_enabled", "tags" and "timeout" always (null for what is not
// set; "size" null when not finite), then only when they apply: "history_limit" (the stored
// limit as a count), "output_path" (a text that is not blank, untrimmed), "output_auto_open" (a
// stored boolean), "param_groups" (at least one group).
std::string phone_button_list_text(const std::vector<store::LoadedButton>& buttons);

// An array of {"error", "folder", "kind", "name"} for each bundle; the bundle's path is not sent.
std::string phone_broken_list_text(const std::vector<store::BrokenBundle>& broken);

}  // namespace chan

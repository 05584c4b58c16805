// The phone's edits of the button library: quick and full button edits, new buttons, deletes,
// moves and the folder operations. Every change goes through the library's own operations
// (store/edits.h), whose error texts reach the phone unchanged; the methods only read the phone's
// parameters, find the button and decide what the changed record is.
//
// A button is found as every phone method finds one: the first button of a fresh library listing
// whose id equals the given text exactly ("unknown button id {id}" otherwise; button_edit_full
// says "unknown button id" alone). An edit changes a copy of the stored record and saves it whole
// into the folder it was found in, so its id, folder and uninterpreted keys stay as stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/button_def.h"
#include "util/json.h"
#include "util/result.h"

namespace chan {

// The rules by which the phone editor's `def` object changes a stored record, one group of keys
// each. Keys absent from `phone_def` leave their fields alone.
//
// "schedule": null clears it, a text becomes model::Schedule::from_cron of it, anything else is
// ignored. "schedule_enabled": a boolean sets it, any other value clears it.
void apply_phone_schedule(model::ButtonDef& def, const util::Json& phone_def);
// "history_limit": an integer from 0 to 2^63-1 sets it; anything else is ignored (a phone cannot
// remove a limit).
void apply_phone_history_limit(model::ButtonDef& def, const util::Json& phone_def);
// "output_path": a text that is not blank sets it as sent; anything else is ignored.
void apply_phone_output_path(model::ButtonDef& def, const util::Json& phone_def);
// "output_auto_open": a boolean sets it; anything else is ignored.
void apply_phone_output_auto_open(model::ButtonDef& def, const util::Json& phone_def);

// "params": an array replaces the parameter list, entry by entry in its order. Each entry is read
// as a parameter record ("bad param: {reader's message}" fails the whole edit); an entry naming a
// parameter of `prior` (by its "orig_name" text when it has one, else by its name) takes from it
// every optional field it does not carry under any key form (source command, output mode,
// separator, internal and tab-separated flags, options, multiple, min, max, step, group). Absent
// or not an array: the list stays. The parameter groups never change.
util::Status merge_phone_params(model::ButtonDef& def, const util::Json& phone_def,
                                const std::vector<model::ParamDef>& prior);

// The id that button_create derives from a trimmed title: ASCII letters (lower-cased) and digits
// kept, every run of other characters one "-" (none at the start or the end), "button" when
// nothing is left.
std::string base_id_from_title(std::string_view title);

namespace methods {

// {"folder", "ok": true}: "title", "color", "icon" and "shape" set when they are texts that are
// not blank (trimmed); "description" set when it is a text (trimmed, blank included).
util::Result<util::Json> button_update(const std::string& dev_id, const util::Json& params);
// {"ok": true}: the field rules of the phone's full editor applied to the stored record.
util::Result<util::Json> button_edit_full(const std::string& dev_id, const util::Json& params);
// {"folder", "id", "ok": true}: a new bundle in the trimmed "folder", its id derived from the
// title and numbered ("-2", "-3", ...) past every id in use, the names of bundles that failed to
// load and anything already at the bundle's place included.
util::Result<util::Json> button_create(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> button_delete(const std::string& dev_id, const util::Json& params);
// {"from", "ok": true, "to"}: "to" as sent; the library places the button at the target's end.
util::Result<util::Json> button_move(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> folder_create(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> folder_rename(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> folder_delete(const std::string& dev_id, const util::Json& params);

}  // namespace methods
}  // namespace chan

/*
 * Turns loaded buttons and broken bundles into the compact JSON arrays a phone receives. Each
 * record kind has a table that pairs a key with a function writing its value and, for some keys, a
 * condition for sending the key. list_text runs such a table over the records and appends straight
 * to one string, so no JSON tree is built in between. The tables are built once and shared by
 * later calls.
 */
#include "chan/phone_json.h"

#include "util/json.h"
#include "util/text.h"

namespace chan {
namespace {

using util::JsonWriter;
using util::KeyOrder;
using B = store::LoadedButton;

// The run's history limit as the phone gets it: the stored value read as a count.
std::optional<uint64_t> history_limit(const model::ButtonDef& def) {
  // Gives nothing both when no limit is stored and when the stored value does not read as a count.
  // The "history_limit" key uses this for its condition as well as its value, so the two cannot
  // disagree.
  if (!def.history_limit) return std::nullopt;
  return model::history_limit_from_value(*def.history_limit);
}

// The stored value may be of another JSON type, so the type is tested before the text is taken.
// Blank text counts as not set, but the text itself is not trimmed here or when written.
bool has_output_path(const model::ButtonDef& def) {
  return def.output_path && def.output_path->is_string() && !util::is_blank(def.output_path->as_string());
}

// An entry with a second function is sent when that function returns true. Those writers
// dereference their optional values unchecked, so a condition must cover everything its writer
// relies on.
const util::JsonFields<B>& phone_button_fields() {
  static const util::JsonFields<B> fields({
      {"id", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.def.id); }},
      {"folder", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.folder); }},
      {"title", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.def.title); }},
      {"description", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.def.description); }},
      {"color", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.def.color); }},
      {"color_tl", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.def.color_tl); }},
      {"color_tr", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.def.color_tr); }},
      {"color_br", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.def.color_br); }},
      {"color_bl", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.def.color_bl); }},
      {"size", [](JsonWriter& w, const B& b, KeyOrder) { w.number(b.def.size); }},
      {"shape", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.def.shape); }},
      {"icon", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.def.icon); }},
      {"command", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.def.command); }},
      {"params",
       [](JsonWriter& w, const B& b, KeyOrder order) {
         // The key order is handed on to each parameter, so nested objects are sorted like the
         // button around them. An empty list is sent as [], unlike "param_groups", whose key is
         // then left out.
         w.begin_array();
         for (const model::ParamDef& param : b.def.params) param.write_json(w, order);
         w.end_array();
       }},
      {"show_log", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(b.def.show_log); }},
      {"enabled", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(b.def.enabled); }},
      {"notify_on_done", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(b.def.notify_on_done); }},
      {"restart_on_exit", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(b.def.restart_on_exit); }},
      {"run_mode", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_string(b.def.run_mode_text); }},
      {"schedule",
       [](JsonWriter& w, const B& b, KeyOrder) {
         if (b.def.schedule)
           w.string(b.def.schedule->expr);
         else
           w.null();
       }},
      {"schedule_enabled",
       [](JsonWriter& w, const B& b, KeyOrder) {
         // Three states reach the phone: true, false, and null when the record says nothing.
         if (b.def.schedule_enabled)
           w.boolean(*b.def.schedule_enabled);
         else
           w.null();
       }},
      {"tags", [](JsonWriter& w, const B& b, KeyOrder) { w.strings(b.def.tags); }},
      {"timeout", [](JsonWriter& w, const B& b, KeyOrder) { w.optional_integer(b.def.timeout); }},
      {"history_limit", [](JsonWriter& w, const B& b, KeyOrder) { w.unsigned_integer(*history_limit(b.def)); },
       [](const B& b) { return history_limit(b.def).has_value(); }},
      {"output_path", [](JsonWriter& w, const B& b, KeyOrder) { w.string(b.def.output_path->as_string()); },
       [](const B& b) { return has_output_path(b.def); }},
      {"output_auto_open", [](JsonWriter& w, const B& b, KeyOrder) { w.boolean(b.def.output_auto_open->as_bool()); },
       [](const B& b) { return b.def.output_auto_open && b.def.output_auto_open->is_bool(); }},
      {"param_groups",
       [](JsonWriter& w, const B& b, KeyOrder order) {
         w.begin_array();
         for (const model::ParamGroup& group : b.def.param_groups) group.write_json(w, order);
         w.end_array();
       },
       [](const B& b) { return !b.def.param_groups.empty(); }},
  });
  return fields;
}

// No entry has a condition, so a broken bundle is sent with all of these keys.
const util::JsonFields<store::BrokenBundle>& broken_fields() {
  using Broken = store::BrokenBundle;
  static const util::JsonFields<Broken> fields({
      {"error", [](JsonWriter& w, const Broken& b, KeyOrder) { w.string(b.error); }},
      {"folder", [](JsonWriter& w, const Broken& b, KeyOrder) { w.string(b.folder); }},
      {"kind", [](JsonWriter& w, const Broken& b, KeyOrder) { w.string(b.kind); }},
      {"name", [](JsonWriter& w, const Broken& b, KeyOrder) { w.string(b.name); }},
  });
  return fields;
}

// Appends all records to one string reserved up front. The extra record in the estimate leaves
// room for the brackets and for an empty list: 3 buttons at 2048 bytes reserve 8192. The estimate
// is no limit, as the string grows when records are larger.
template <class Record>
std::string list_text(const std::vector<Record>& records, const util::JsonFields<Record>& fields,
                      size_t bytes_per_record) {
  std::string text;
  text.reserve((records.size() + 1) * bytes_per_record);
  JsonWriter w(text);
  w.begin_array();
  // Sorted order makes the output independent of the order of the table: "color" goes out before
  // "id", though "id" is listed first.
  for (const Record& record : records) fields.write(w, record, KeyOrder::kSorted);
  w.end_array();
  return text;
}

}  // namespace

std::string phone_button_list_text(const std::vector<store::LoadedButton>& buttons) {
  // Room for the whole text at once; a typical button takes about 1.6 kB.
  return list_text(buttons, phone_button_fields(), 2048);
}

std::string phone_broken_list_text(const std::vector<store::BrokenBundle>& broken) {
  return list_text(broken, broken_fields(), 256);
}

}  // namespace chan

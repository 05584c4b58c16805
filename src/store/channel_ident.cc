/*
 * Reads the desk id leniently: a failure at any step, from opening the file to a blank value,
 * gives none rather than an error.
 */
#include "store/channel_ident.h"

#include "store/paths.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace store {

std::filesystem::path channel_ident_path() { return knobulate_dir() / "channel.json"; }

std::optional<std::string> channel_desk_id() {
  util::Result<std::string> text = util::read_file(channel_ident_path());
  if (!text) return std::nullopt;
  std::optional<util::Json> ident = util::parse_json(*text);
  if (!ident || !ident->is_object()) return std::nullopt;
  auto desk_id = ident->find("desk_id");
  if (desk_id == ident->end() || !desk_id->is_string()) return std::nullopt;
  std::string_view trimmed = util::trim(desk_id->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into ident's string, so it is copied before ident goes.
  return std::string(trimmed);
}

}  // namespace store

/*
 * Picks the root folder from environment variables alone: the first usable one wins, and nothing
 * here checks that the folder exists.
 */
#include "chan/files_root.h"

#include <stdlib.h>

#include <optional>
#include <string_view>

#include "util/text.h"

namespace chan {
namespace {

// The variable's value when it is set, UTF-8 and not blank.
std::optional<std::string_view> non_blank(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || !util::is_valid_utf8(value) || util::is_blank(value)) return std::nullopt;
  // The view points into the environment itself, so files_root() copies it into a path before
  // returning.
  return value;
}

}  // namespace

util::Result<std::filesystem::path> files_root() {
  if (std::optional<std::string_view> root = non_blank("KNB_FILES_ROOT")) return std::filesystem::path(*root);
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (std::optional<std::string_view> home = non_blank(name)) return std::filesystem::path(util::trim(*home));
  }
  return util::Error{"files root unavailable (HOME/USERPROFILE unset or empty)"};
}

}  // namespace chan

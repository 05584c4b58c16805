/*
 * Works out each location by appending to the home folder, so all of them move together when the
 * environment changes. It only builds paths: none is created or looked up on disk.
 */
#include "store/paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "util/text.h"

namespace store {
namespace {

std::optional<std::string> usable_env(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !util::is_valid_utf8(raw)) return std::nullopt;
  std::string_view trimmed = util::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::filesystem::path home_dir() {
  if (auto home = usable_env("HOME")) return *home;
  if (auto profile = usable_env("USERPROFILE")) return *profile;
  return ".";
}

std::filesystem::path knobulate_dir() { return home_dir() / ".knobulate"; }

std::filesystem::path buttons_dir() { return knobulate_dir() / "buttons"; }

std::filesystem::path bundle_dir(std::string_view folder, std::string_view id) {
  // Folder "a\b" with id "x" gives a/b/x below the library root; an empty folder gives just x
  // there.
  std::string unified(folder);
  for (char& c : unified)
    if (c == '\\') c = '/';
  std::filesystem::path dir = buttons_dir();
  if (!unified.empty()) dir /= unified;
  return dir / std::string(id);
}

}  // namespace store

#include "artifact/formats.h"

#include <algorithm>
#include <array>

#include "artifact/path_parts.h"
#include "util/text.h"

namespace artifact {
namespace {

constexpr std::array<std::string_view, 19> kAllowed = {
    "png", "jpg", "jpeg", "gif", "webp", "heic",                        // images
    "pdf", "txt", "md",   "log", "csv",  "json", "yaml", "yml", "xml",  // documents and text
    "mp4", "mov", "mp3",  "m4a",                                        // video and sound
};

// Scripts, installers, archives and formats that can carry active content.
constexpr std::array<std::string_view, 18> kDenied = {
    "sh",  "py",  "zsh", "bash", "app", "dmg",  "pkg",  "jar",     "exe",
    "bat", "ps1", "lnk", "zip",  "svg", "scpt", "html", "command", "workflow",
};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view extension) {
  const std::string lower = util::ascii_lower(extension);
  return std::find(list.begin(), list.end(), lower) != list.end();
}

}  // namespace

std::optional<std::string> extension_of(std::string_view path) {
  const std::optional<std::string_view> name = detail::file_name_of(path);
  if (!name) return std::nullopt;
  const std::optional<std::string_view> extension = detail::split_name(*name).extension;
  if (!extension || !util::is_valid_utf8(*extension)) return std::nullopt;
  return util::ascii_lower(*extension);
}

bool is_allowed_extension(std::string_view extension) { return listed(kAllowed, extension); }

bool is_denied_extension(std::string_view extension) { return listed(kDenied, extension); }

bool is_openable(std::string_view name) {
  const std::optional<std::string> extension = extension_of(name);
  return extension && is_allowed_extension(*extension) && !is_denied_extension(*extension);
}

bool is_safe_history_basename(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  const std::optional<std::string> extension = extension_of(name);
  return !(extension && *extension == "jsonl");
}

}  // namespace artifact

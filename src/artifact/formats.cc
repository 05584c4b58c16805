/*
 * Decides by file name alone what may be opened on the desktop and under which media type. A name
 * goes through extension_of, which isolates and lower-cases the extension, and is then looked up
 * in two constant tables, one accepted and one refused. The lookups lower-case their argument
 * again, so they also serve callers that pass an extension as typed.
 */
#include "artifact/formats.h"

#include <algorithm>
#include <array>

#include "artifact/path_parts.h"
#include "util/text.h"

namespace artifact {
namespace {

struct AllowedFormat {
  std::string_view extension;
  std::string_view media_type;  // as the desktop's shared MIME database names it
};

// The size must equal the number of rows: a spare row would hold an empty extension and so match
// the "" that "name." yields.
constexpr std::array<AllowedFormat, 19> kAllowed = {{
    // images
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heif"},
    // documents and text
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"yaml", "application/x-yaml"},
    {"yml", "application/x-yaml"},
    {"xml", "application/xml"},
    // video and sound
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
}};

// Expects the extension without its dot. The result points into the constant table, so it stays
// valid for the whole run.
const AllowedFormat* allowed_format(std::string_view extension) {
  const std::string lower = util::ascii_lower(extension);
  for (const AllowedFormat& format : kAllowed)
    if (format.extension == lower) return &format;
  return nullptr;
}

// Scripts, installers, archives and formats that can carry active content.
constexpr std::array<std::string_view, 18> kDenied = {
    "sh",  "py",  "zsh", "bash", "app", "dmg",  "pkg",  "jar",     "exe",
    "bat", "ps1", "lnk", "zip",  "svg", "scpt", "html", "command", "workflow",
};

}  // namespace

std::optional<std::string> extension_of(std::string_view path) {
  const std::optional<std::string_view> name = detail::file_name_of(path);
  if (!name) return std::nullopt;
  const std::optional<std::string_view> extension = detail::split_name(*name).extension;
  if (!extension || !util::is_valid_utf8(*extension)) return std::nullopt;
  return util::ascii_lower(*extension);
}

bool is_allowed_extension(std::string_view extension) { return allowed_format(extension) != nullptr; }

std::optional<std::string_view> media_type_of(std::string_view extension) {
  const AllowedFormat* format = allowed_format(extension);
  if (format == nullptr) return std::nullopt;
  return format->media_type;
}

bool is_denied_extension(std::string_view extension) {
  const std::string lower = util::ascii_lower(extension);
  return std::find(kDenied.begin(), kDenied.end(), lower) != kDenied.end();
}

bool is_openable(std::string_view name) {
  const std::optional<std::string> extension = extension_of(name);
  // The refused table is consulted as well, so an extension added to both tables would stay
  // closed.
  return extension && is_allowed_extension(*extension) && !is_denied_extension(*extension);
}

bool is_safe_history_basename(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  // Refuses ".." anywhere in the name, so "a..png" fails although it is a single component.
  if (name.find("..") != std::string_view::npos) return false;
  const std::optional<std::string> extension = extension_of(name);
  // Only the last extension counts: "x.JSONL" is refused, while "x.jsonl.png" and a name with no
  // extension pass.
  return !(extension && *extension == "jsonl");
}

}  // namespace artifact

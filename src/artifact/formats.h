// Which files may become artifacts, be opened on the desktop, or be named as an artifact inside
// a history folder. Extensions are compared in ASCII lower case.
//
// Accepted: png jpg jpeg gif webp heic, pdf txt md log csv json yaml yml xml, mp4 mov mp3 m4a.
// Refused:  sh py zsh bash app dmg pkg jar exe bat ps1 lnk zip svg scpt html command workflow.
// No extension is in both lists; the empty extension is in neither.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace artifact {

// The extension of the last component of a path (or of a plain file name), lower-cased (ASCII):
// the text after the last ".". None when the name has no dot, its only dot is its first
// character, it is "." or "..", or the extension is not valid UTF-8. "name." gives "".
std::optional<std::string> extension_of(std::string_view path);

bool is_allowed_extension(std::string_view extension);
bool is_denied_extension(std::string_view extension);

// The media type a file of an accepted extension is opened as ("pdf" gives "application/pdf"),
// decided by the extension alone, never by the file's content; none for other extensions.
std::optional<std::string_view> media_type_of(std::string_view extension);

// A file name that may be opened on the desktop: its extension is accepted and not refused.
bool is_openable(std::string_view name);

// A name that may refer to an artifact inside a history folder: not empty, no "/" or "\",
// no "..", and not a monthly record file (extension "jsonl" in any case).
bool is_safe_history_basename(std::string_view name);

}  // namespace artifact

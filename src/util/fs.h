// Whole-file reads and writes. Errors carry the system's text ("... (os error n)").
//
// Two ways of writing, chosen per file kind:
//  - write_file_in_place: create or truncate, then write (button.yml, folder.yml, status.json);
//  - write_file_atomic: write a temporary file next to the target, then rename it over the
//    target, so readers see the old or the new content, never a mix (settings.json, spool files).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

Result<std::string> read_file(const std::filesystem::path& path);

// read_file for files that must hold UTF-8 text: ill-formed UTF-8 fails the read with
// "stream did not contain valid UTF-8", like any other read error.
Result<std::string> read_text_file(const std::filesystem::path& path);

// `mode` applies when the file is created (secret files pass 0600 so they never exist wider).
Status write_file_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// The temporary file is "{name}.tmp-{pid}-{counter}" in the target's folder and is removed when
// anything fails. Syncs the data before the rename.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// The absolute path that `path` leads to, with every symbolic link on the way resolved, also
// dangling ones and those followed by parts that do not exist yet (which are taken as written),
// so it names where a create or write through `path` would land. "." and ".." are applied to
// the resolved prefix, as the system does. Fails with the system's text when a part cannot be
// examined, or when links nest more than 40 deep.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// True when `base` is a prefix of `path`, compared component by component (empty components,
// as from a trailing separator, are ignored; nothing is resolved).
bool lexically_within(const std::filesystem::path& path, const std::filesystem::path& base);

// std::filesystem errors in the same "... (os error n)" form.
std::string fs_error_text(const std::error_code& ec);

}  // namespace util

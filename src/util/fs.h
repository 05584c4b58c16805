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

// `mode` applies when the file is created (secret files pass 0600 so they never exist wider).
Status write_file_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// The temporary file is "{name}.tmp-{pid}-{counter}" in the target's folder and is removed when
// anything fails. Syncs the data before the rename.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// std::filesystem errors in the same "... (os error n)" form.
std::string fs_error_text(const std::error_code& ec);

}  // namespace util

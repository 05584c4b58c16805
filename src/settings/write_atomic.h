// Replaces a file atomically: readers see the old content or the new, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace settings {

// Creates the missing parent folders, writes the bytes to ".{name}.{pid}.{seq}.tmp" beside the
// target (seq counts the calls of this process, from 0), syncs the data and renames the
// temporary file over the target. On any failure the temporary file is removed and the target is
// left as it was; the error is the system's text ("... (os error n)").
util::Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace settings

// The folder tree that phones browse with the file methods.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace chan {

// KNB_FILES_ROOT as set (untrimmed) when it is not blank; else HOME trimmed, else USERPROFILE
// trimmed, when not blank. A variable that is not UTF-8 counts as unset. Read afresh each call.
// Error: "files root unavailable (HOME/USERPROFILE unset or empty)".
util::Result<std::filesystem::path> files_root();

}  // namespace chan

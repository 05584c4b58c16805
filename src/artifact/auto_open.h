// Opening a fresh artifact on the desktop. The GUI registers an opener once at start; a short
// run started from the desktop whose button sets `output_auto_open: true` then has its collected
// file opened as soon as the run is recorded.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "artifact/artifact.h"
#include "model/button_def.h"
#include "util/once_cell.h"
#include "util/result.h"

namespace artifact {

// Opens a file on the desktop; answers success or an error text.
using Opener = std::function<util::Status(const std::filesystem::path&)>;

// The process-wide opener: empty until the GUI registers one, written once, read without a lock.
extern util::OnceCell<Opener> AUTO_OPENER;

// Registers `opener` unless one is registered already (then `opener` is discarded).
void set_auto_opener(Opener opener);

// Calls the opener with the stored file when all hold, else does nothing: the button's
// `output_auto_open` is the YAML boolean true; the first word of `invoked_by` is "desktop" (any
// ASCII case); the button runs in short mode; the stored name is valid UTF-8 and openable; the
// stored path is an existing regular file (links followed); an opener is registered. The
// opener's answer is ignored. Runs the opener on the calling thread.
void maybe_auto_open(std::string_view invoked_by, const model::ButtonDef& button, const StagedArtifact& staged);

}  // namespace artifact

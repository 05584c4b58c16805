// Collecting a run's declared output file into its bundle's "history" folder.
//
// A button names the file with `output_path` (placeholders filled from the run's values). After
// the run the file is resolved, checked and moved into {bundle}/history under a stored name that
// starts with the time and the run id. The checks, in order, each with its error text ({path} is
// the resolved path):
//   exists (own metadata)       "output not found: {path}"
//   regular file, not a link    "output is not a regular file: {path}"
//   accepted format             "output format excluded: .{ext}"   (no extension passes)
//   canonical path              "output not accessible: {path} ({error})"
//   inside the home folder      "output outside $HOME: {path}"
//   not elsewhere in the program folder (~/.knobulate, which holds the bearer token, the hub
//   identity and the settings), unless inside this button's own bundle folder
//                               "output in ~/.knobulate outside this button's folder: {path}"
// then "history dir: {error}", "move failed: {error}" or "move unlink failed: {error}".
// The source stays where it was on every failure before the move.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "artifact/artifact.h"
#include "model/button_def.h"
#include "util/result.h"
#include "util/time.h"

namespace artifact {

// None when the button declares no output (absent, not a YAML string, or blank); an error text
// when the file cannot be collected; else the stored file. `home` is the home folder ("~").
util::Result<std::optional<StagedArtifact>> collect_artifact(const std::filesystem::path& bundle_dir,
                                                             const model::ButtonDef& button,
                                                             const model::ParamValues& values, std::string_view run_id,
                                                             const std::filesystem::path& home);

// "{UTC %Y%m%dT%H%M%SZ}-{run id without characters other than A-Z a-z 0-9 _ -}-{base}", the
// base being the source name cut to 80 characters (keeping its extension when that fits). When
// the name is taken in `history_dir` (by any entry, a dangling link included), "-2", "-3", ...
// goes before the extension until a free name is found.
std::string unique_artifact_name(const std::filesystem::path& history_dir, std::string_view run_id,
                                 std::string_view source_name);
// The same, stamped with `now` instead of the current time.
std::string unique_artifact_name(const std::filesystem::path& history_dir, std::string_view run_id,
                                 std::string_view source_name, util::SystemTime now);

// Renames `from` to `to`; when that fails (another file system), copies the bytes, syncs the copy
// and removes `from`. The copy never writes through a symbolic link at `to`. Errors:
// "move failed: {error}" (the partial copy is removed), "move unlink failed: {error}" (the copy
// and the source both remain).
util::Status move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace artifact

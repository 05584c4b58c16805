// Deleting the collected output files of history records that a trim drops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace artifact {

// For each record line (JSON) that names an artifact ("artifact" -> "file"), removes that file
// from `history_dir`. A name is only acted on when it is a safe history name, names a regular
// file (not a link) and resolves directly inside the history folder; lines that are not such
// records are passed over. Answers how many files were removed; failures are silent.
uint64_t delete_referenced_artifacts(const std::filesystem::path& history_dir,
                                     const std::vector<std::string>& record_lines);

}  // namespace artifact

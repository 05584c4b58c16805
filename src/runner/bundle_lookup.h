// Internal: finding a button's bundle folder through a full listing of the library. Nothing
// about buttons is cached, so every lookup reads the library afresh; a run looks its bundle up
// once at its start and uses that folder for its status and live tail.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace runner::detail {

// The bundle folder of the first listed button with this id; none when the library lists none.
std::optional<std::filesystem::path> listed_bundle_dir(std::string_view button_id);

// status.json and tail.log inside a bundle folder.
inline std::filesystem::path status_file_in(const std::filesystem::path& bundle) { return bundle / "status.json"; }
inline std::filesystem::path tail_file_in(const std::filesystem::path& bundle) { return bundle / "tail.log"; }

}  // namespace runner::detail

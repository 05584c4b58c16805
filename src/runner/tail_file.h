// Internal: a bundle's tail.log at a known path (a run looks its bundle up once, at its start).
#pragma once

#include <filesystem>
#include <string_view>

namespace runner::detail {

// Appends a chunk to a tail.log (created with mode 0666 less the umask) and cuts the file back
// to its last 100,000 bytes, from a character boundary, when it grew past them. Serialised with
// the other writers of the same file in this process; failures are ignored.
void append_tail_to(const std::filesystem::path& tail_file, std::string_view chunk);

}  // namespace runner::detail

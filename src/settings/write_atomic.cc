/*
 * Forwards to the general atomic file writer, with the options fixed for settings files.
 */
#include "settings/write_atomic.h"

#include "util/fs.h"

namespace settings {

util::Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return util::write_file_atomic(path, bytes, {.mode = 0666, .create_parents = true, .fallback_name = "settings"});
}

}  // namespace settings

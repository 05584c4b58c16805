// Opening and revealing a run's artifact from the window. The page names an artifact by the
// button's library folder, the button id and the stored file name; artifact_file_path turns the
// three into the canonical path of an existing regular file directly inside that bundle's
// history folder, or refuses, checking in this order:
//
//   "invalid artifact name"            the name is not a plain history file name
//                                      (artifact::is_safe_history_basename)
//   "this file type cannot be opened"  opening: no extension, or one not accepted, or refused;
//                                      both: an extension that is not accepted
//   "unknown button"                   no bundle with a button.yml there, or one that is not inside
//                                      the library once links are resolved
//   "artifact not found"               the file or the history folder does not resolve, the
//                                      history folder leads out of the bundle, or the file is
//                                      not a regular file directly inside the history folder
//
// Nothing on disk changes. The checked path then goes to an ArtifactOpener: the desktop's in the
// program, a recorder in tests. Files are opened as the media type of their extension, never by
// what their content looks like.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace commands {

class ArtifactOpener {
 public:
  virtual ~ArtifactOpener() = default;
  // Opens the file with the desktop's default application for `media_type`.
  virtual util::Status open(const std::filesystem::path& file, std::string_view media_type) = 0;
  // Shows the file selected in the file manager.
  virtual util::Status reveal(const std::filesystem::path& file) = 0;
};

enum class ArtifactUse { Open, Reveal };

util::Result<std::filesystem::path> artifact_file_path(std::string_view folder, std::string_view id,
                                                       std::string_view file, ArtifactUse use);

// The checks, then the opener; its error text is passed on unchanged.
util::Status open_artifact(ArtifactOpener& opener, std::string_view folder, std::string_view id, std::string_view file);
util::Status reveal_artifact(ArtifactOpener& opener, std::string_view folder, std::string_view id,
                             std::string_view file);

}  // namespace commands

/*
 * Turns a folder, a button id and a file name into a checked canonical path and passes that path
 * to the opener. Both entry points go through artifact_file_path and differ in the ArtifactUse
 * they give it, which decides how strict the extension check is. Name and extension are judged
 * first, then the bundle, then the resolved locations, and the first refusal is the one returned.
 */
#include "commands/artifact_commands.h"

#include <optional>
#include <string>
#include <system_error>

#include "artifact/formats.h"
#include "store/edits.h"
#include "store/paths.h"
#include "util/fs.h"

namespace commands {
namespace fs = std::filesystem;

namespace {

// The canonical path; none when a part is missing or a link dangles.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

}  // namespace

util::Result<fs::path> artifact_file_path(std::string_view folder, std::string_view id, std::string_view file,
                                          ArtifactUse use) {
  if (!artifact::is_safe_history_basename(file)) return util::Error{"invalid artifact name"};
  const std::optional<std::string> extension = artifact::extension_of(file);
  const bool accepted = extension && artifact::is_allowed_extension(*extension);
  // A name without an extension is refused for opening but passes for revealing. A denied
  // extension is tested for opening alone. The short-circuit order matters: the extension is
  // dereferenced only after accepted has shown that it is present.
  if (use == ArtifactUse::Open && (!accepted || artifact::is_denied_extension(*extension)))
    return util::Error{"this file type cannot be opened"};
  if (extension && !accepted) return util::Error{"this file type cannot be opened"};

  const fs::path bundle = store::bundle_dir(folder, id);
  if (!store::is_bundle(bundle)) return util::Error{"unknown button"};

  const util::Error not_found{"artifact not found"};
  const std::optional<fs::path> real_file = resolved(bundle / "history" / std::string(file));
  if (!real_file) return not_found;
  const std::optional<fs::path> real_history = resolved(bundle / "history");
  const std::optional<fs::path> real_bundle = resolved(bundle);
  // Both sides are resolved before they are compared, so a linked history folder is judged by
  // where it leads. The equality test also refuses a history link that leads back to the bundle
  // folder itself.
  if (!real_history || !real_bundle || *real_history == *real_bundle ||
      !util::lexically_within(*real_history, *real_bundle))
    return not_found;
  std::error_code ec;
  // The parent is taken from the resolved file, so a link inside history that points to a file in
  // another folder is refused, even though its own name lies directly in history.
  if (real_file->parent_path() != *real_history || !fs::is_regular_file(*real_file, ec)) return not_found;
  return *real_file;
}

util::Status open_artifact(ArtifactOpener& opener, std::string_view folder, std::string_view id,
                           std::string_view file) {
  util::Result<fs::path> path = artifact_file_path(folder, id, file, ArtifactUse::Open);
  if (!path) return util::Error{path.error()};
  // The checks above made sure the extension is an accepted one, which has a media type.
  return opener.open(*path, *artifact::media_type_of(*artifact::extension_of(file)));
}

util::Status reveal_artifact(ArtifactOpener& opener, std::string_view folder, std::string_view id,
                             std::string_view file) {
  util::Result<fs::path> path = artifact_file_path(folder, id, file, ArtifactUse::Reveal);
  if (!path) return util::Error{path.error()};
  return opener.reveal(*path);
}

}  // namespace commands

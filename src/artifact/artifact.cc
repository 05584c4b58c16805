/*
 * Writes an artifact record as JSON in two forms, which must be given the same four keys, and
 * formats its time.
 */
#include "artifact/artifact.h"

#include <chrono>

namespace artifact {

util::OrderedJson Artifact::to_ordered_json() const {
  util::OrderedJson object = util::OrderedJson::object();
  object["orig"] = orig;
  object["file"] = file;
  object["size"] = size;
  object["mtime"] = mtime;
  return object;
}

util::Json Artifact::to_json() const {
  return util::Json{{"orig", orig}, {"file", file}, {"size", size}, {"mtime", mtime}};
}

// Floor also rounds down before 1970: half a second before it gives 23:59:59Z.
std::string fmt_mtime(util::SystemTime when) {
  return util::format_rfc3339(std::chrono::floor<std::chrono::seconds>(when), util::UtcSuffix::kZ);
}

}  // namespace artifact

// artifact::Artifact: an output file that a run declared and that was moved into its bundle's
// "history" folder. Run history records and run results carry it under the key "artifact".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/json.h"
#include "util/time.h"

namespace artifact {

struct Artifact {
  std::string orig;   // canonical absolute path the file was taken from (invalid UTF-8 replaced)
  std::string file;   // stored name inside the history folder
  uint64_t size = 0;  // bytes, measured before the move
  std::string mtime;  // modification time as fmt_mtime writes it; empty when unknown

  // {"orig","file","size","mtime"} in this order.
  util::OrderedJson to_ordered_json() const;
  // The same object as the system's JSON value (keys sorted).
  util::Json to_json() const;

  bool operator==(const Artifact&) const = default;
};

// A successful collection: the record and the full path of the stored file (not part of the JSON).
struct StagedArtifact {
  Artifact artifact;
  std::filesystem::path path;

  bool operator==(const StagedArtifact&) const = default;
};

// UTC, RFC 3339, whole seconds, suffix "Z": "2026-12-14T18:52:47Z".
std::string fmt_mtime(util::SystemTime when);

}  // namespace artifact

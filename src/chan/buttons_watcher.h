// The buttons watcher: a plain thread that snapshots the buttons tree once a second and tells
// the channel loop (Cmd::ButtonsChanged) when it changed, so that phones hear of it. It uses no
// file-system notification and writes nothing.
//
// A snapshot lists every file below the root (links followed) with its modification time in
// whole seconds: a change is seen when a file comes, goes or is renamed, or its time moves into
// another second. Empty folders are not seen. A folder link that leads back to a folder being
// walked is skipped, so link cycles end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chan/cmd.h"

namespace chan {

struct SnapshotEntry {
  std::string path;     // below the root, parts joined by "/", bytes that are not UTF-8 replaced
  int64_t mtime_s = 0;  // whole seconds since the Unix epoch; 0 for a time before it

  auto operator<=>(const SnapshotEntry&) const = default;
};

// Sorted by path bytes, then by time.
using ButtonsSnapshot = std::vector<SnapshotEntry>;

// Every file under `root`; empty when the root cannot be read. Folders and entries that cannot
// be read, and links that lead nowhere, are left out.
ButtonsSnapshot snapshot_buttons(const std::filesystem::path& root);

// The watcher's memory between polls.
class ButtonsWatcher {
 public:
  explicit ButtonsWatcher(std::filesystem::path root) : root_(std::move(root)) {}

  // Takes a snapshot; true when there was an earlier one and the two differ.
  bool poll();

 private:
  std::filesystem::path root_;
  std::optional<ButtonsSnapshot> previous_;
};

// The watcher thread's body over {home}/.knobulate/buttons: polls every second and sends
// Cmd::ButtonsChanged on a change, waiting while the queue is full (a closed queue is ignored).
// Never returns.
[[noreturn]] void watch_buttons(CmdQueue& queue);

}  // namespace chan

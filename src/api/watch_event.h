// api::WatchEvent: one change in the program folder as the events socket reports it, and the
// table that turns a changed file's path into one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace api {

struct WatchEvent {
  // What changed: "buttons", "services", "history", "order", "bind" or "device" (static text).
  std::string_view scope;
  // The changed file, relative to the program folder, segments joined by "/".
  std::string path;
  // Always false for events of the file watcher.
  bool resync = false;

  // The event of a changed file at `relative_path` ("/" separators), or none when the file is
  // of no interest. Decided by the first segment; below "buttons" by plain byte tests on the
  // whole path, the first that matches winning:
  //   order/...                              -> "order"
  //   buttons/... ending "button.yml" or "folder.yml" -> "buttons"
  //   buttons/... ending "status.json" or "tail.log"  -> "services"
  //   buttons/... containing "/history/"     -> "history"
  //   bind_scope                             -> "bind"
  //   device_name                            -> "device"
  static std::optional<WatchEvent> for_path(std::string_view relative_path);

  bool operator==(const WatchEvent&) const = default;
};

}  // namespace api

/*
 * Sorts a changed path into a scope by its first segment and, for buttons, by the rest of the
 * path. The scopes returned are string literals, so they stay valid after the path is gone.
 */
#include "api/watch_event.h"

namespace api {
namespace {

std::optional<std::string_view> scope_of(std::string_view path) {
  // Without a slash, find gives npos and substr keeps the whole path, so a bare "bind_scope"
  // matches.
  const std::string_view first = path.substr(0, path.find('/'));
  if (first == "order") return "order";
  if (first == "bind_scope") return "bind";
  if (first == "device_name") return "device";
  if (first != "buttons") return std::nullopt;
  if (path.ends_with("button.yml") || path.ends_with("folder.yml")) return "buttons";
  // Tested before the history folder: "buttons/a/history/1/tail.log" is "services".
  if (path.ends_with("status.json") || path.ends_with("tail.log")) return "services";
  if (path.find("/history/") != std::string_view::npos) return "history";
  return std::nullopt;
}

}  // namespace

std::optional<WatchEvent> WatchEvent::for_path(std::string_view relative_path) {
  std::optional<std::string_view> scope = scope_of(relative_path);
  if (!scope) return std::nullopt;
  return WatchEvent{*scope, std::string(relative_path), false};
}

}  // namespace api

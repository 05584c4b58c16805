// The program's side of the page's bridge. The window's bridge script sends each call of
// `window.__KNB__` as one JSON text, stamped with the origin of the frame that made it:
//
//   {"origin":"knb://app","kind":"invoke","cmd":"get_buttons","args":{}}
//   {"origin":"knb://app","kind":"openDialog","options":{"multiple":true}}
//   {"origin":"knb://app","kind":"openUrl","url":"http://127.0.0.1:37921/docs"}
//   {"origin":"knb://app","kind":"appVersion"}
//
// handle_bridge_message answers every message exactly once through its reply: calls from any
// origin but knb://app, and messages that cannot be read, are rejected without running anything.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop/window_commands.h"
#include "util/json.h"
#include "util/result.h"

namespace platform {

// What the bridge hands calls to.
struct BridgeServices {
  WindowCommands* commands = nullptr;  // none: every command is "not found"
  // Shows an open dialog for the options and answers a list of paths, or null when cancelled.
  std::function<void(const util::Json& options, CommandReply reply)> open_dialog;
  // Opens a URL in the system browser; the URL rule is checked by the bridge first.
  std::function<util::Status(const std::string& url)> open_url;
  std::string app_version;
};

void handle_bridge_message(const BridgeServices& services, std::string_view message, const CommandReply& reply);

}  // namespace platform

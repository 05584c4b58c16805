// The bind scope in force from the environment and the settings. A scope given with --access at
// launch wins over both; start-up and the server apply that themselves (store::launch_override).
#pragma once

#include <optional>
#include <string>

#include "store/bind_scope.h"
#include "util/result.h"

namespace settings {

// KNB_BIND trimmed, when it is set, valid UTF-8 and not blank; else none.
std::optional<std::string> env_bind_raw();

// From KNB_BIND when set: a loopback word of store::BindScope::parse ("loopback", "localhost",
// "127.0.0.1", any case) gives loopback, exactly "0.0.0.0" gives global, anything else lan.
// Otherwise the saved scope.
store::BindScope bind_scope();

// Saves `scope` as the saved scope. Does not look at KNB_BIND or the launch override: callers
// refuse a change while either is in force. The error is the save's text.
util::Status set_bind_scope(store::BindScope scope);

}  // namespace settings

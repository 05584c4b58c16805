// This host's name as the program shows it: the kernel's node name in the form the host-name
// tools print, else the HOSTNAME variable, else "unknown". Asked afresh on every call, so a
// renamed host shows at once; no process is started for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace store {

// The host name from the kernel's node name (uname) and HOSTNAME.
std::string hostname();

// The rule itself: the node name cut at its first dot (what `hostname -s` prints), then the whole
// node name (what `hostname` prints), each decoded as UTF-8 (invalid bytes replaced) and
// trimmed; the first that is neither empty nor "unknown" wins. Then HOSTNAME (null: unset),
// trimmed, when not empty; else "unknown". At most 64 characters.
std::string host_name_from(std::string_view node_name, const char* hostname_env);

}  // namespace store

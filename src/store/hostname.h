// This host's name as the program shows it: a short name from the system's tools, else the
// HOSTNAME variable, else "unknown". Asked afresh on every call (it runs small commands).
#pragma once

#include <string>

namespace store {

// On macOS "scutil --get LocalHostName" is asked first; then "hostname -s", then "hostname"
// (found through PATH). The first trimmed output that is neither empty nor "unknown" wins; then
// HOSTNAME, trimmed; else "unknown". At most 64 characters.
std::string hostname();

}  // namespace store

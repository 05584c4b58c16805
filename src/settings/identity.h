// The desktop's identity as clients see it: the label (the user's device name, else the host
// name) and the record the REST API and the web page show.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace settings {

struct DeviceInfo {
  std::string label;
  std::string hostname;
  bool custom = false;      // a device name is set
  std::string app_version;  // the program's version
  std::string platform;     // the host's system: "linux", or "macos" when built for macOS

  bool operator==(const DeviceInfo&) const = default;
};

// The stored device name, trimmed and cut to 64 characters, when not empty; else the host name.
std::string device_label();

// Asks for the host name afresh on every call (it runs the host-name commands).
DeviceInfo device_info();

// The object with the keys in field order: label, hostname, custom, app_version, platform.
util::OrderedJson to_json(const DeviceInfo& info);

// Trims `name`; empty clears the device name. Otherwise keeps its first 64 characters without
// control characters (below U+0020 and U+007F..U+009F); nothing left is the error "invalid name".
// Saves and answers the identity after the change, or the save's error text.
util::Result<DeviceInfo> set_device_name(std::string_view name);

}  // namespace settings

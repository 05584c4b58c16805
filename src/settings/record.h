// The settings record and its file form, settings.json: one indented JSON object whose keys
// follow the field order below. Reading is strict: the known keys must have exactly their type,
// none may appear twice; unknown keys are skipped (and dropped at the next save).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/bind_scope.h"
#include "util/result.h"

namespace settings {

struct Settings {
  uint32_t version = 0;              // file format version; every save writes 1
  std::string device_name;           // the user's name for this desktop; empty: none
  store::BindScope bind_scope;       // the saved listening scope of the local server
  bool autostart_requested = false;  // start at login has been registered by the program
  std::string updated_at;            // time of the last save, written and never interpreted
  std::string binary_path;           // the executable's path recorded at start

  bool operator==(const Settings&) const = default;
};

// Reads the text of settings.json: one JSON object (or an array of the six values in field
// order, trailing ones optional) with surrounding white space. A missing key takes its default.
// Errors: text that is not JSON, a known key twice, a value of the wrong type (null included),
// a scope other than the three stored words, a version outside 0..2^32-1.
util::Result<Settings> parse_settings(std::string_view text);

// The file text: the six keys in field order, two-space indentation, a final line feed.
std::string settings_text(const Settings& record);

}  // namespace settings

/*
 * Derives the desktop's label from the saved device name, with the host name as fallback, and
 * changes that name. Reads go through a settings snapshot and writes through change(), so a new
 * name shows up in the next label once it is saved.
 */
#include "settings/identity.h"

#include "settings/settings.h"
#include "store/hostname.h"
#include "util/text.h"

namespace settings {
namespace {

constexpr size_t kMaxNameChars = 64;

constexpr const char* kPlatform =
#if defined(__APPLE__)
    "macos";
#elif defined(__linux__)
    "linux";
#else
    "unknown";
#endif

// The label from a stored device name; empty when the name is blank.
std::string label_from_name(std::string_view device_name) {
  // Trimming comes before the cut, so leading blanks do not use up the 64 code points.
  return std::string(util::first_code_points(util::trim(device_name), kMaxNameChars));
}

}  // namespace

std::string device_label() {
  std::string label = label_from_name(snapshot().device_name);
  return label.empty() ? store::hostname() : label;
}

DeviceInfo device_info() {
  std::string label = label_from_name(snapshot().device_name);
  DeviceInfo info;
  info.hostname = store::hostname();
  // Set before the next line, which may move the label away.
  info.custom = !label.empty();
  info.label = info.custom ? std::move(label) : info.hostname;
  info.app_version = KNB_VERSION;
  info.platform = kPlatform;
  return info;
}

util::OrderedJson to_json(const DeviceInfo& info) {
  util::OrderedJson object = util::OrderedJson::object();
  object["label"] = info.label;
  object["hostname"] = info.hostname;
  object["custom"] = info.custom;
  object["app_version"] = info.app_version;
  object["platform"] = info.platform;
  return object;
}

util::Result<DeviceInfo> set_device_name(std::string_view name) {
  std::string text = util::lossy_utf8(name);
  std::string_view trimmed = util::trim(text);

  std::string cleaned;
  if (!trimmed.empty()) {
    // The cut comes first: 70 characters with 4 control characters among the first 64 leave 60,
    // not 64.
    cleaned = util::without_control_chars(util::first_code_points(trimmed, kMaxNameChars));
    if (cleaned.empty()) return util::Error{"invalid name"};
  }

  // An empty `cleaned` gets here only from a blank name, and saving it clears the device name.
  util::Status saved = change([&](Settings& s) { s.device_name = cleaned; });
  if (!saved) return util::Error{saved.error()};
  return device_info();
}

}  // namespace settings

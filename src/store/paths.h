// Where the program keeps its files. The home folder is worked out afresh on every call (never
// remembered), so a changed HOME takes effect at once.
#pragma once

#include <filesystem>
#include <string_view>

namespace store {

// HOME trimmed, when set, valid UTF-8 and not blank; else USERPROFILE by the same rule; else ".".
std::filesystem::path home_dir();

// The program folder: {home}/.knobulate
std::filesystem::path knobulate_dir();

// The library root: {home}/.knobulate/buttons
std::filesystem::path buttons_dir();

// The library root joined with `folder` (every backslash turned into "/") and then with `id`.
// The arguments are not checked: callers that take them from outside check them first.
std::filesystem::path bundle_dir(std::string_view folder, std::string_view id);

}  // namespace store

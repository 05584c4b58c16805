// The texts of --help and --version.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The help text, printed unchanged.
std::string_view help_text();

// "knobulator-desktop 0.1.0 (linux-x86_64)": version, os and architecture of this build.
std::string version_line();

}  // namespace app

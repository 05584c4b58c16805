// The desktop log: in the GUI the process's stdout and stderr go to
// {program folder}/logs/desktop.log (mode 0600, appended to), which is moved aside once to
// "desktop.log.1" at start when it has grown beyond 8 MiB. Each start writes the banner
// "=== knobulator-desktop pid={pid} start {UTC time, whole seconds, Z} ===". Lines beginning
// with "FATAL" still reach the stderr the process was started with as well (util::log_err).
#pragma once

#include <cstdint>
#include <filesystem>

namespace app {

inline constexpr std::uintmax_t kLogRotateAbove = 8388608;  // bytes

// Makes the logs folder, rotates, opens the log and makes it stdout and stderr, then writes the
// banner. Any failure is silent and leaves the outputs the process was started with; true when
// the outputs now go to the log.
bool start_desktop_log(const std::filesystem::path& program_dir);

}  // namespace app

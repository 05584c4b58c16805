// Tagged log lines. Each line goes out in one write so that lines from several threads never
// interleave. The caller puts the tag first ("[runner] ..."); there are no levels or timestamps.
// Never pass the bearer token or a request target that carries one.
#pragma once

#include <string_view>

namespace util {

// Writes `line` and a line feed to stderr.
void log_err(std::string_view line);

// Writes `line` and a line feed to stdout (the sweeps and the going-away line speak there).
void log_out(std::string_view line);

// From now on, lines given to log_err that begin with "FATAL" are also written to `fd`: the
// terminal the program was started from, once its stderr went to a log file, so that whoever
// started it sees why it ended. -1 stops it. The descriptor stays open for the process's life.
void echo_fatal_lines_to(int fd);

}  // namespace util

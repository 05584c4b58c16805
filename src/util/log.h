// Tagged log lines. Each line goes out in one write so that lines from several threads never
// interleave. The caller puts the tag first ("[runner] ..."); there are no levels or timestamps.
// Never pass the bearer token or a request target that carries one.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Outside text (from a phone, the hub or the network) made fit to quote in a log line, so that it
// can never start a line of its own or drive a terminal: a backslash is doubled; line feeds,
// carriage returns and tabs become \n, \r and \t; other control characters (C0, DEL, C1) and the
// line and paragraph separators become \xNN or \uNNNN; bytes that are not UTF-8 become \xNN.
std::string log_safe(std::string_view outside_text);

// Writes `line` and a line feed to stderr.
void log_err(std::string_view line);

// Writes `line` and a line feed to stdout (the sweeps and the going-away line speak there).
void log_out(std::string_view line);

// From now on, lines given to log_err that begin with "FATAL" are also written to `fd`: the
// terminal the program was started from, once its stderr went to a log file, so that whoever
// started it sees why it ended. -1 stops it. The descriptor stays open for the process's life.
void echo_fatal_lines_to(int fd);

}  // namespace util

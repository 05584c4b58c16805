// The headless console: commands typed on standard input, one per line. A line is trimmed of
// white space; its command word ends at the first blank (U+0020; a tab does not separate) and
// is compared exactly:
//   key              a new pairing key: "KNB-PAIRING-KEY {key}" on stdout (a failure prints nothing)
//   unpair <dev_id>  "[chan] unpaired {dev_id}", or "[chan] unpair {dev_id}: {error}" on stderr;
//                    without a device id "[chan] usage: unpair <dev_id>" on stderr
//   devices          "[chan] devices: {JSON array of the known phones}"
//   quit             "[chan] quit", then the process ends with status 0 at once, telling no phone
// Anything else, an empty line included: "[chan] unknown cmd: {line}" on stderr.
#pragma once

#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "chan/cmd.h"
#include "dc/src/chan/chan.h"

namespace chan {

// Runs one console line on the controller (the loop's handling of Cmd::Line).
boost::asio::awaitable<void> run_console_line(dc::chan::Chan& chan, std::string_view line);

// The console task: reads `fd` line by line (LF or CR LF) and sends each line as Cmd::Line,
// waiting for room. Ends silently at the end of input, on a read error or a line that is not
// UTF-8, or once the queue is closed; the process runs on without it.
void read_console(CmdQueue& queue, int fd = STDIN_FILENO);

}  // namespace chan

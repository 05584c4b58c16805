// Ending the process from any thread while others still run.
#pragma once

namespace util {

// Flushes the C streams and ends the process with `status` at once, without running static
// destructors that threads still running (the channel, the API, the toolkit) may be using.
[[noreturn]] void exit_now(int status);

}  // namespace util

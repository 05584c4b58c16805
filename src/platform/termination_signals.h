// Termination signals as a callback: SIGTERM, SIGINT and SIGHUP no longer end the process by
// themselves; each one that arrives is handed to a callback on a thread of its own, which
// decides what ending means (tell the phones, then exit 0).
//
// The signals are caught by a handler whichever thread they reach, so no signal mask has to be
// set up before other threads start. Child processes get the default actions back at spawn.
#pragma once

#include <signal.h>

#include <functional>
#include <span>

#include "util/result.h"

namespace platform {

inline constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Installs the handlers of `signals` and starts the thread that runs `on_signal(signal number)`,
// once per signal, in arrival order. Call once per process; a second call fails. Fails with the
// system's text when the handlers or the thread cannot be set up (the signals then keep their
// previous actions).
util::Status on_termination_signal(std::function<void(int)> on_signal,
                                   std::span<const int> signals = kTerminationSignals);

}  // namespace platform

// The API thread: run_api_server owns the live ApiState, starts the file watcher that feeds the
// events sockets (watcher.h), and runs the bind supervisor for the rest of the process's life.
//
// The supervisor works in binding cycles. A cycle reads the live scope, builds the router and
// binds one listener per address of the scope ("[api] listening on {addr} (scope {name})", or
// "[api] WARN: cannot bind {addr}: {e}" and on to the next address), then serves them until the
// rebind signal comes ("[api] scope changed — rebinding…"): it closes its listeners, waits until
// they are closed, and begins the next cycle. Connections accepted earlier stay open across
// cycles, except those whose peer the new scope leaves out. When no address of a cycle can be bound, or a listener's
// serving ends on its own, the supervisor writes a "FATAL: " line and ends the process (bind_failure_exit_code, or
// 127).
//
// Serving runs on one thread per processor, each with a context of its own (io_threads.h), among
// which the accepted connections are spread; the supervisor itself runs on the API thread. The
// connections count against the process's registry (connection_registry.h), which also closes,
// at the start of every cycle, those whose peer is outside the cycle's scope: narrowing the scope
// to loopback ends the other peers' connections and events sockets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/state.h"
#include "store/bind_scope.h"

namespace api {

// The addresses a scope listens on, in order: loopback "127.0.0.1:{port}"; lan
// "127.0.0.1:{port}" and the scope's LAN address; global "0.0.0.0:{port}" alone (it also
// answers on loopback).
std::vector<std::string> listen_addresses(store::BindScope scope, uint16_t port);

// The body of the API thread. The scope is `launch_scope` when one was given on the command
// line, else the effective setting (settings::bind_scope). Runs for the life of the process;
// returns only when the file watcher's thread cannot be started ("[api] ... the REST API is
// off"), and the program then runs on without the API.
void run_api_server(std::shared_ptr<runner::Runner> runner, std::shared_ptr<SharedToken> token, uint16_t port,
                    std::optional<store::BindScope> launch_scope);

}  // namespace api

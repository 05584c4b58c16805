// The listening sockets of the local API: binding one address, and the accept loop that serves
// every connection of one listener with the cycle's router.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/connection.h"
#include "api/connection_registry.h"
#include "api/router.h"

namespace api {

// Why an address could not be bound: the system's text ("Address already in use (os error
// 98)") and error number, or another error's text without a number.
struct BindFailure {
  std::string error;
  std::optional<int> errnum;
};

// A TCP listener on `address` ("127.0.0.1:37921"; IPv6 in brackets), with SO_REUSEADDR set before
// the bind and a backlog of 128. Its operations run on `executor`.
std::variant<asio::ip::tcp::acceptor, BindFailure> bind_listener(const asio::any_io_executor& executor,
                                                                 std::string_view address);

// The exit status when nothing could be bound: 100 + n for a system error n below 27, 127 for
// n of 27 or more, 101 for an error without a number.
int bind_failure_exit_code(const BindFailure& failure);

// How a listener serves what it accepts.
struct Serving {
  std::shared_ptr<const Router> router;
  // Where the next connection runs, asked once per connection: an executor that serialises its
  // handlers (a context run by one thread, or a strand).
  std::function<asio::any_io_executor()> place;
  std::shared_ptr<ConnectionRegistry> connections = ConnectionRegistry::process();
  ConnectionOptions options = {};
};

// Accepts connections until `stopping` is set and the acceptor is closed (which ends the pending
// accept). Each connection is admitted to the registry (one the registry cannot admit is closed
// at once) and served where `place` says; it runs on after the loop ends. A failed accept that
// concerns only the connection being accepted is skipped. When descriptors run out, the
// connection idle the longest is closed and the accept tried again shortly; with none idle the
// loop pauses for a second.
asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& acceptor, Serving serving,
                                         const std::atomic<bool>& stopping);

}  // namespace api

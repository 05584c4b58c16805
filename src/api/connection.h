// One accepted HTTP/1.1 connection of the local API, served until it closes: requests are read
// one after another (keep-alive), each is handed to the router, and its reply is written back;
// a reply that asks for an upgrade turns the connection into a WebSocket.
//
// Time-outs: the request head must arrive within `head_timeout` (also the limit for an idle
// keep-alive connection) and each read of a body must make progress within it. Nothing is timed
// while a handler runs, however long it takes. A connection whose peer address cannot be read is
// closed before anything is read. A reply to a request whose body was not read to its end closes
// the connection after it is written (what the client still sends is taken in and dropped for up
// to 2 seconds first, so that it gets to read the reply). Nothing of a request (its target, its headers) is logged.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/router.h"

namespace api {

struct ConnectionOptions {
  std::chrono::milliseconds head_timeout = std::chrono::seconds(60);
};

// Run it on a strand (or a one-thread context): the connection's reads and writes, and the two
// sides of an events socket, share the socket.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                                       ConnectionOptions options = {});

}  // namespace api

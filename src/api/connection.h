// One accepted HTTP/1.1 connection of a local server, served until it closes: requests are read
// one after another (keep-alive), each is handed to the router, and its reply is written back;
// a reply that asks for an upgrade turns the connection into a WebSocket.
//
// Time-outs: a new connection must send its first byte within `first_byte_timeout`, a kept-alive
// one its next request's first byte within `idle_timeout`; once a request's first byte has come,
// the rest of its head must follow within `head_timeout`, and each read of a body must make
// progress within it. Nothing is timed while a handler runs, however long it takes.
//
// A request head the server cannot take (a bad request line or header field, a head over 64 KiB,
// a Content-Length that is invalid, negative or given twice, a Transfer-Encoding beside a
// Content-Length or not ending in chunked) is answered with a plain-text 400, 414 (the request
// line alone is over the limit) or 431 and "Connection: close", and the connection closes. Empty
// lines before a request line are passed over.
//
// A reply to a request whose body was not read to its end closes the connection after it is
// written (what the client still sends is taken in and dropped for up to 2 seconds first, so that
// it gets to read the reply). The connection keeps the registry told whether it is idle, reading
// a head, busy or a WebSocket, and ends when the registry closes it. Nothing of a request (its
// target, its headers) is logged.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/connection_registry.h"
#include "api/router.h"

namespace api {

struct ConnectionOptions {
  std::chrono::milliseconds first_byte_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds head_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

// Run it on the socket's executor, which must serialise its handlers (a strand, or a context run
// by one thread): the connection's reads and writes, its close by the registry and the two sides
// of an events socket share the socket.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, asio::ip::address peer,
                                       std::shared_ptr<const Router> router, RegisteredConnection connection,
                                       ConnectionOptions options = {});

}  // namespace api

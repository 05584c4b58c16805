/*
 * Binds a TCP listener from a textual address and runs the loop that gives each accepted socket a
 * coroutine of its own. Both halves work with error codes instead of exceptions: a failed bind
 * becomes a BindFailure, from which the exit status is derived, and a failed accept is sorted by
 * kind to decide how soon to try again.
 */
#include "api/listener.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/os_error.h"

namespace api {
namespace {

using asio::ip::tcp;
using boost::system::error_code;

constexpr int kBacklog = 128;

BindFailure failure_of(const error_code& ec) {
  // Only system errors carry a number worth keeping; bind_failure_exit_code depends on it.
  if (ec.category() == boost::system::system_category()) return {util::os_error_text(ec.value()), ec.value()};
  return {ec.message(), std::nullopt};
}

// Errors that concern only the connection being accepted.
bool is_connection_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
         ec == asio::error::connection_reset;
}

bool is_out_of_descriptors(const error_code& ec) {
  // The first is the limit of this process, the second that of the whole system.
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

std::variant<tcp::acceptor, BindFailure> bind_listener(const asio::any_io_executor& executor,
                                                       std::string_view address) {
  // The last colon separates the port, so "[::1]:8080" gives the host "::1" once its brackets are
  // removed, and the port 8080.
  size_t colon = address.rfind(':');
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  error_code ec;
  asio::ip::address ip = asio::ip::make_address(host, ec);
  unsigned long port = 0;
  if (colon != std::string_view::npos) {
    std::string digits(address.substr(colon + 1));
    char* end = nullptr;
    // 70000 marks a malformed port: it lies above 65535, so an empty port or "80x" fails the range
    // check below.
    port = digits.empty() ? 70000 : std::strtoul(digits.c_str(), &end, 10);
    if (end && *end != '\0') port = 70000;
  }
  if (colon == std::string_view::npos || ec || port > 65535)
    return BindFailure{"invalid socket address syntax", std::nullopt};

  tcp::endpoint endpoint(ip, static_cast<uint16_t>(port));
  tcp::acceptor acceptor(executor);
  if (acceptor.open(endpoint.protocol(), ec)) return failure_of(ec);
  // The option must be set between open and bind, since it needs a socket and bind is what
  // consults it.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return failure_of(ec);
  if (acceptor.bind(endpoint, ec)) return failure_of(ec);
  if (acceptor.listen(kBacklog, ec)) return failure_of(ec);
  return acceptor;
}

int bind_failure_exit_code(const BindFailure& failure) {
  if (!failure.errnum) return 101;
  // For example, error 13 exits with 113 and error 98 with 127.
  return *failure.errnum < 27 ? 100 + *failure.errnum : 127;
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, Serving serving, const std::atomic<bool>& stopping) {
  constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
  asio::steady_timer pause(acceptor.get_executor());
  while (!stopping) {
    auto [ec, socket] = co_await acceptor.async_accept(serving.place(), kNoThrow);
    // This comes before the error check because closing the acceptor ends the accept with an
    // error, which would otherwise cost a pause.
    if (stopping) break;
    if (ec) {
      if (is_connection_error(ec)) continue;
      // An idle connection closed gives its descriptor back once its own thread has run.
      const bool freed = is_out_of_descriptors(ec) && serving.connections->close_longest_idle();
      // Other errors also wait a second, so that a lasting one does not spin the loop.
      pause.expires_after(freed ? std::chrono::milliseconds(10) : std::chrono::seconds(1));
      (void)co_await pause.async_wait(kNoThrow);
      continue;
    }
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) continue;  // no peer address: closed unserved
    std::optional<RegisteredConnection> connection = serving.connections->admit(peer.address(), socket.get_executor());
    if (!connection) continue;  // every place taken by a busy connection: closed unserved
    // Taken before the socket is moved, as the order in which arguments are evaluated is not
    // fixed. The connection then runs on its own executor, not on the acceptor's.
    asio::any_io_executor executor = socket.get_executor();
    asio::co_spawn(
        executor,
        serve_connection(std::move(socket), peer.address(), serving.router, std::move(*connection), serving.options),
        asio::detached);
  }
}

}  // namespace api

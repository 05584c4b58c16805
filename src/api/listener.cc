#include "api/listener.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/os_error.h"

namespace api {
namespace {

using asio::ip::tcp;
using boost::system::error_code;

constexpr int kBacklog = 128;

BindFailure failure_of(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return {util::os_error_text(ec.value()), ec.value()};
  return {ec.message(), std::nullopt};
}

// Errors that concern only the connection being accepted.
bool is_connection_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
         ec == asio::error::connection_reset;
}

}  // namespace

std::variant<tcp::acceptor, BindFailure> bind_listener(const asio::any_io_executor& executor,
                                                       std::string_view address) {
  size_t colon = address.rfind(':');
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  error_code ec;
  asio::ip::address ip = asio::ip::make_address(host, ec);
  unsigned long port = 0;
  if (colon != std::string_view::npos) {
    std::string digits(address.substr(colon + 1));
    char* end = nullptr;
    port = digits.empty() ? 70000 : std::strtoul(digits.c_str(), &end, 10);
    if (end && *end != '\0') port = 70000;
  }
  if (colon == std::string_view::npos || ec || port > 65535)
    return BindFailure{"invalid socket address syntax", std::nullopt};

  tcp::endpoint endpoint(ip, static_cast<uint16_t>(port));
  tcp::acceptor acceptor(executor);
  if (acceptor.open(endpoint.protocol(), ec)) return failure_of(ec);
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return failure_of(ec);
  if (acceptor.bind(endpoint, ec)) return failure_of(ec);
  if (acceptor.listen(kBacklog, ec)) return failure_of(ec);
  return acceptor;
}

int bind_failure_exit_code(const BindFailure& failure) {
  if (!failure.errnum) return 101;
  return *failure.errnum < 27 ? 100 + *failure.errnum : 127;
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, asio::io_context& connections,
                                         std::shared_ptr<const Router> router, const std::atomic<bool>& stopping,
                                         ConnectionOptions options) {
  constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
  asio::steady_timer pause(acceptor.get_executor());
  while (!stopping) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(connections), kNoThrow);
    if (stopping) break;
    if (ec) {
      if (is_connection_error(ec)) continue;
      pause.expires_after(std::chrono::seconds(1));
      (void)co_await pause.async_wait(kNoThrow);
      continue;
    }
    asio::any_io_executor strand = socket.get_executor();
    asio::co_spawn(strand, serve_connection(std::move(socket), router, options), asio::detached);
  }
}

}  // namespace api

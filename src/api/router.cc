/*
 * Takes a request from its method and path to a handler and back out through the CORS policy. The
 * route's body mode decides whether the handler gets no body, a buffered one or a stream capped by
 * LimitedBody. The two readers enforce the same limit differently: read_whole_body refuses a too
 * long declared length at once, while LimitedBody fails only when the extra bytes come.
 */
#include "api/router.h"

#include <array>

#include "api/reply.h"

namespace api {
namespace {

constexpr std::string_view kTooLarge = "length limit exceeded";

}  // namespace

asio::awaitable<Response> Router::handle(Request& request, BodySource& body) const {
  if (request.method == "OPTIONS") co_return cors_.preflight(request);
  Response response = co_await route(request, body);
  // Runs on whatever route() returns, so 403, 405 and fallback replies carry the policy's headers
  // too.
  cors_.decorate(request, response);
  co_return response;
}

asio::awaitable<Response> Router::route(Request& request, BodySource& body) const {
  if (!in_access_range(scope_->get(), request)) co_return outside_range_reply();

  RouteTable::Match match = routes_.match(request.method, request.path());
  if (!match.route) {
    if (!match.allow.empty()) {
      Response response = empty_reply(405);
      response.headers.add("Allow", match.allow);
      co_return response;
    }
    co_return co_await routes_.fallback()(request);
  }

  request.path_params = std::move(match.params);
  const BodyOptions& options = match.route->body;
  switch (options.mode) {
    case BodyOptions::Mode::None:
      co_return co_await match.route->handler(request);
    case BodyOptions::Mode::Buffered:
      // A failed or too long read does not end the request here: the handler still runs and finds
      // the outcome in the body's state and error.
      request.body = co_await read_whole_body(body, options.limit);
      co_return co_await match.route->handler(request);
    case BodyOptions::Mode::Streaming: {
      LimitedBody limited(body, options.limit);
      // `limited` lives only in this block, so the pointer is valid while the handler is awaited
      // and is cleared before the object goes away.
      request.body_stream = &limited;
      Response response = co_await match.route->handler(request);
      request.body_stream = nullptr;
      co_return response;
    }
  }
  co_return empty_reply(500);
}

asio::awaitable<BufferedBody> read_whole_body(BodySource& source, size_t limit) {
  BufferedBody body;
  if (std::optional<uint64_t> declared = source.declared_length(); declared && *declared > limit) {
    body.state = BufferedBody::State::TooLarge;
    body.error = kTooLarge;
    co_return body;
  }
  std::array<char, 16384> buffer;
  for (;;) {
    util::Result<size_t> n = co_await source.read_some(buffer);
    if (!n) {
      body.state = BufferedBody::State::Failed;
      body.error = n.error();
      body.bytes.clear();
      co_return body;
    }
    if (*n == 0) co_return body;
    // Checked before appending, so the buffer never exceeds the limit; a body of exactly `limit`
    // bytes passes.
    if (body.bytes.size() + *n > limit) {
      body.state = BufferedBody::State::TooLarge;
      body.error = kTooLarge;
      body.bytes.clear();
      co_return body;
    }
    body.bytes.append(buffer.data(), *n);
  }
}

asio::awaitable<util::Result<size_t>> LimitedBody::read_some(std::span<char> buffer) {
  // With a limit of 10 and 10 bytes read, the probe returns 0 for a body that ends there and an
  // error for one with an 11th byte. Reporting 0 without probing would pass a cut-off body as
  // complete.
  if (read_ >= limit_ && buffer.size() > 0) {
    // One byte more tells a body that ends exactly at the limit from a longer one.
    char probe;
    util::Result<size_t> n = co_await source_.read_some(std::span<char>(&probe, 1));
    if (!n) co_return n;
    if (*n == 0) co_return size_t{0};
    co_return util::Error{std::string(kTooLarge)};
  }
  // Never asks for more than is left, so `read_` cannot pass `limit_` and the subtraction cannot
  // wrap.
  const size_t room = std::min(buffer.size(), limit_ - read_);
  util::Result<size_t> n = co_await source_.read_some(buffer.first(room));
  if (n) read_ += *n;
  co_return n;
}

}  // namespace api

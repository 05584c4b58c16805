// api::Router: the whole HTTP surface of one binding cycle, built once and shared by every
// listener and connection of the cycle. A request meets, in this order:
//   1. CORS: every OPTIONS request is answered here (cors.h: the local API's policy unless the
//      router is given another); every other reply gets the policy's headers on its way out;
//   2. the access-range filter, which reads the live scope anew on every request (403);
//   3. the route table: a route, a 405 with Allow for a known path, or the fallback;
//   4. the route's body, read whole up to its limit before the handler runs, or handed to the
//      handler as a stream;
//   5. the handler, which extracts its inputs (extract.h; their refusals come before any token
//      check) and then checks the bearer token itself.
// A request turned away before step 4 never has its body read.
#pragma once

#include <cstddef>
#include <memory>

#include "api/access_range.h"
#include "api/cors.h"
#include "api/http.h"
#include "api/route_table.h"

namespace api {

class Router {
 public:
  Router(RouteTable routes, std::shared_ptr<const SharedScope> scope, CorsPolicy cors = local_api_cors())
      : routes_(std::move(routes)), scope_(std::move(scope)), cors_(std::move(cors)) {}

  // The reply to one request whose body comes from `body`.
  asio::awaitable<Response> handle(Request& request, BodySource& body) const;

 private:
  asio::awaitable<Response> route(Request& request, BodySource& body) const;

  RouteTable routes_;
  std::shared_ptr<const SharedScope> scope_;
  CorsPolicy cors_;
};

// Reads a whole body of at most `limit` bytes. A longer body (declared or sent) is TooLarge
// with "length limit exceeded"; a failed read is Failed with its error text.
asio::awaitable<BufferedBody> read_whole_body(BodySource& source, size_t limit);

// A body that fails with "length limit exceeded" once more than `limit` bytes have come. A
// longer declared length alone does not fail it, so that an upload too long for its route fails
// while its parts are read, which is when the upload routes answer it.
class LimitedBody final : public BodySource {
 public:
  LimitedBody(BodySource& source, size_t limit) : source_(source), limit_(limit) {}
  asio::awaitable<util::Result<size_t>> read_some(std::span<char> buffer) override;
  std::optional<uint64_t> declared_length() const override { return source_.declared_length(); }

 private:
  BodySource& source_;
  size_t limit_;
  size_t read_ = 0;
};

}  // namespace api

// The request and reply of one HTTP exchange as every route handler sees them: plain values that
// do not depend on the HTTP library beneath the server.
//
//   asio::awaitable<Response> handler(Request& request) {
//     if (!check_auth(request.headers, token)) co_return unauthorized();
//     co_return json_reply(util::Json{{"ok", true}});
//   }
//
// A request's target, query and Authorization header may hold the bearer token: they are never
// logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "util/result.h"

namespace api {

namespace asio = boost::asio;

// Header fields in the order they came or are to be sent. Names are matched without regard to
// ASCII case; a name may occur several times.
class Headers {
 public:
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // The value of the first field named `name`, or null.
  const std::string* find(std::string_view name) const;

  using Field = std::pair<std::string, std::string>;
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// True when `a` and `b` are equal once A-Z are lower-cased.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The body of a request as the connection delivers it, read on demand. The first read answers a
// client that sent "Expect: 100-continue" with "100 Continue", so a request turned away before
// its body is read never has it sent.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads at most buffer.size() bytes; 0 once the body has ended. Fails with the connection's
  // error text.
  virtual asio::awaitable<util::Result<size_t>> read_some(std::span<char> buffer) = 0;
  // The length the client declared (Content-Length), when it did.
  virtual std::optional<uint64_t> declared_length() const = 0;
};

// A body read whole before the handler runs.
struct BufferedBody {
  enum class State { Complete, TooLarge, Failed };
  State state = State::Complete;
  std::string bytes;  // Complete: the whole body (empty when none was sent)
  std::string error;  // TooLarge, Failed: why it could not be read ("length limit exceeded")
};

struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // the raw request target, path and query, not decoded
  Headers headers;
  asio::ip::address peer;                // the connection's peer
  std::vector<std::string> path_params;  // the raw segments that matched ":name" parts, in order
  BufferedBody body;                     // routes that take their body whole
  BodySource* body_stream = nullptr;     // routes that read their body as it comes

  // The target's path: up to "?", without the scheme and authority of an absolute target, "/"
  // when empty.
  std::string_view path() const;
  // The text after the first "?", when there is one.
  std::optional<std::string_view> query() const;
};

class WebSocket;

// A reply body sent as it is read, for a reply too large to hold in memory.
class StreamedBody {
 public:
  virtual ~StreamedBody() = default;
  // The whole length, sent as Content-Length before the first byte.
  virtual uint64_t size() const = 0;
  // The next bytes; 0 at the end. A failure ends the connection with the reply cut short.
  virtual util::Result<size_t> read(std::span<char> buffer) = 0;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // When set, sent in place of `body`.
  std::shared_ptr<StreamedBody> streamed_body;
  // Set by a handler that takes the connection over as a WebSocket: the server answers the
  // upgrade and then hands the socket to this function, which runs until the socket is done.
  std::function<asio::awaitable<void>(WebSocket&)> upgrade;
};

}  // namespace api

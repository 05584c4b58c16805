#include "api/connection.h"

#include <array>
#include <chrono>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api/websocket.h"
#include "util/os_error.h"

namespace api {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr uint32_t kHeadLimit = 64 * 1024;
constexpr size_t kHeadReadSize = 16 * 1024;
// The pieces a streamed body is read and sent in.
constexpr size_t kStreamedPiece = 64 * 1024;

using Parser = http::request_parser<http::buffer_body>;

std::string error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return util::os_error_text(ec.value());
  return ec.message();
}

Request to_request(const http::request<http::buffer_body>& head, const asio::ip::address& peer) {
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  request.peer = peer;
  return request;
}

// The body of the request being served, read from the connection as the router asks for it.
constexpr size_t kBodyReadSize = 512 * 1024;

class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser, ConnectionOptions options)
      : stream_(stream), buffer_(buffer), parser_(parser), options_(options) {
    const auto& head = parser_.get();
    auto expect = head.find(http::field::expect);
    expect_continue_ = head.version() >= 11 && expect != head.end() && beast::iequals(expect->value(), "100-continue");
  }

  asio::awaitable<util::Result<size_t>> read_some(std::span<char> buffer) override {
    if (parser_.is_done() || buffer.empty()) co_return size_t{0};
    if (expect_continue_) {
      expect_continue_ = false;
      http::response<http::empty_body> go_on{http::status::continue_, parser_.get().version()};
      stream_.expires_after(options_.head_timeout);
      auto [ec, n] = co_await http::async_write(stream_, go_on, kNoThrow);
      if (ec) co_return util::Error{error_text(ec)};
    }
    while (!parser_.is_done()) {
      auto& body = parser_.get().body();
      body.data = buffer.data();
      body.size = buffer.size();
      error_code ec;
      const size_t used = buffer_.size() == 0 ? 0 : parser_.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
      if (ec) co_return util::Error{error_text(ec)};
      if (size_t got = buffer.size() - body.size; got > 0) co_return got;
      if (parser_.is_done()) break;
      if (used > 0) continue;  // a chunk's framing was taken; what follows may be buffered
      // The socket is read here rather than through the HTTP library, whose reads stop at
      // 64 KiB: larger reads keep an upload from taking a round of the event loop per 64 KiB.
      stream_.expires_after(options_.head_timeout);
      auto [read_error, n] = co_await stream_.async_read_some(buffer_.prepare(kBodyReadSize), kNoThrow);
      stream_.expires_never();
      buffer_.commit(n);
      if (read_error == asio::error::eof) {
        parser_.put_eof(read_error);
        if (!read_error) continue;
      }
      if (read_error) co_return util::Error{error_text(read_error)};
    }
    co_return size_t{0};
  }

  std::optional<uint64_t> declared_length() const override {
    if (boost::optional<uint64_t> length = parser_.content_length()) return *length;
    return std::nullopt;
  }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  ConnectionOptions options_;
  bool expect_continue_ = false;
};

// Why a request head was turned away: its status and the plain text of the reply.
struct Refusal {
  http::status status;
  std::string detail;
};

// How reading a request head ended.
struct HeadRead {
  enum class Outcome { Complete, Ended, Refused };
  Outcome outcome = Outcome::Ended;
  Refusal refusal{};
};

// `line_taken`: the parser has taken the request line, so what went over the limit came after.
Refusal refusal_for_parse_error(const error_code& ec, bool line_taken) {
  if (ec == http::error::header_limit) {
    if (!line_taken) return {http::status::uri_too_long, "request line over the limit"};
    return {http::status::request_header_fields_too_large, "request head over the limit"};
  }
  if (ec == http::error::body_limit) return {http::status::payload_too_large, ec.message()};
  return {http::status::bad_request, ec.message()};
}

// The message framing rules the parser leaves to the server: one Content-Length of digits only
// (the parser takes a repeated equal value, or a list), and a Transfer-Encoding only alone and
// ending in chunked (the parser takes another coding beside a Content-Length, and reads a body
// of unknown length as none).
std::optional<Refusal> framing_refusal(const Parser& parser) {
  const auto& head = parser.get();
  const auto lengths = head.equal_range(http::field::content_length);
  if (lengths.first != lengths.second) {
    if (std::next(lengths.first) != lengths.second) return Refusal{http::status::bad_request, "Content-Length twice"};
    const std::string_view value = lengths.first->value();
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
      return Refusal{http::status::bad_request, "bad Content-Length"};
  }
  if (head.find(http::field::transfer_encoding) != head.end()) {
    if (lengths.first != lengths.second)
      return Refusal{http::status::bad_request, "Transfer-Encoding with Content-Length"};
    if (!parser.chunked()) return Refusal{http::status::bad_request, "Transfer-Encoding not ending in chunked"};
  }
  return std::nullopt;
}

// Drops the empty lines that may come before a request line (a client may end a body with one).
void skip_empty_lines(beast::flat_buffer& buffer) {
  const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  const size_t start = bytes.find_first_not_of("\r\n");
  buffer.consume(start == std::string_view::npos ? bytes.size() : start);
}

// Reads the next request head into `parser`. Waits `first_byte_wait` for its first byte; once
// that has come the connection is busy and the rest must come within the head time-out.
asio::awaitable<HeadRead> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                    RegisteredConnection& connection, std::chrono::milliseconds first_byte_wait,
                                    const ConnectionOptions& options) {
  skip_empty_lines(buffer);
  bool counted = false;  // the head's first byte has made the connection a reading one
  size_t taken = 0;      // bytes of the head the parser has taken (it takes each line once whole)
  stream.expires_after(first_byte_wait);
  for (;;) {
    if (buffer.size() > 0) {
      if (!counted && !connection.reading()) co_return HeadRead{};
      if (!counted) stream.expires_after(options.head_timeout);
      counted = true;
      error_code ec;
      const size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      taken += used;
      if (!ec && parser.is_header_done()) break;
      // The parser limits what it holds untaken; the limit is on the whole head.
      if (ec == http::error::need_more && taken + buffer.size() > kHeadLimit) ec = http::error::header_limit;
      if (ec && ec != http::error::need_more)
        co_return HeadRead{HeadRead::Outcome::Refused, refusal_for_parse_error(ec, taken > 0)};
    }
    auto [read_error, n] = co_await stream.async_read_some(buffer.prepare(kHeadReadSize), kNoThrow);
    buffer.commit(n);
    if (read_error) co_return HeadRead{};  // closed, timed out or shut down by the registry
    if (!counted) skip_empty_lines(buffer);
  }
  stream.expires_never();
  if (!connection.busy()) co_return HeadRead{};
  if (std::optional<Refusal> refusal = framing_refusal(parser))
    co_return HeadRead{HeadRead::Outcome::Refused, std::move(*refusal)};
  co_return HeadRead{HeadRead::Outcome::Complete};
}

class BeastWebSocket final : public WebSocket {
 public:
  explicit BeastWebSocket(websocket::stream<beast::tcp_stream&>& socket) : socket_(socket) {}

  asio::awaitable<bool> send_text(std::string text) override {
    socket_.text(true);
    auto [ec, n] = co_await socket_.async_write(asio::buffer(text), kNoThrow);
    co_return !ec;
  }

  asio::awaitable<Incoming> receive() override {
    beast::flat_buffer message;
    auto [ec, n] = co_await socket_.async_read(message, kNoThrow);
    co_return ec ? Incoming::Ended : Incoming::Message;
  }

 private:
  websocket::stream<beast::tcp_stream&>& socket_;
};

asio::awaitable<void> run_websocket(beast::tcp_stream& stream, const http::request<http::buffer_body>& head,
                                    const Response& response) {
  stream.expires_never();
  websocket::stream<beast::tcp_stream&> socket(stream);
  socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // The 101 reply carries the headers the pipeline gave the handler's answer (CORS among them).
  socket.set_option(websocket::stream_base::decorator([&response](websocket::response_type& reply) {
    for (const auto& [name, value] : response.headers) reply.insert(name, value);
  }));
  auto [ec] = co_await socket.async_accept(head, kNoThrow);
  if (ec) co_return;
  BeastWebSocket adapter(socket);
  co_await response.upgrade(adapter);
}

// Before closing a connection whose client may still be sending a body nobody read, takes in
// and drops what comes for a moment, so that the client gets to read the reply instead of
// having its connection reset under it.
asio::awaitable<void> drain_before_close(beast::tcp_stream& stream) {
  constexpr size_t kMaxDrained = 64 * 1024 * 1024;
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  for (size_t drained = 0; drained < kMaxDrained;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
    if (ec) break;
    drained += n;
  }
}

template <class Message>
asio::awaitable<error_code> write_message(beast::tcp_stream& stream, Message& message) {
  auto [ec, n] = co_await http::async_write(stream, message, kNoThrow);
  co_return ec;
}

// Writes a streamed body after its headers, piece by piece as it is read.
asio::awaitable<error_code> write_streamed_body(beast::tcp_stream& stream, StreamedBody& body) {
  std::vector<char> buffer(kStreamedPiece);
  for (;;) {
    util::Result<size_t> n = body.read(buffer);
    if (!n) co_return make_error_code(boost::system::errc::io_error);
    if (*n == 0) co_return error_code();
    auto [ec, written] = co_await asio::async_write(stream, asio::buffer(buffer.data(), *n), kNoThrow);
    if (ec) co_return ec;
  }
}

// Writes `response`; for HEAD the headers only, with the length the body would have had.
asio::awaitable<error_code> write_response(beast::tcp_stream& stream, Response& response, bool head_only,
                                           unsigned version, bool keep_alive) {
  auto fill = [&](auto& message) {
    message.result(response.status);
    message.version(version);
    for (const auto& [name, value] : response.headers) message.insert(name, value);
    message.keep_alive(keep_alive);
  };
  if (head_only || response.streamed_body) {
    http::response<http::empty_body> message;
    fill(message);
    message.content_length(response.streamed_body ? response.streamed_body->size() : response.body.size());
    error_code ec = co_await write_message(stream, message);
    if (ec || head_only) co_return ec;
    co_return co_await write_streamed_body(stream, *response.streamed_body);
  }
  http::response<http::string_body> message;
  fill(message);
  message.body() = std::move(response.body);
  message.prepare_payload();
  co_return co_await write_message(stream, message);
}

// Answers a request head that cannot be served, then closes: "Connection: close", plain text.
asio::awaitable<void> refuse(beast::tcp_stream& stream, const Refusal& refusal) {
  http::response<http::string_body> reply{refusal.status, 11};
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.keep_alive(false);
  reply.body() = std::string(http::obsolete_reason(refusal.status)) + ": " + refusal.detail;
  reply.prepare_payload();
  stream.expires_after(std::chrono::seconds(10));
  if (co_await write_message(stream, reply)) co_return;
  error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_await drain_before_close(stream);
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, asio::ip::address peer,
                                       std::shared_ptr<const Router> router, RegisteredConnection connection,
                                       ConnectionOptions options) {
  beast::tcp_stream stream(std::move(socket));
  connection.on_close([&stream] {
    error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.cancel();
  });
  beast::flat_buffer buffer;
  std::chrono::milliseconds first_byte_wait = options.first_byte_timeout;
  error_code ec;
  for (;;) {
    Parser parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(boost::none);  // the routes set their own limits
    HeadRead head = co_await read_head(stream, buffer, parser, connection, first_byte_wait, options);
    first_byte_wait = options.idle_timeout;
    if (head.outcome == HeadRead::Outcome::Ended) break;
    if (head.outcome == HeadRead::Outcome::Refused) {
      co_await refuse(stream, head.refusal);
      co_return;
    }

    Request request = to_request(parser.get(), peer);
    ConnectionBody body(stream, buffer, parser, options);
    Response response;
    try {
      response = co_await router->handle(request, body);
    } catch (const std::exception&) {
      break;  // a failed handler ends its connection
    }

    if (response.upgrade) {
      connection.upgraded();
      co_await run_websocket(stream, parser.get(), response);
      co_return;
    }
    const bool body_unread = !parser.is_done();
    const bool keep_alive = parser.get().keep_alive() && !body_unread && !connection.closing();
    error_code write_error =
        co_await write_response(stream, response, request.method == "HEAD", parser.get().version(), keep_alive);
    if (write_error) break;
    if (!keep_alive) {
      stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      if (body_unread) co_await drain_before_close(stream);
      co_return;
    }
    if (!connection.idle()) break;  // asked to close
  }
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace api

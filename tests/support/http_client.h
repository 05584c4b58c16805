// A small blocking HTTP/1.1 and WebSocket client for tests that talk to a server on 127.0.0.1
// (the real executable or an in-process listener). Every read gives up after a few seconds, so
// a server that does not answer fails the test instead of hanging it.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of `name` (any case), or "(none)".
  std::string header(std::string_view name) const {
    for (const auto& [field, value] : headers)
      if (beast::iequals(field, name)) return value;
    return "(none)";
  }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// One TCP connection to 127.0.0.1:port, optionally from a given local address.
class HttpConnection {
 public:
  explicit HttpConnection(uint16_t port, std::optional<std::string> from = std::nullopt,
                          std::chrono::seconds read_limit = std::chrono::seconds(20))
      : socket_(io_) {
    socket_.open(tcp::v4());
    if (from) socket_.bind(tcp::endpoint(asio::ip::make_address(*from), 0));
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval limit{static_cast<time_t>(read_limit.count()), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The parser moves a body out of the buffer as it comes, so the buffer keeps the capacity it
    // starts with, and each read asks for no more than that (512 bytes unless reserved).
    buffer_.reserve(64 * 1024);
  }

  // Sends one request and reads its reply. Content-Type is sent when `content_type` is given;
  // Content-Length always (0 without a body) unless `fields` sets it.
  HttpReply request(const std::string& method, const std::string& target, const Fields& fields = {},
                    std::optional<std::string> body = std::nullopt, std::optional<std::string> content_type = {}) {
    http::request<http::string_body> message;
    message.version(11);
    message.target(target);
    if (http::string_to_verb(method) == http::verb::unknown)
      message.method_string(method);
    else
      message.method(http::string_to_verb(method));
    message.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : fields) message.insert(name, value);
    if (content_type) message.set(http::field::content_type, *content_type);
    if (method != "GET" && method != "HEAD" && method != "OPTIONS")
      message.body() = body.value_or("");
    else if (body)
      message.body() = *body;
    message.prepare_payload();
    http::write(socket_, message);
    return read_reply(method == "HEAD");
  }

  HttpReply read_reply(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    http::read(socket_, buffer_, parser);
    HttpReply reply;
    reply.status = parser.get().result_int();
    for (const auto& field : parser.get())
      reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    reply.body = parser.get().body();
    return reply;
  }

  void send_raw(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

  // Reads until `delimiter` has come (or the connection ends); what came, delimiter included.
  std::string read_until(std::string_view delimiter) {
    boost::system::error_code ec;
    size_t n = asio::read_until(socket_, asio::dynamic_buffer(pending_), std::string(delimiter), ec);
    std::string got = ec ? pending_ : pending_.substr(0, n);
    pending_.erase(0, got.size());
    return got;
  }

  // True when the server has closed the connection (a read sees its end), false when the read
  // limit passed without that.
  bool closed_by_server() {
    char byte;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::string pending_;
};

inline HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                              const Fields& fields = {}, std::optional<std::string> body = std::nullopt,
                              std::optional<std::string> content_type = {}) {
  HttpConnection connection(port);
  return connection.request(method, target, fields, std::move(body), std::move(content_type));
}

// A WebSocket client.
class WsClient {
 public:
  // Connects and asks for the upgrade; `accepted` tells whether it was granted, `refusal` holds
  // the server's answer (the refusal, or the 101 when it was granted).
  WsClient(uint16_t port, const std::string& target, const Fields& fields = {}) : socket_(io_) {
    socket_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval limit{20, 0};
    ::setsockopt(socket_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket_.set_option(beast::websocket::stream_base::decorator([fields](beast::websocket::request_type& request) {
      for (const auto& [name, value] : fields) request.set(name, value);  // in place of the client's own
    }));
    beast::websocket::response_type response;
    boost::system::error_code ec;
    socket_.handshake(response, "127.0.0.1", target, ec);
    accepted = !ec;
    refusal.status = response.result_int();
    for (const auto& field : response)
      refusal.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    refusal.body = response.body();
  }

  // The next text frame, or none when the connection ended or nothing came within `limit`. After
  // a read that found nothing in time the client is fit only for closing.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    beast::flat_buffer buffer;
    std::optional<boost::system::error_code> outcome;
    socket_.async_read(buffer, [&](boost::system::error_code ec, size_t) { outcome = ec; });
    io_.restart();
    io_.run_for(limit);
    if (!outcome) {
      socket_.next_layer().cancel();
      io_.run();
    }
    if (!outcome || *outcome) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  void send(const std::string& text) {
    socket_.text(true);
    socket_.write(asio::buffer(text));
  }

  void close() {
    boost::system::error_code ec;
    socket_.close(beast::websocket::close_code::normal, ec);
  }

  bool accepted = false;
  HttpReply refusal;

 private:
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> socket_;
};

}  // namespace test_support

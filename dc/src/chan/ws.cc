// The hub signalling WebSocket over Boost.Beast. A reader coroutine keeps one read pending for
// the life of the connection (so the WebSocket layer answers the hub's pings at any time) and
// queues what it reads; recv() takes the queue's next item, waiting for one at most `wait`.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <variant>

#include "dc/src/chan/seams.h"
#include "util/log.h"

namespace dc::chan {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Connecting (resolution, TCP, TLS, upgrade) and the closing handshake each get this long.
constexpr std::chrono::seconds kHandshakeLimit{10};
// Hub frames are small signalling messages; anything larger is refused by the WebSocket layer.
constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;

// What the reader saw; the last three end the connection.
struct CloseFrame {};
struct StreamEnd {};
struct ReadError {
  std::string text;
};
using Item = std::variant<util::Json, CloseFrame, StreamEnd, ReadError>;

template <class Stream>
struct Link {
  explicit Link(Stream stream) : ws(std::move(stream)), wake(ws.get_executor()) {}
  websocket::stream<Stream> ws;
  asio::steady_timer wake;  // cancelled when an item is queued
  std::deque<Item> items;
};

template <class Stream>
asio::awaitable<void> read_frames(std::shared_ptr<Link<Stream>> link) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, size] = co_await link->ws.async_read(buffer, kNoThrow);
    if (ec) {
      if (ec == websocket::error::closed) {
        link->items.emplace_back(CloseFrame{});
      } else if (ec == asio::error::eof || ec == asio::error::operation_aborted) {
        link->items.emplace_back(StreamEnd{});
      } else {
        link->items.emplace_back(ReadError{ec.message()});
      }
      link->wake.cancel();
      co_return;
    }
    std::optional<util::Json> value = util::parse_json(beast::buffers_to_string(buffer.data()));
    if (!value) continue;  // not JSON: dropped without a word
    link->items.emplace_back(std::move(*value));
    link->wake.cancel();
  }
}

template <class Stream>
class BeastWs : public Ws {
 public:
  explicit BeastWs(std::shared_ptr<Link<Stream>> link) : link_(std::move(link)) {
    asio::co_spawn(link_->ws.get_executor(), read_frames(link_), asio::detached);
  }
  ~BeastWs() override {
    beast::error_code ignored;
    beast::get_lowest_layer(link_->ws).socket().close(ignored);
  }

  asio::awaitable<util::Status> send(const util::Json& value) override {
    link_->ws.text(true);
    auto [ec, size] = co_await link_->ws.async_write(asio::buffer(util::to_compact(value)), kNoThrow);
    if (ec) co_return util::Error{ec.message()};
    co_return util::Status{};
  }

  asio::awaitable<std::optional<util::Json>> recv(std::chrono::milliseconds wait) override {
    if (link_->items.empty()) {
      link_->wake.expires_after(wait);
      co_await link_->wake.async_wait(kNoThrow);
    }
    if (link_->items.empty()) co_return std::nullopt;
    Item item = std::move(link_->items.front());
    link_->items.pop_front();
    if (auto* value = std::get_if<util::Json>(&item)) co_return std::move(*value);
    closed = true;
    if (std::holds_alternative<CloseFrame>(item)) {
      util::log_err("[chan] hub ws close frame received");
    } else if (std::holds_alternative<StreamEnd>(item)) {
      util::log_err("[chan] hub ws stream ended (Close/Nothing)");
    } else {
      util::log_err("[chan] hub ws stream error: " + std::get<ReadError>(item).text);
    }
    co_return std::nullopt;
  }

  void wake() override { link_->wake.cancel(); }

  // The close frame goes out through the WebSocket layer, which orders it after any frame it is
  // writing; its wait for the hub's reply runs on, detached, until this object drops the socket.
  // One turn of the executor is enough for the frame to reach the kernel: the write is attempted
  // as soon as it starts.
  asio::awaitable<void> close() override {
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        [link = link_]() -> asio::awaitable<void> {
          co_await link->ws.async_close(websocket::close_reason(websocket::close_code::none), kNoThrow);
        },
        asio::detached);
    co_await asio::post(executor, asio::use_awaitable);
  }

 private:
  std::shared_ptr<Link<Stream>> link_;
};

struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;  // path and query
};

util::Result<WsUrl> parse_ws_url(const std::string& url) {
  WsUrl out;
  std::string_view rest = url;
  if (rest.starts_with("wss://")) {
    out.tls = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    return util::Error{"URL error: unsupported URL scheme"};
  }
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return util::Error{"URL error: invalid IPv6 address"};
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return util::Error{"URL error: no host name in the URL"};
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.host_header = std::string(authority);
  if (size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  out.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return out;
}

// The WebSocket handshake over a connected (and, for wss, TLS-secured) stream.
template <class Stream>
asio::awaitable<util::Result<std::unique_ptr<Ws>>> upgrade(std::shared_ptr<Link<Stream>> link, const WsUrl& url) {
  link->ws.read_message_max(kMaxMessageBytes);
  websocket::response_type response;
  auto [ec] = co_await link->ws.async_handshake(response, url.host_header, url.target, kNoThrow);
  if (ec == websocket::error::upgrade_declined) {
    co_return util::Error{"HTTP error: " + std::to_string(response.result_int()) + " " +
                          std::string(response.reason())};
  }
  if (ec) {
    if (ec == beast::error::timeout || ec == asio::error::eof || ec.category() == asio::error::get_system_category()) {
      co_return util::Error{"IO error: " + ec.message()};
    }
    if (ec.category() == asio::error::get_ssl_category()) co_return util::Error{"TLS error: " + ec.message()};
    co_return util::Error{"WebSocket protocol error: " + ec.message()};
  }
  beast::get_lowest_layer(link->ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHandshakeLimit;  // also bounds the closing handshake
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  link->ws.set_option(timeouts);
  co_return std::unique_ptr<Ws>(std::make_unique<BeastWs<Stream>>(std::move(link)));
}

}  // namespace

asio::awaitable<util::Result<std::unique_ptr<Ws>>> connect_ws(const std::string& url_text, const KeepaliveConfig&) {
  util::Result<WsUrl> url = parse_ws_url(url_text);
  if (!url) co_return util::Error{url.error()};
  auto executor = co_await asio::this_coro::executor;

  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(url->host, url->port, kNoThrow);
  if (resolve_error) co_return util::Error{"IO error: " + resolve_error.message()};
  if (endpoints.empty()) co_return util::Error{"IO error: could not resolve to any address"};

  beast::tcp_stream tcp_stream(executor);
  tcp_stream.expires_after(kHandshakeLimit);
  auto [connect_error, endpoint] = co_await tcp_stream.async_connect(endpoints, kNoThrow);
  if (connect_error) co_return util::Error{"IO error: " + connect_error.message()};
  tcp_stream.socket().set_option(tcp::no_delay(true));

  if (!url->tls) {
    auto link = std::make_shared<Link<beast::tcp_stream>>(std::move(tcp_stream));
    co_return co_await upgrade(std::move(link), *url);
  }

  // The TLS context lives as long as the process: streams keep pointers into it.
  static asio::ssl::context* tls_context = [] {
    auto* context = new asio::ssl::context(asio::ssl::context::tls_client);
    context->set_default_verify_paths();
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
  }();
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  auto link = std::make_shared<Link<TlsStream>>(TlsStream(std::move(tcp_stream), *tls_context));
  TlsStream& tls = link->ws.next_layer();
  tls.set_verify_callback(asio::ssl::host_name_verification(url->host));
  if (!SSL_set_tlsext_host_name(tls.native_handle(), url->host.c_str())) {
    co_return util::Error{"TLS error: invalid server name"};
  }
  auto [tls_error] = co_await tls.async_handshake(asio::ssl::stream_base::client, kNoThrow);
  if (tls_error) co_return util::Error{"TLS error: " + tls_error.message()};
  co_return co_await upgrade(std::move(link), *url);
}

}  // namespace dc::chan

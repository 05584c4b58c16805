/*
 * Runs a small hub on the loopback address that keeps its desks, keys, devices and sockets in
 * memory. One thread runs the io context, where each accepted connection has a coroutine that
 * answers REST requests until one asks for an upgrade, and from then on relays JSON frames between
 * a desk and its phones. Public methods reach that state by posting a function to the hub's thread
 * and waiting for its result, so the maps need no lock. A desk has to register before it can
 * connect, and a phone has to be a known device, by an approved pairing or by add_device.
 */
#include "fake_hub/fake_hub.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <set>
#include <thread>

namespace dc::chan::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Awaiting with this token yields the error code as the first tuple element instead of throwing,
// so a peer that goes away ends a loop through an ordinary check.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The prefix is part of url() and is stripped before routing and override lookup. A plain request
// outside it gets 404.
constexpr std::string_view kPrefix = "/hub";

// Splits "a=1&b" into a → "1" and b → "". Percent escapes are not decoded, and a repeated name
// keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    out[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    // Without this break the last pair would loop forever: npos + 1 wraps to 0, and removing 0
    // characters leaves the query as it was.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string now_utc() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  // The result is 20 characters plus the terminator, so the 32-byte buffer has room.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace

// One signalling socket, desk or phone. Writes go through an outbox drained by one coroutine.
struct Socket {
  explicit Socket(beast::tcp_stream stream) : ws(std::move(stream)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::string role;                                 // "desktop" or "phone"
  std::string id;                                   // desk id or device id
  std::deque<std::pair<std::string, bool>> outbox;  // (payload, binary)
  // True while a drain coroutine is at work. It keeps a second one from starting, because a
  // WebSocket stream allows only one write at a time.
  bool writing = false;
  bool open = false;  // the upgrade completed: frames may go out
};

struct FakeHub::Impl {
  struct Desk {
    std::string secret, name;
  };
  struct Device {
    std::string desk_id, name, paired_at;
  };
  struct PairRequest {
    std::string desk_id, device_name;
    // Empty until the desk approves the request, which is what approved_device reports.
    std::optional<std::string> dev_id;
  };

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  uint16_t port = 0;
  // One counter serves every kind of id, so the numbers do not restart per prefix: after "desk-1"
  // the next key is "KEY-2" and a request made with it "pair-3".
  int next_id = 1;
  std::map<std::string, Desk> desks;
  std::map<std::string, std::string> keys;  // pairing key -> desk id
  std::map<std::string, PairRequest> pair_requests;
  std::map<std::string, Device> devices;
  std::set<std::shared_ptr<Socket>> sockets;
  std::set<std::shared_ptr<Socket>> stalled;  // unread, their TCP connections kept open
  std::vector<util::Json> desk_frames;
  int close_frames = 0;
  std::vector<Request> requests;
  std::map<std::string, std::pair<int, std::string>> overrides;  // "METHOD path" -> reply
  util::Json turn_reply = {{"username", "user"}, {"credential", "pass"}, {"urls", ""}};
  // Zero means that upgrades are judged by their query. Any other value is sent as the HTTP status
  // of a refusal.
  int refuse_status = 0;

  std::string fresh_id(const char* prefix) { return prefix + std::to_string(next_id++); }

  // Runs `fn` on the hub's thread and waits for its result.
  template <class F>
  auto call(F fn) {
    // The task hands its result, or an exception thrown by `fn`, to the waiting caller. Calling
    // this from the hub's own thread would block forever, because that thread is the one that has
    // to run the task.
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  void queue(const std::shared_ptr<Socket>& socket, const util::Json& frame) {
    queue_raw(socket, util::to_compact(frame), false);
  }

  void queue_raw(const std::shared_ptr<Socket>& socket, std::string payload, bool binary) {
    // A socket is listed before its upgrade completes. Frames meant for it in that interval are
    // dropped, not kept for later.
    if (!socket->open) return;
    socket->outbox.emplace_back(std::move(payload), binary);
    // A running drain picks up the new entry by itself. The flag is set before the spawn, so a
    // second frame queued before the coroutine starts does not start another.
    if (socket->writing) return;
    socket->writing = true;
    asio::co_spawn(io, drain(socket), asio::detached);
  }

  // The pointer is taken by value so that the socket outlives its removal from `sockets` while a
  // write is pending.
  static asio::awaitable<void> drain(std::shared_ptr<Socket> socket) {
    while (!socket->outbox.empty()) {
      // The payload moves into the coroutine's own frame, where it stays valid until the write
      // completes, even if the outbox grows meanwhile.
      auto [payload, binary] = std::move(socket->outbox.front());
      socket->outbox.pop_front();
      // Text or binary is a setting of the stream, not of a single write, so it is set again for
      // each message.
      socket->ws.binary(binary);
      auto [ec, n] = co_await socket->ws.async_write(asio::buffer(payload), kNoThrow);
      if (ec) break;
    }
    // After a failed write the remaining frames are thrown away. After a normal end the outbox is
    // already empty.
    socket->outbox.clear();
    socket->writing = false;
  }

  bool authorized(const http::request<http::string_body>& req) {
    auto desk = desks.find(std::string(req["X-Signaling-Desk"]));
    return desk != desks.end() && desk->second.secret == req["X-Signaling-Secret"];
  }

  // The REST routes; `path` is the target without the prefix and query.
  std::pair<int, util::Json> route(const http::request<http::string_body>& req, const std::string& path) {
    // The order of the routes matters: registration and configuration come before the credential
    // check, since a new desk has no secret yet.
    const bool post = req.method() == http::verb::post;
    const std::string desk_id(req["X-Signaling-Desk"]);
    if (post && path == "/api/v2/signaling/desktop/register") {
      std::optional<util::Json> body = util::parse_json(req.body());
      if (!body || !body->contains("name")) return {400, {{"error", "name required"}}};
      std::string id = fresh_id("desk-");
      // The secret follows from the id: "desk-1" gets "sec-desk-1-x".
      desks[id] = {"sec-" + id + "-x", (*body)["name"].get<std::string>()};
      return {200, {{"desk_id", id}, {"secret", desks[id].secret}, {"name", desks[id].name}, {"region", "test"}}};
    }
    if (!post && path == "/api/v2/signaling/config") {
      return {200, {{"keepalive_idle_s", 120}, {"keepalive_interval_s", 10}, {"keepalive_retries", 4}}};
    }
    // Everything below needs a known desk id with its matching secret. An unknown path without
    // them therefore gets 401, not 404.
    if (!authorized(req)) return {401, {{"error", "unauthorized"}}};
    if (post && path == "/api/v2/signaling/pairings") {
      std::string key = fresh_id("KEY-");
      keys[key] = desk_id;
      // The ttl is only reported. The hub itself keeps the key and does not expire it.
      return {200, {{"key", key}, {"ttl", 60}}};
    }
    if (post && path.starts_with("/api/v2/signaling/pairings/") && path.ends_with("/approve")) {
      // The text before the id is 27 characters long and "/approve" is 8. A path of 41 characters
      // ending in "pair-3/approve" leaves 41 - 27 - 8 = 6, which is "pair-3".
      std::string pair_id = path.substr(27, path.size() - 27 - 8);
      auto pair = pair_requests.find(pair_id);
      // A request that belongs to another desk gets the same answer as one that does not exist.
      if (pair == pair_requests.end() || pair->second.desk_id != desk_id) return {404, {{"error", "no such pair"}}};
      std::string dev_id = fresh_id("dev-");
      devices[dev_id] = {desk_id, pair->second.device_name, now_utc()};
      pair->second.dev_id = dev_id;
      return {200, {{"dev_id", dev_id}, {"name", devices[dev_id].name}, {"paired_at", devices[dev_id].paired_at}}};
    }
    if (post && path == "/api/v2/signaling/desktop/unpair") {
      std::optional<util::Json> body = util::parse_json(req.body());
      // A missing body or id becomes an empty string, which matches no issued device id and so
      // ends in the 404 below.
      std::string dev_id = body && body->contains("dev_id") ? (*body)["dev_id"].get<std::string>() : "";
      auto device = devices.find(dev_id);
      if (device == devices.end() || device->second.desk_id != desk_id) return {404, {{"error", "no such device"}}};
      devices.erase(device);
      return {200, {{"ok", true}}};
    }
    if (post && path == "/api/v2/signaling/turn_creds") return {200, turn_reply};
    if (!post && path == "/api/v2/signaling/desktop/devices") {
      util::Json list = util::Json::array();
      // The map orders ids as text, so "dev-10" is listed before "dev-9".
      for (const auto& [id, device] : devices) {
        if (device.desk_id == desk_id) {
          list.push_back({{"dev_id", id}, {"name", device.name}, {"paired_at", device.paired_at}});
        }
      }
      return {200, {{"devices", list}}};
    }
    if (post && path == "/api/v1/push/notify") return {200, {{"ok", true}}};
    return {404, {{"error", "not found"}}};
  }

  http::response<http::string_body> answer(const http::request<http::string_body>& req) {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    // Recording comes before routing, so refused and unknown requests are kept too, with the
    // prefix and query still in the target. WebSocket upgrades take another path and are not
    // recorded.
    Request record{std::string(req.method_string()), target, {}, req.body()};
    for (const char* name : {"X-Signaling-Desk", "X-Signaling-Secret"}) {
      if (req.count(name)) record.headers[name] = std::string(req[name]);
    }
    requests.push_back(record);

    int status = 404;
    std::string body = R"({"error":"not found"})";
    if (path.starts_with(kPrefix)) {
      path = path.substr(kPrefix.size());
      // A scripted reply wins over the route and its credential check. Because the route does not
      // run, nothing in the hub's state changes.
      auto scripted = overrides.find(std::string(req.method_string()) + " " + path);
      if (scripted != overrides.end()) {
        std::tie(status, body) = scripted->second;
      } else {
        auto [code, json] = route(req, path);
        status = code;
        body = util::to_compact(json);
      }
    }
    http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = body;
    // This sets the Content-Length from the body, so it has to follow the assignment of the body.
    res.prepare_payload();
    return res;
  }

  asio::awaitable<void> serve(tcp::socket raw) {
    beast::tcp_stream stream(std::move(raw));
    // The buffer lives across requests because one read may already take in the start of the next
    // request on the same connection.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [ec, n] = co_await http::async_read(stream, buffer, req, kNoThrow);
      if (ec) co_return;
      if (websocket::is_upgrade(req)) {
        // The stream is moved away here, so the HTTP loop cannot go on and returns once the socket
        // is done.
        co_await serve_socket(std::move(stream), std::move(req));
        co_return;
      }
      http::response<http::string_body> res = answer(req);
      auto [write_error, written] = co_await http::async_write(stream, res, kNoThrow);
      if (write_error || !req.keep_alive()) co_return;
    }
  }

  // Refuses the upgrade with a plain HTTP status.
  static asio::awaitable<void> refuse(beast::tcp_stream& stream, int status, unsigned version) {
    http::response<http::string_body> res{static_cast<http::status>(status), version};
    res.body() = "refused";
    res.prepare_payload();
    co_await http::async_write(stream, res, kNoThrow);
  }

  asio::awaitable<void> serve_socket(beast::tcp_stream stream, http::request<http::string_body> req) {
    std::string target(req.target());
    size_t question = target.find('?');
    auto query = parse_query(question == std::string::npos ? "" : std::string_view(target).substr(question + 1));
    std::string path = target.substr(0, question);
    std::string role = query["role"];
    // Any role other than "desktop" is looked up by device id, and a missing parameter reads as an
    // empty string.
    std::string id = role == "desktop" ? query["desk_id"] : query["dev_id"];
    // A desk has to give its secret, while a phone only needs a registered device id. The count
    // checks come first so that desks[id] does not add an entry for an unknown id.
    bool allowed = path == std::string(kPrefix) + "/api/v2/signaling/ws" && refuse_status == 0 &&
                   ((role == "desktop" && desks.count(id) && desks[id].secret == query["secret"]) ||
                    (role == "phone" && devices.count(id)));
    if (!allowed) {
      co_await refuse(stream, refuse_status != 0 ? refuse_status : 401, req.version());
      co_return;
    }
    auto socket = std::make_shared<Socket>(std::move(stream));
    socket->role = role;
    socket->id = id;
    sockets.insert(socket);  // before the upgrade's reply: the desk may act as soon as it has it
    auto [ec] = co_await socket->ws.async_accept(req, kNoThrow);
    if (ec) {
      sockets.erase(socket);
      co_return;
    }
    // From here on queue_raw accepts frames for this socket.
    socket->open = true;
    if (role == "desktop") {
      // Counted as it arrives: a desk that goes away does not wait for the hub's reply.
      socket->ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) ++close_frames;
      });
    }
    for (;;) {
      // A fresh buffer for each message keeps one frame's bytes from running into the next.
      beast::flat_buffer buffer;
      auto [read_error, size] = co_await socket->ws.async_read(buffer, kNoThrow);
      // The loop ends when the peer closes, when the connection breaks, and also when
      // stall_desk_connections cancels the read.
      if (read_error) break;
      std::optional<util::Json> frame = util::parse_json(beast::buffers_to_string(buffer.data()));
      // A payload that is not a JSON object is skipped and the connection stays open.
      if (!frame || !frame->is_object()) continue;
      if (role == "desktop") {
        on_desk_frame(socket, *frame);
      } else {
        on_phone_frame(socket, *frame);
      }
    }
    sockets.erase(socket);
  }

  void on_desk_frame(const std::shared_ptr<Socket>& desk, util::Json frame) {
    // The frame is kept before "to" is removed, so tests see it as the desk sent it, pings
    // included.
    desk_frames.push_back(frame);
    if (frame.value("type", "") == "ping") {
      queue(desk, {{"type", "pong"}});
      return;
    }
    if (!frame.contains("to") || !frame["to"].is_string()) return;
    std::string to = frame["to"];
    // The address is swapped for the sender: from "desk-1", {"to": "dev-4", "x": 1} arrives as
    // {"from": "desk-1", "x": 1}. A "from" written by the desk is overwritten. If that phone has
    // no open socket, the frame is lost.
    frame.erase("to");
    frame["from"] = desk->id;
    for (const auto& socket : sockets) {
      if (socket->role == "phone" && socket->id == to) queue(socket, frame);
    }
  }

  void on_phone_frame(const std::shared_ptr<Socket>& phone, util::Json frame) {
    frame.erase("to");
    frame["from"] = phone->id;
    // A phone does not choose its target: the frame goes to the desk that its device record names.
    const std::string& desk_id = devices[phone->id].desk_id;
    for (const auto& socket : sockets) {
      if (socket->role == "desktop" && socket->id == desk_id) queue(socket, frame);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

FakeHub::FakeHub(uint16_t port) : impl_(std::make_shared<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  // The option has to be set between open and bind to take effect. It lets a new hub take a port
  // that was in use a moment ago.
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // With port 0 the system picks a free port at bind, so the real number has to be read back.
  // Listening has begun by now, so clients may connect as soon as the constructor returns.
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeHub::~FakeHub() {
  // After stop and join no other thread touches the state, so the sockets can be cleared here
  // directly. Going through call() would hang, because nothing runs posted work any more.
  impl_->io.stop();
  impl_->thread.join();
  impl_->sockets.clear();  // before the io context takes the pending coroutines down with it
}

std::string FakeHub::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(kPrefix); }
uint16_t FakeHub::port() const { return impl_->port; }

std::optional<std::string> FakeHub::request_pairing(const std::string& key, const std::string& device_name) {
  return impl_->call([&]() -> std::optional<std::string> {
    auto found = impl_->keys.find(key);
    // Plays the phone's part of pairing. An unknown key gives none. A known one records the
    // request even when its desk is offline, and then no pair_request frame goes out.
    if (found == impl_->keys.end()) return std::nullopt;
    std::string pair_id = impl_->fresh_id("pair-");
    impl_->pair_requests[pair_id] = {found->second, device_name, std::nullopt};
    for (const auto& socket : impl_->sockets) {
      if (socket->role == "desktop" && socket->id == found->second) {
        impl_->queue(socket, {{"type", "pair_request"}, {"pair_id", pair_id}, {"device_name", device_name}});
      }
    }
    return pair_id;
  });
}

std::optional<std::string> FakeHub::approved_device(const std::string& pair_id) {
  return impl_->call([&]() -> std::optional<std::string> {
    auto found = impl_->pair_requests.find(pair_id);
    // None means either an unknown request or one not yet approved.
    return found == impl_->pair_requests.end() ? std::nullopt : found->second.dev_id;
  });
}

// Creates a device without a key or approval. No frame tells the desk, and the desk id is not
// checked.
std::string FakeHub::add_device(const std::string& desk_id, const std::string& name) {
  return impl_->call([&] {
    std::string dev_id = impl_->fresh_id("dev-");
    impl_->devices[dev_id] = {desk_id, name, now_utc()};
    return dev_id;
  });
}

std::vector<std::string> FakeHub::devices_of(const std::string& desk_id) {
  return impl_->call([&] {
    std::vector<std::string> out;
    for (const auto& [id, device] : impl_->devices) {
      if (device.desk_id == desk_id) out.push_back(id);
    }
    return out;
  });
}

void FakeHub::send_to_desk(const std::string& desk_id, const util::Json& frame) {
  impl_->call([&] {
    for (const auto& socket : impl_->sockets) {
      if (socket->role == "desktop" && socket->id == desk_id) impl_->queue(socket, frame);
    }
    return true;
  });
}

// The payload goes out exactly as given, so a test can send broken JSON or a binary frame.
void FakeHub::send_raw_to_desk(const std::string& desk_id, const std::string& payload, bool binary) {
  impl_->call([&] {
    for (const auto& socket : impl_->sockets) {
      if (socket->role == "desktop" && socket->id == desk_id) impl_->queue_raw(socket, payload, binary);
    }
    return true;
  });
}

void FakeHub::drop_desk_connections() {
  impl_->call([&] {
    for (const auto& socket : impl_->sockets) {
      beast::error_code ignored;
      // Closing the TCP socket sends no WebSocket close frame, so the desk sees a broken link.
      // Each reader then fails and removes its socket later, not during this loop.
      if (socket->role == "desktop") beast::get_lowest_layer(socket->ws).socket().close(ignored);
    }
    return true;
  });
}

void FakeHub::stall_desk_connections() {
  impl_->call([&] {
    for (const auto& socket : impl_->sockets) {
      if (socket->role != "desktop") continue;
      // The extra reference has to be taken before the cancel. The ended reader drops the socket
      // from `sockets`, and without this reference the connection would close instead of going
      // silent. The desk then no longer counts in desk_connections.
      impl_->stalled.insert(socket);
      beast::error_code ignored;
      beast::get_lowest_layer(socket->ws).socket().cancel(ignored);  // ends its reader, not the connection
    }
    return true;
  });
}

void FakeHub::close_desk_connections() {
  impl_->call([&] {
    for (const auto& socket : impl_->sockets) {
      if (socket->role == "desktop") {
        // The handler does nothing but hold the socket, which keeps it alive until the close
        // handshake is over.
        socket->ws.async_close(websocket::close_code::going_away, [socket](beast::error_code) {});
      }
    }
    return true;
  });
}

int FakeHub::desk_connections() {
  return impl_->call([&] {
    int count = 0;
    // Sockets still in their upgrade are counted too, because they are listed before it completes.
    for (const auto& socket : impl_->sockets) count += socket->role == "desktop";
    return count;
  });
}

int FakeHub::desk_close_frames() {
  // A running total over all desks since the hub started; it does not go down.
  return impl_->call([&] { return impl_->close_frames; });
}

std::vector<util::Json> FakeHub::frames_from_desks() {
  return impl_->call([&] { return impl_->desk_frames; });
}

std::vector<FakeHub::Request> FakeHub::requests() {
  return impl_->call([&] { return impl_->requests; });
}

void FakeHub::override_reply(const std::string& method, const std::string& path, int status, const std::string& body) {
  impl_->call([&] {
    // The key has a space and no prefix or query, as in "POST /api/v2/signaling/pairings". A
    // second call for the same method and path replaces the first.
    impl_->overrides[method + " " + path] = {status, body};
    return true;
  });
}

void FakeHub::set_turn_reply(const util::Json& reply) {
  impl_->call([&] {
    impl_->turn_reply = reply;
    return true;
  });
}

void FakeHub::refuse_upgrades(int status) {
  impl_->call([&] {
    // Only later upgrades are affected: open sockets stay connected, and 0 lets new ones in again.
    impl_->refuse_status = status;
    return true;
  });
}

}  // namespace dc::chan::testing

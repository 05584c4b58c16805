/*
 * Turns an accepted request into a live stream of change frames. get_events checks the request,
 * subscribes and leaves a closure in the response; run after the upgrade, it starts events_socket,
 * which greets the client and then races a loop reading the socket against one draining the
 * receiver. Either loop ends the socket just by returning.
 */
#include "api/events.h"

#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "api/query.h"
#include "api/token.h"
#include "util/json.h"

namespace api {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kHelloFrame = R"({"scope":"hello"})";
constexpr std::string_view kResyncFrame = R"({"resync":true,"scope":"*"})";

// Reads the client's messages until it ends.
asio::awaitable<void> until_client_ends(WebSocket& socket) {
  // Messages are dropped, but reading must go on: it is how the client's end is noticed while
  // forward_events waits for an event.
  for (;;) {
    const WebSocket::Incoming incoming = co_await socket.receive();
    if (incoming == WebSocket::Incoming::Ended) co_return;
  }
}

asio::awaitable<void> forward_events(WebSocket& socket, EventReceiver& receiver) {
  for (;;) {
    Received item = co_await receiver.receive();
    std::string frame;
    switch (item.kind) {
      case Received::Kind::kEvent:
        frame = change_frame(item.event);
        break;
      case Received::Kind::kLagged:
        // The count in item.missed is not sent, and the loop goes on with the events still held.
        frame = kResyncFrame;
        break;
      case Received::Kind::kClosed:
        co_return;
    }
    const bool sent = co_await socket.send_text(std::move(frame));
    if (!sent) co_return;
  }
}

}  // namespace

std::string change_frame(const WatchEvent& event) {
  util::OrderedJson frame = util::OrderedJson::object();
  frame["scope"] = std::string(event.scope);
  frame["path"] = event.path;
  frame["resync"] = false;
  return util::to_compact(frame);
}

asio::awaitable<Response> get_events(const ApiState& state, Request& request) {
  Extracted<std::map<std::string, std::string>> query = query_text_map(request);
  if (!query) co_return std::move(query).refusal();
  if (std::optional<Response> refusal = websocket_upgrade_refusal(request)) co_return std::move(*refusal);
  auto token = query->find("token");
  if (token == query->end() || !token_matches(token->second, token_of(state))) co_return unauthorized();

  // std::function needs a copyable closure and EventReceiver is move-only, hence the shared_ptr.
  // Running upgrade moves the receiver out, so it can be run only once.
  auto receiver = std::make_shared<EventReceiver>(state.events->subscribe());
  Response response;
  response.upgrade = [receiver](WebSocket& socket) { return events_socket(socket, std::move(*receiver)); };
  co_return response;
}

asio::awaitable<void> events_socket(WebSocket& socket, EventReceiver receiver) {
  const bool greeted = co_await socket.send_text(std::string(kHelloFrame));
  if (!greeted) co_return;
  // The first loop to return cancels the other; both have finished before this resumes, so their
  // references stay valid.
  auto ended = co_await (until_client_ends(socket) || forward_events(socket, receiver));
  (void)ended;  // whichever side ended, the socket is done
}

}  // namespace api

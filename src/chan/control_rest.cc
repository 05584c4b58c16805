/*
 * Answers HTTP routes by asking the channel loop and turning its answer into JSON or an SVG image.
 * spawn_channel_rest starts a detached thread, where serve builds the router and runs one
 * io_context. A route that needs the loop goes through ask, which queues a command and suspends
 * until the reply arrives or is dropped. Each route decides what a missing answer becomes, from an
 * empty array to a 503. The route closures hold the queue and the token by shared pointer, which
 * keeps both alive for the handlers.
 */
#include "chan/control_rest.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "api/extract.h"
#include "api/json_body.h"
#include "api/listener.h"
#include "api/reply.h"
#include "api/token.h"
#include "chan/qr_svg.h"
#include "chan/reply.h"
#include "util/json.h"
#include "util/log.h"
#include "util/number.h"
#include "util/os_error.h"
#include "util/text.h"

namespace chan {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kQrPath = "/api/channel/qr.svg";
// Only the CORS preflight reads this list. control_router spells out the last four paths again, so
// a new or renamed route must be changed in both places.
constexpr std::array<std::string_view, 5> kPaths = {kQrPath, "/api/channel/devices", "/api/channel/pairing-key",
                                                    "/api/channel/unpair", "/api/channel/hub-state"};

using Queue = std::shared_ptr<CmdQueue>;
using Token = std::shared_ptr<const api::SharedToken>;

// Sends the command that `make` builds around a reply, and waits for the loop's answer; none when
// the loop dropped the command or is gone.
template <class T, class MakeCmd>
asio::awaitable<std::optional<T>> ask(CmdQueue& queue, MakeCmd make) {
  // The sending half travels inside the command and the receiving half stays here. The result of
  // send can be ignored: a command refused by a closed queue is destroyed together with its
  // sender, and receive then gives none.
  std::pair<ReplySender<T>, ReplyReceiver<T>> reply = make_reply<T>(co_await asio::this_coro::executor);
  (void)co_await queue.send(make(std::move(reply.first)));
  co_return co_await reply.second.receive();
}

util::Json failure(std::string_view text) { return {{"error", text}, {"ok", false}}; }

// A route that runs only for requests carrying the current token.
api::Handler with_token(Token token, api::Handler route) {
  // The inner lambda is a coroutine whose captures live in the handler object, not in the
  // coroutine frame, so the handler must outlive each request it has started.
  return [token = std::move(token), route = std::move(route)](api::Request& request) -> asio::awaitable<api::Response> {
    if (!api::check_auth(request.headers, token->get())) co_return api::unauthorized();
    co_return co_await route(request);
  };
}

// Takes a plain reference across its awaits; the route closure's shared pointer is what keeps the
// queue alive meanwhile.
asio::awaitable<api::Response> get_devices(CmdQueue& queue) {
  std::optional<std::string> text =
      co_await ask<std::string>(queue, [](auto reply) { return Cmd{Cmd::Devices{std::move(reply)}}; });
  // The loop sends JSON as text, so it is parsed again to be embedded as a value. No answer and
  // unreadable text both end as an empty array.
  std::optional<util::Json> devices = util::parse_json(text.value_or("[]"));
  co_return api::json_reply(devices ? *devices : util::Json::array());
}

asio::awaitable<api::Response> get_hub_state(CmdQueue& queue) {
  std::optional<std::string> word =
      co_await ask<std::string>(queue, [](auto reply) { return Cmd{Cmd::HubState{std::move(reply)}}; });
  const std::string state = word.value_or("down");
  co_return api::json_reply(util::Json{{"connected", state == "connected"}, {"state", state}});
}

// Two layers of failure: an empty optional means the loop never answered, while an error inside
// the Result is the loop's own refusal. Test the optional first, since looking into an empty one
// is undefined.
asio::awaitable<std::optional<util::Result<std::string>>> ask_pairing_key(CmdQueue& queue) {
  co_return co_await ask<util::Result<std::string>>(queue,
                                                    [](auto reply) { return Cmd{Cmd::PairingKey{std::move(reply)}}; });
}

asio::awaitable<api::Response> post_pairing_key(CmdQueue& queue) {
  std::optional<util::Result<std::string>> key = co_await ask_pairing_key(queue);
  if (!key) co_return api::json_reply(failure("no reply"), 503);
  if (!*key) co_return api::json_reply(failure(key->error()), 503);
  co_return api::json_reply(util::Json{{"key", **key}});
}

asio::awaitable<api::Response> post_unpair(CmdQueue& queue, api::Request& request) {
  api::Extracted<util::Json> body = api::json_value_body(request);
  if (!body) co_return std::move(body).refusal();
  // A body that is valid JSON but has no string "dev_id", such as {"dev_id": 7} or [], leaves this
  // empty. The command is still sent, and the loop's outcome decides the reply.
  std::string dev_id;
  if (body->is_object()) {
    auto it = body->find("dev_id");
    if (it != body->end() && it->is_string()) dev_id = it->get<std::string>();
  }
  std::optional<util::Status> outcome = co_await ask<util::Status>(queue, [&dev_id](auto reply) {
    return Cmd{Cmd::Unpair{dev_id, std::move(reply)}};
  });
  if (!outcome) co_return api::json_reply(failure("no reply"), 400);
  if (!*outcome) co_return api::json_reply(failure(outcome->error()), 400);
  co_return api::json_reply(util::Json{{"ok", true}});
}

// The QR code of the query's key, or else (with the token) of a new pairing key; an empty text
// when the loop gives none. Without a token to check against, even a given key is refused.
asio::awaitable<api::Response> get_qr_svg(CmdQueue& queue, const Token& token, api::Request& request) {
  // Indexing the map gives an empty text for an absent key, so "?key=" and no key at all take the
  // same path below.
  std::string text = api::query_map(request)["key"];
  if (text.empty() || token->get().empty()) {
    if (!api::check_auth(request.headers, token->get())) co_return api::unauthorized();
    std::optional<util::Result<std::string>> key = co_await ask_pairing_key(queue);
    if (key && *key) text = **key;
  }
  std::optional<QrMatrix> matrix = qr_matrix(text);
  // The status stays 200 here, so a caller has to tell this from an image by the body or by the
  // missing SVG content type.
  if (!matrix) co_return api::Response{.status = 200, .body = "qr error"};
  api::Response response{.status = 200, .body = qr_svg(*matrix)};
  response.headers.add("content-type", "image/svg+xml");
  co_return response;
}

void serve(Queue queue, Token token, uint16_t port) {
  // Never destroyed: replies still on their way from the loop are posted to it.
  auto* io = new asio::io_context(1);
  auto router = std::make_shared<const api::Router>(control_router(std::move(queue), std::move(token)));

  const std::string address = "127.0.0.1:" + std::to_string(port);
  util::log_out("[chan] control REST on http://" + address + "/api/channel/*");
  auto bound = api::bind_listener(io->get_executor(), address);
  if (auto* failure = std::get_if<api::BindFailure>(&bound)) {
    util::log_err("chan rest bind: " + failure->error);
    return;
  }
  // A reference into the local `bound`, which stays valid because serve does not return from
  // io->run() until the accept loop has ended and stopped the context.
  auto& acceptor = std::get<asio::ip::tcp::acceptor>(bound);
  // Static, so that the flag outlives anything that keeps a reference to it. It stays false: this
  // server has no orderly stop.
  static const std::atomic<bool> kNeverStopping = false;
  // Its connections count with the API's against the process's descriptors.
  const api::Serving serving{.router = router, .place = [io] { return io->get_executor(); }};
  // Reached when the accept loop ends, with or without an exception. Stopping the context makes
  // run() return even if connections still have work pending, and the thread then finishes.
  asio::co_spawn(*io, api::accept_connections(acceptor, serving, kNeverStopping), [io](std::exception_ptr error) {
    util::log_err("[chan] control REST stopped: " +
                  (error ? util::exception_text(error) : std::string("accept loop ended")));
    io->stop();
  });
  io->run();
}

}  // namespace

api::CorsPolicy cors_mw() {
  return {.preflight =
              [](const api::Request& request) {
                // Compares the path alone, so a preflight for a known path succeeds whatever
                // method it asks about; the route table settles the method when the real request
                // comes.
                if (std::find(kPaths.begin(), kPaths.end(), request.path()) == kPaths.end())
                  return api::empty_reply(404);
                api::Response response = api::empty_reply(200);
                response.headers.add("Access-Control-Allow-Origin", "*");
                response.headers.add("Access-Control-Allow-Methods", "GET,POST,OPTIONS");
                response.headers.add("Access-Control-Allow-Headers", "content-type,authorization");
                return response;
              },
          .decorate = [](const api::Request&,
                         api::Response& response) { response.headers.add("Access-Control-Allow-Origin", "*"); }};
}

api::Router control_router(Queue queue, Token token) {
  const api::BodyOptions no_body{.mode = api::BodyOptions::Mode::None};
  api::RouteTable table;
  // Not wrapped in with_token, unlike the other routes, because get_qr_svg must see the query
  // before it knows whether the token is needed.
  table.add(
      "GET", kQrPath, [queue, token](api::Request& request) { return get_qr_svg(*queue, token, request); }, no_body);
  table.add("GET", "/api/channel/devices", with_token(token, [queue](api::Request&) { return get_devices(*queue); }),
            no_body);
  table.add("POST", "/api/channel/pairing-key",
            with_token(token, [queue](api::Request&) { return post_pairing_key(*queue); }), no_body);
  table.add("POST", "/api/channel/unpair",
            with_token(token, [queue](api::Request& request) { return post_unpair(*queue, request); }),
            {.mode = api::BodyOptions::Mode::Buffered, .limit = kControlBodyLimit});
  table.add("GET", "/api/channel/hub-state",
            with_token(token, [queue](api::Request&) { return get_hub_state(*queue); }), no_body);
  table.set_fallback([](api::Request&) -> asio::awaitable<api::Response> { co_return api::empty_reply(404); });
  // The listener is on 127.0.0.1 only; the loopback filter says the same once more.
  return api::Router(std::move(table), std::make_shared<api::SharedScope>(store::BindScope::Loopback), cors_mw());
}

void spawn_channel_rest(Queue queue, Token token, uint16_t port) {
  try {
    // Nothing joins this thread, so it must own what it uses: the shared pointers are moved into
    // it. If the thread cannot be started, the failure is logged and the caller carries on without
    // the control REST.
    std::thread(serve, std::move(queue), std::move(token), port).detach();
  } catch (const std::system_error& e) {
    util::log_err("chan rest rt: " + std::string(e.what()));
  }
}

}  // namespace chan

// The phone session protocol: draining a phone's peer events, the greeting with the event
// replay, and the main channel's messages ("hello", "ping", "rpc").
#include "dc/src/chan/chan.h"
#include "dc/src/chan/wire.h"
#include "util/log.h"

namespace dc::chan {
namespace {

// Kept in wire form, so a ping is answered without building a JSON value.
constexpr std::string_view kPong = R"({"t":"pong"})";

// Built outside the coroutines: GCC 12 miscompiles braced JSON initializers inside them.
util::Json hub_frame(const std::string& type, const std::string& to, const char* key, const std::string& value) {
  return {{"type", type}, {"to", to}, {key, value}};
}
util::Json channel_data(int32_t channel) { return {{"id", channel}}; }
std::string hello_ack(const std::string& desk, const std::string& device_name) {
  return wire_bytes({{"t", "hello-ack"}, {"desk", desk}, {"device_name", device_name}});
}
util::Json rpc_error(const util::Json& id, const std::string& error) {
  return {{"t", "rpc-res"}, {"id", id}, {"ok", false}, {"error", error}};
}

}  // namespace

// Empties the phone's queue into a local batch before handling anything. Handlers suspend and may
// remove the phone, so its event queue is not touched again after the first loop, and events
// posted meanwhile stay queued for a later call.
boost::asio::awaitable<void> Chan::pump_phone(const std::string& dev_id) {
  auto found = phones.find(dev_id);
  if (found == phones.end() || !found->second.events) co_return;
  std::vector<Event> batch;
  while (std::optional<Event> event = found->second.events->try_receive()) batch.push_back(std::move(*event));

  for (Event& event : batch) {
    auto it = phones.find(dev_id);  // an earlier event of the batch may have changed the registry
    Phone* phone = it == phones.end() ? nullptr : &it->second;

    if (auto* desc = std::get_if<event::LocalDescription>(&event)) {
      // Local descriptions and candidates reach the phone through the hub. With no hub connection
      // they are dropped, not kept for later.
      if (ws) co_await send_hub(hub_frame(desc->type, dev_id, "sdp", desc->sdp));
    } else if (auto* cand = std::get_if<event::LocalCandidate>(&event)) {
      if (ws) co_await send_hub(hub_frame("candidate", dev_id, "cand", cand->cand));
    } else if (auto* state = std::get_if<event::StateChange>(&event)) {
      util::log_err("[chan] " + util::log_safe(dev_id) + " pc state " + std::to_string(state->state));
      // Only these two states start a restart; the others are just logged.
      if (state->state == kDisconnected || state->state == kFailed) co_await mark_restarting(dev_id);
    } else if (auto* channel = std::get_if<event::DataChannel>(&event)) {
      std::string label = deps.peers->label(channel->channel);
      // The label "bulk" selects the bulk slot and any other label the main one, so a later
      // channel replaces the id stored in its slot.
      if (phone) (label == "bulk" ? phone->bulk_dc : phone->main_dc) = channel->channel;
    } else if (auto* open = std::get_if<event::Open>(&event)) {
      // Relies on an earlier DataChannel event having stored the main channel's id. A bulk channel
      // that opens neither greets the phone nor reports phone_ready.
      if (phone && phone->main_dc != open->channel) continue;
      if (phone) greet(*phone);
      co_await backend->on_event("phone_ready", dev_id, channel_data(open->channel));
    } else if (auto* closed = std::get_if<event::Closed>(&event)) {
      // Taken before main_dc is reset below, because the restart decision at the end still needs
      // it.
      const bool was_main = phone && phone->main_dc == closed->channel;
      if (phone) {
        if (was_main) {
          phone->ready = false;
          phone->main_dc.reset();
        }
        if (phone->bulk_dc == closed->channel) phone->bulk_dc.reset();
        // Uploads last as long as the main channel: losing only the bulk channel keeps them, while
        // losing the main one clears them even if bulk is still open.
        if (!phone->main_dc) phone->uploads.clear();
      }
      if (was_main) co_await mark_restarting(dev_id);
    } else if (auto* message = std::get_if<event::Message>(&event)) {
      // A message on the main channel proves that the connection works again, so the pending
      // restart is cancelled before pump_restarts can send another request or drop the session.
      if (phone && phone->main_dc == message->channel && (phone->restart.due || phone->restart.attempts != 0)) {
        phone->restart.reset();
        phone->restarting = false;
      }
      if (phone && phone->bulk_dc == message->channel) {
        on_bulk_data(dev_id,
                     std::string_view(reinterpret_cast<const char*>(message->bytes.data()), message->bytes.size()),
                     message->channel);
      } else {
        co_await on_phone_data(dev_id, std::string(message->bytes.begin(), message->bytes.end()), message->channel);
      }
    }
  }
}

// Ends any restart, then sends the current rev as "base" and the ring's events in their stored
// order. With rev 12 and a ring holding 10, 11 and 12, the phone gets base 12, then ev 10, 11 and
// 12. An empty ring gives the base alone.
void Chan::greet(Phone& phone) {
  phone.ready = true;
  phone.restarting = false;
  phone.restart.reset();
  std::vector<RingEvent> replay(event_ring.begin(), event_ring.end());
  if (!phone.peer || !phone.main_dc) return;
  const int32_t channel = *phone.main_dc;
  send_logged(*deps.peers, channel, wire_bytes({{"t", "base"}, {"rev", rev}}), phone.dev_id, "base");
  for (const RingEvent& entry : replay) {
    send_logged(*deps.peers, channel,
                wire_bytes({{"t", "ev"}, {"rev", entry.rev}, {"scope", entry.scope}, {"path", entry.path}}),
                phone.dev_id, "replay-ev");
  }
}

// Bytes that are not a JSON object, and unknown types, are ignored without a reply.
boost::asio::awaitable<void> Chan::on_phone_data(const std::string& dev_id, const std::string& bytes, int32_t channel) {
  std::optional<util::Json> message = util::parse_json(bytes);
  if (!message || !message->is_object()) co_return;
  std::string type;
  if (auto t = message->find("t"); t != message->end() && t->is_string()) type = t->get<std::string>();
  // A call may leave out "t": {"id":4,"method":"x"} is handled as an "rpc".
  if (type.empty() && message->contains("method")) type = "rpc";

  auto found = phones.find(dev_id);
  // Copied before "hello" overwrites the name, because the ack carries the earlier one: a phone
  // stored as "A" that says hello as "B" is told "A" and is stored as "B".
  const std::string previous_name = found != phones.end() ? found->second.name : std::string();

  if (type == "hello") {
    if (found == phones.end()) co_return;
    Phone& phone = found->second;
    if (auto name = message->find("name"); name != message->end() && name->is_string()) {
      phone.name = name->get<std::string>();
    }
    if (phone.peer && phone.main_dc) {
      send_logged(*deps.peers, *phone.main_dc, hello_ack(ident.name, previous_name), dev_id, "hello-ack");
    }
  } else if (type == "ping") {
    // Answered on the channel the ping came in on, whereas hello-ack goes to the main channel.
    if (found != phones.end() && found->second.peer) send_logged(*deps.peers, channel, kPong, dev_id, "pong");
  } else if (type == "rpc") {
    // Echoed back in whatever JSON type the phone used, or as null when absent.
    const util::Json id = message->value("id", util::Json());
    std::string method;
    if (auto m = message->find("method"); m != message->end() && m->is_string()) method = m->get<std::string>();
    util::Json params;
    if (auto p = message->find("params"); p != message->end()) params = std::move(*p);

    std::string reply;
    // A failure here is answered with the error, and the backend is not called.
    util::Result<util::Json> resolved = resolve_blob_params(std::move(params));
    if (!resolved) {
      reply = wire_bytes(rpc_error(id, resolved.error()));
    } else {
      util::Result<RpcAnswer> answer = co_await backend->rpc(dev_id, method, *resolved);
      // rev is read after the backend has answered, so the reply includes any change of rev during
      // the call.
      reply = answer ? rpc_result_bytes(id, *answer, rev) : wire_bytes(rpc_error(id, answer.error()));
    }
    auto phone = phones.find(dev_id);  // the backend call may have taken a while; look again
    if (phone != phones.end() && phone->second.peer) send_rpc_res(*deps.peers, channel, dev_id, method, id, reply);
  }
}

}  // namespace dc::chan

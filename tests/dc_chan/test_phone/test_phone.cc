/*
 * Plays the phone's half of the handshake. start() opens the signalling socket and hands over to
 * reoffer(), which builds a new peer connection with both channels and creates its offer. The
 * offer leaves only when pump() takes the local description from the peer's event queue and sends
 * it to the hub, so a caller must keep pumping after either call. pump() reads hub frames first
 * and peer events second. The channel numbers and open flags belong to the current peer, and each
 * reoffer() replaces them.
 */
#include "test_phone/test_phone.h"

#include <boost/asio/post.hpp>

#include "dc_chan/fakes.h"

namespace dc::chan::testing {

TestPhone::TestPhone(boost::asio::io_context& io, std::string hub_url, std::string dev_id, std::string bind_address)
    : io_(io), hub_url_(std::move(hub_url)), dev_id_(std::move(dev_id)), bind_address_(std::move(bind_address)) {}

TestPhone::~TestPhone() {
  if (peer_) peer_->close();
}

util::Status TestPhone::start() {
  util::Result<std::unique_ptr<Ws>> ws =
      run_on(io_, connect_ws(ws_base(hub_url_) + "/api/v2/signaling/ws?role=phone&dev_id=" + dev_id_, {}));
  if (!ws) return util::Error{ws.error()};
  signalling_ = std::move(*ws);
  return reoffer();
}

util::Status TestPhone::reoffer() {
  // Also covers a first call, when there is no peer yet.
  if (peer_) peer_->close();
  // pump() reads only the current peer's queue, so Closed events left on the old one would never
  // clear these flags.
  main_open_ = bulk_open_ = false;
  util::Result<std::unique_ptr<dc::testing::TestPeer>> peer =
      dc::testing::TestPeer::create({.bind_address = bind_address_});
  if (!peer) return util::Error{peer.error()};
  peer_ = std::move(*peer);
  // A phone reacts when its events come: whoever runs the executor wakes to pump it.
  peer_->events().set_wakeup([&io = io_] { boost::asio::post(io, [] {}); });
  // The channels come before create_offer(), so that the offer has data channels to negotiate.
  main_ = peer_->open_channel("main");
  bulk_ = peer_->open_channel("bulk");
  return peer_->create_offer();
}

void TestPhone::pump() {
  while (signalling_ && !signalling_->closed) {
    // A zero wait takes only what has already arrived; the first empty read ends the loop.
    std::optional<util::Json> frame = run_on(io_, signalling_->recv(std::chrono::milliseconds(0)));
    if (!frame) break;
    hub_frames.push_back(*frame);
    const std::string type = frame->value("type", "");
    if (type == "answer") {
      (void)peer_->set_remote_description(frame->value("sdp", ""), "answer");
    } else if (type == "candidate") {
      (void)peer_->add_remote_candidate(frame->value("cand", ""));
    } else if (type == "ice_restart") {
      // Counted before the new offer is made, so the count tells that the request arrived, not
      // that the channels are open again.
      ++restarts_answered;
      (void)reoffer();
    }
  }
  // An ice_restart handled above has already replaced peer_, so this drains the new peer's queue.
  while (peer_) {
    std::optional<Event> event = peer_->events().try_receive();
    if (!event) break;
    if (auto* description = std::get_if<event::LocalDescription>(&*event)) {
      offer_sent_at = std::chrono::steady_clock::now();
      (void)run_on(io_, signalling_->send({{"type", description->type}, {"sdp", description->sdp}}));
    } else if (auto* candidate = std::get_if<event::LocalCandidate>(&*event)) {
      (void)run_on(io_, signalling_->send({{"type", "candidate"}, {"cand", candidate->cand}}));
    } else if (auto* open = std::get_if<event::Open>(&*event)) {
      if (open->channel == main_) main_open_ = true;
      if (open->channel == bulk_) bulk_open_ = true;
    } else if (auto* closed = std::get_if<event::Closed>(&*event)) {
      if (closed->channel == main_) main_open_ = false;
      if (closed->channel == bulk_) bulk_open_ = false;
    } else if (auto* message = std::get_if<event::Message>(&*event)) {
      std::optional<util::Json> parsed = util::parse_json(
          std::string_view(reinterpret_cast<const char*>(message->bytes.data()), message->bytes.size()));
      // Bytes that are not JSON are skipped and reach neither queue.
      if (!parsed) continue;
      (message->channel == main_ ? main_messages : bulk_messages).push_back(std::move(*parsed));
    }
  }
}

namespace {

int32_t send_json(int32_t channel, const util::Json& message) {
  std::string bytes = util::to_compact(message);
  return send_message(channel, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

int32_t TestPhone::send_main(const util::Json& message) { return send_json(main_, message); }
int32_t TestPhone::send_bulk(const util::Json& message) { return send_json(bulk_, message); }
int32_t TestPhone::send_main_text(const std::string& text) { return peer_->send_text(main_, text); }

void TestPhone::close_connection() {
  if (peer_) peer_->close();
}

}  // namespace dc::chan::testing

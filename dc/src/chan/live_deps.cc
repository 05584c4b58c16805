// The real peer connection layer behind the controller's seam; the only file that calls into
// dc/src/lib.
#include "dc/src/chan/seams.h"

namespace dc::chan {
namespace {

// Owns the peer and forwards to it, so destroying this object destroys the peer. The controller
// sees only the PeerConn interface.
class DcPeerConn : public PeerConn {
 public:
  explicit DcPeerConn(std::unique_ptr<Peer> peer) : peer_(std::move(peer)) {}
  util::Status set_remote_description(const std::string& sdp, const std::string& type) override {
    return peer_->set_remote_description(sdp, type);
  }
  util::Status add_remote_candidate(const std::string& cand) override { return peer_->add_remote_candidate(cand); }
  void close() override { peer_->close(); }

 private:
  std::unique_ptr<Peer> peer_;
};

class DcPeerEvents : public PeerEvents {
 public:
  explicit DcPeerEvents(EventReceiver receiver) : receiver_(std::move(receiver)) {}
  std::optional<Event> try_receive() override { return receiver_.try_receive(); }
  void set_wakeup(std::function<void()> wakeup) override { receiver_.set_wakeup(std::move(wakeup)); }

 private:
  EventReceiver receiver_;
};

class DcPeerLayer : public PeerLayer {
 public:
  util::Result<Created> create(const Config& config) override {
    util::Result<std::unique_ptr<Peer>> peer = Peer::create(config);
    if (!peer) return util::Error{peer.error()};
    // The events must be taken while the result still holds the peer. The next line moves the peer
    // into DcPeerConn, after which this pointer is null.
    auto events = std::make_unique<DcPeerEvents>((*peer)->events());
    return Created{std::make_unique<DcPeerConn>(std::move(*peer)), std::move(events)};
  }
  // Sending and label lookup go by channel number alone, so neither needs the connection object,
  // and the layer keeps no state of its own.
  int32_t send(int32_t channel, std::span<const uint8_t> bytes) override { return send_message(channel, bytes); }
  std::string label(int32_t channel) override { return Peer::dc_label(channel); }
};

}  // namespace

// Each call builds a new peer layer. The clock is the steady one, so setting the system time
// neither brings restart times forward nor ages the TURN cache.
ChanDeps live_chan_deps() {
  return {.hub = rest_hub_api(), .connect_ws = connect_ws, .peers = std::make_shared<DcPeerLayer>(), .now = [] {
            return std::chrono::steady_clock::now();
          }};
}

}  // namespace dc::chan

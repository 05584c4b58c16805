// dc::Peer: one WebRTC peer connection to a phone, answering side only, carrying data channels.
//
// The phone offers and opens the channels; the desktop sets the remote description and the
// remote candidates, and everything the connection reports afterwards (its answer, its local
// candidates, state changes, channels, messages) arrives as dc::Event values on the peer's queue.
// The stack behind it runs on one process-wide thread of its own; its callbacks only post events,
// and the channel thread drains them with non-blocking receives.
//
// Channel ids are unique within the process, so the free functions below need no Peer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"

namespace dc {

// What a connection is created with. Zero or false in the six numeric options selects the
// stack's defaults (automatic ports and MTU, 262,144-byte maximum message size). This stack
// speaks ICE over UDP only, one socket set per connection, with a fixed MTU: enable_ice_tcp,
// enable_ice_udp_mux and mtu are accepted and have no effect. Unusable ICE server URLs are left
// out with a log line; STUN and TURN host names are resolved when the connection is created.
struct Config {
  std::vector<std::string> ice_servers;  // "stun:host:port", "turn:user:pass@host:port?transport=udp", ...
  // The local address ICE binds to. None or blank: any address, as the ICE layer chooses; a
  // wildcard ("0.0.0.0", "::"): every address of this host's interfaces that a peer could reach,
  // loopback and link-local left out (ice.h).
  std::optional<std::string> bind_address;
  bool enable_ice_tcp = false;
  bool enable_ice_udp_mux = false;
  uint16_t port_range_begin = 0;
  uint16_t port_range_end = 0;
  int32_t mtu = 0;
  int32_t max_message_size = 0;
};

// The negative codes of this layer, given in error texts and returned by the channel functions.
enum ErrorCode : int32_t {
  kErrInvalid = -1,   // unreadable description or candidate, unknown channel
  kErrFailure = -2,   // the stack could not set up a transport
  kErrState = -3,     // not possible now: closed connection or channel, answer without offer, ...
  kErrTooLarge = -4,  // a message larger than the remote's maximum message size
};

// Connection states as reported in Event::StateChange: connecting once the offer is taken,
// connected when the association is up, disconnected when the peer closed or aborted it, failed
// when ICE (consent included: a silent peer fails after about 10 s) or DTLS failed, closed after
// close().
enum State : int32_t { kNew = 0, kConnecting = 1, kConnected = 2, kDisconnected = 3, kFailed = 4, kClosed = 5 };

namespace event {
struct LocalDescription {
  std::string sdp;
  std::string type;  // "answer" for the desktop
};
struct LocalCandidate {
  std::string cand;  // the candidate line without "a="
  std::string mid;   // empty when unknown
};
struct StateChange {
  int32_t state;
};
struct DataChannel {
  int32_t channel;  // a channel the phone opened
};
struct Open {
  int32_t channel;
};
struct Closed {
  int32_t channel;
};
struct Message {
  int32_t channel;
  std::vector<uint8_t> bytes;  // empty for text messages and for empty binary messages
};
}  // namespace event

// One report of the connection; the alternatives keep this order.
using Event = std::variant<event::LocalDescription, event::LocalCandidate, event::StateChange, event::DataChannel,
                           event::Open, event::Closed, event::Message>;

// The receiving end of a peer's unbounded event queue. Posting never blocks; once the receiver is
// gone, later posts are dropped silently.
class EventReceiver {
 public:
  class Queue;  // shared with the posting side
  explicit EventReceiver(std::shared_ptr<Queue> queue);
  ~EventReceiver();
  EventReceiver(EventReceiver&&) noexcept;
  EventReceiver& operator=(EventReceiver&&) noexcept;

  // The oldest event, or none when the queue is empty. Never blocks.
  std::optional<Event> try_receive();

  // Called after each post, on the posting thread (the stack's own); it must not block, and
  // typically wakes the loop that drains this receiver.
  void set_wakeup(std::function<void()> wakeup);

 private:
  std::shared_ptr<Queue> queue_;
};

class Peer {
 public:
  // Creates the connection. Errors: "rtcCreatePeerConnection failed ({code})".
  static util::Result<std::unique_ptr<Peer>> create(const Config& config);
  ~Peer();  // closes the connection if close() was not called
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The receiving end of the event queue; may be taken once. A second call stops the program
  // with "events already taken".
  EventReceiver events();

  // The phone's offer (type "offer") or a re-offer for an ICE restart. Errors: "bad sdp" (a NUL
  // byte), "rtcSetRemoteDescription failed ({code})".
  util::Status set_remote_description(const std::string& sdp, const std::string& type);
  // One remote candidate line ("candidate:..." with or without "a="), no mid. An empty line or
  // "end-of-candidates" ends the remote candidates. Errors: "bad cand", "rtcAddRemoteCandidate failed ({code})".
  util::Status add_remote_candidate(const std::string& cand);

  // Closes the connection once; later calls do nothing.
  void close();

  // The label of a channel, at most 63 bytes; empty when the channel is unknown or its label
  // has 64 bytes or more.
  static std::string dc_label(int32_t channel);

 private:
  Peer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends one binary message on a channel; the stack queues it and returns at once. Returns 0 or
// more on success, a negative code otherwise (unknown or closed channel, a message larger than
// the remote's maximum message size).
int32_t send_message(int32_t channel, std::span<const uint8_t> bytes);

// Closes a channel: our side of its stream is reset, the peer resets its side, and both ends
// report Event::Closed. 0, or kErrInvalid for an unknown channel.
int32_t close_channel(int32_t channel);

// Bytes accepted by send_message on a channel and not yet handed to SCTP; kErrInvalid for an
// unknown channel.
int64_t buffered_amount(int32_t channel);

// The log level named by KNB_ICE_LOG ("none" 0, "fatal" 1, "error" 2, "warn"/"warning" 3, "info" 4,
// "debug" 5, "verbose" 6; compared exactly), or `fallback`.
int32_t log_level_from_env(int32_t fallback);

}  // namespace dc

// dc::testing::TestPeer: a phone made of the same parts as dc::Peer, for tests and benchmarks.
//
// It can offer (like a phone's browser: it opens the channels and sends the first description)
// or answer, and it offers what a test needs beyond dc::Peer: opening channels, starting an ICE
// restart, datagram loss, relay-only ICE, and vanishing without a word. Its events arrive on a
// queue of the same kind as dc::Peer's, and its channels take the same dc::send_message.
//
// relay() moves descriptions and candidates between two event streams, and EventWaiter waits for
// events with a time limit, so a test can drive a pair from its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/peer.h"
#include "util/result.h"

namespace dc::testing {

struct TestPeerOptions {
  bool offerer = true;
  std::vector<std::string> ice_servers;
  std::string bind_address = "127.0.0.1";
  bool force_relay = false;
  double send_loss = 0;                // share of outgoing datagrams dropped, 0 to 1
  uint64_t max_message_size = 262144;  // advertised and enforced on incoming messages
  bool ignore_send_limit = false;      // sends over the remote's maximum, like a hostile peer
};

class TestPeer {
 public:
  static util::Result<std::unique_ptr<TestPeer>> create(const TestPeerOptions& options);
  ~TestPeer();  // close()

  EventReceiver& events() { return events_; }

  util::Status create_offer();
  util::Status set_remote_description(const std::string& sdp, const std::string& type);
  util::Status add_remote_candidate(const std::string& cand);
  util::Status restart_ice();
  // The new channel's id; it opens once the association is up.
  int32_t open_channel(const std::string& label);
  // Sends a text message (binary ones go through dc::send_message).
  int32_t send_text(int32_t channel, const std::string& text);
  void close();
  // Frees everything without telling the peer (no ABORT, no close_notify).
  void vanish();

 private:
  struct Impl;
  explicit TestPeer(std::unique_ptr<Impl> impl, EventReceiver events);
  std::unique_ptr<Impl> impl_;
  EventReceiver events_;
};

// A counter of posts that threads can wait on; several receivers may share one.
class Wakeup {
 public:
  void notify();
  uint64_t count();
  // Waits until the count differs from `seen` or `timeout` passes.
  void wait_past(uint64_t seen, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// Waits for the events of one receiver.
class EventWaiter {
 public:
  explicit EventWaiter(EventReceiver& receiver, std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>());
  ~EventWaiter();

  // The next event, or none after `timeout`.
  std::optional<Event> next(std::chrono::milliseconds timeout);
  std::optional<Event> poll() { return receiver_.try_receive(); }
  Wakeup& wakeup() { return *wakeup_; }

 private:
  EventReceiver& receiver_;
  std::shared_ptr<Wakeup> wakeup_;
};

// Where relay() sends the signalling of one side.
struct SignallingSink {
  std::function<util::Status(const std::string& sdp, const std::string& type)> description;
  std::function<util::Status(const std::string& cand)> candidate;
};

SignallingSink sink_of(TestPeer& peer);
SignallingSink sink_of(Peer& peer);

// Drives two sides (whose waiters share one Wakeup) until `done` says so or `timeout` passes: forwards each side's
// descriptions and candidates to the other and hands every other event to `seen` (side 0 or 1). True when `done`
// returned true in time.
bool relay(EventWaiter& a, const SignallingSink& to_a, EventWaiter& b, const SignallingSink& to_b,
           const std::function<void(int side, const Event& event)>& seen, const std::function<bool()>& done,
           std::chrono::milliseconds timeout);

}  // namespace dc::testing

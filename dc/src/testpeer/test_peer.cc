/*
 * Drives a connection from a test's own thread by running its operations on the shared dc loop and
 * turning integer codes into statuses. Events come back the other way, through a queue shared by
 * the connection and the receiver, and each post can bump a Wakeup counter that a waiting thread
 * watches. The waiting code reads that counter before it polls, so a post in between is not slept
 * through. relay() builds on this to pass signalling between two sides.
 */
#include "test_peer.h"

#include "lib/connection.h"
#include "lib/log.h"
#include "lib/loop.h"

namespace dc::testing {

// Once `closed` is set, `connection` has been moved away, so the flag must be tested before the
// pointer is used. It is a plain bool without a lock, so calls that use it belong on one thread.
struct TestPeer::Impl {
  std::shared_ptr<detail::Connection> connection;
  bool closed = false;

  // Runs `action` on the loop and hands back its code. The captures are references to the caller's
  // locals, which works because the call returns only once the result is there.
  template <class F>
  int32_t on_loop(F&& action) {
    if (closed) return kErrState;
    return detail::Loop::instance().call([&] { return action(*connection); });
  }
};

namespace {

// Zero and positive codes are success; a code of -2 from create_offer becomes "create offer failed
// (-2)".
util::Status status_of(int32_t code, const char* what) {
  if (code >= 0) return {};
  return util::Error{std::string(what) + " failed (" + std::to_string(code) + ")"};
}

}  // namespace

// ICE servers are parsed and resolved on the calling thread, before the loop is involved, and the
// first failure returns with no connection created.
util::Result<std::unique_ptr<TestPeer>> TestPeer::create(const TestPeerOptions& options) {
  log::init_level(log_level_from_env(log::kWarn));
  detail::ConnectionOptions connection_options;
  connection_options.offerer = options.offerer;
  for (const std::string& url : options.ice_servers) {
    auto server = ice::parse_server_url(url);
    if (!server) return util::Error{server.error()};
    auto resolved = ice::resolve(std::move(*server));
    if (!resolved) return util::Error{resolved.error()};
    connection_options.ice.servers.push_back(std::move(*resolved));
  }
  if (!options.bind_address.empty()) connection_options.ice.bind_address = options.bind_address;
  connection_options.ice.force_relay = options.force_relay;
  connection_options.send_loss = options.send_loss;
  connection_options.max_message_size = options.max_message_size;
  connection_options.ignore_send_limit = options.ignore_send_limit;

  // Held by both the connection, which posts to it, and the receiver, which reads from it.
  auto queue = std::make_shared<EventReceiver::Queue>();
  auto connection =
      detail::Loop::instance().call([&] { return detail::Connection::create(connection_options, queue); });
  if (!connection) return util::Error{connection.error()};
  auto impl = std::make_unique<Impl>();
  impl->connection = std::move(*connection);
  return std::unique_ptr<TestPeer>(new TestPeer(std::move(impl), EventReceiver(queue)));
}

TestPeer::TestPeer(std::unique_ptr<Impl> impl, EventReceiver events)
    : impl_(std::move(impl)), events_(std::move(events)) {}

TestPeer::~TestPeer() { close(); }

util::Status TestPeer::create_offer() {
  return status_of(impl_->on_loop([](detail::Connection& c) { return c.create_offer(); }), "create offer");
}

util::Status TestPeer::set_remote_description(const std::string& sdp, const std::string& type) {
  return status_of(impl_->on_loop([&](detail::Connection& c) { return c.set_remote_description(sdp, type); }),
                   "set remote description");
}

util::Status TestPeer::add_remote_candidate(const std::string& cand) {
  return status_of(impl_->on_loop([&](detail::Connection& c) { return c.add_remote_candidate(cand); }),
                   "add remote candidate");
}

util::Status TestPeer::restart_ice() {
  return status_of(impl_->on_loop([](detail::Connection& c) { return c.restart_ice(); }), "restart ice");
}

// The code is returned raw because on success it carries the channel id; after close() or vanish()
// it is kErrState.
int32_t TestPeer::open_channel(const std::string& label) {
  return impl_->on_loop([&](detail::Connection& c) { return c.open_channel(label); });
}

// Finds the connection through the channel id rather than through `impl_`, and calls it directly
// instead of using on_loop. The locked pointer keeps the connection alive during the call; an
// unknown channel or a connection already gone gives kErrInvalid.
int32_t TestPeer::send_text(int32_t channel, const std::string& text) {
  auto found = detail::find_channel(channel);
  auto connection = found ? found->connection.lock() : nullptr;
  if (!connection) return kErrInvalid;
  return connection->enqueue_send(found, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, true);
}

// Does nothing after an earlier close() or vanish(), so the destructor can call it
// unconditionally. The reset() inside the call drops this reference on the loop; left to the
// lambda's destruction, it could be dropped on the calling thread.
void TestPeer::close() {
  if (impl_->closed) return;
  impl_->closed = true;
  detail::Loop::instance().call([connection = std::move(impl_->connection)]() mutable {
    connection->close();
    connection.reset();
  });
}

// Sets the same flag as close(), so the destructor does not follow up with an orderly close.
void TestPeer::vanish() {
  if (impl_->closed) return;
  impl_->closed = true;
  detail::Loop::instance().call([connection = std::move(impl_->connection)]() mutable {
    connection->vanish();
    connection.reset();
  });
}

void Wakeup::notify() {
  {
    // The count changes under the mutex so that a waiter cannot miss it between testing the count
    // and going to sleep.
    std::lock_guard lock(mutex_);
    ++count_;
  }
  changed_.notify_all();
}

uint64_t Wakeup::count() {
  std::lock_guard lock(mutex_);
  return count_;
}

// Returns at once if the count has already moved past `seen`. It does not tell a change from a
// timeout, so callers must look again themselves.
void Wakeup::wait_past(uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return count_ != seen; });
}

// The callback holds its own reference to the Wakeup, not to this waiter. The receiver is held by
// reference and must outlive the waiter, whose destructor still uses it.
EventWaiter::EventWaiter(EventReceiver& receiver, std::shared_ptr<Wakeup> wakeup)
    : receiver_(receiver), wakeup_(std::move(wakeup)) {
  receiver_.set_wakeup([wakeup = wakeup_] { wakeup->notify(); });
}

EventWaiter::~EventWaiter() { receiver_.set_wakeup(nullptr); }

std::optional<Event> EventWaiter::next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Must come before try_receive: if a post raises the count from 4 to 5 after the queue was
    // found empty, wait_past(4) returns immediately.
    uint64_t seen = wakeup_->count();
    if (auto event = receiver_.try_receive()) return event;
    // The cast drops fractions, so less than a millisecond left counts as expired. With a zero
    // timeout the queue is still tried once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    wakeup_->wait_past(seen, left);
  }
}

// The sink refers to the peer without owning it, so the peer must outlive the sink.
SignallingSink sink_of(TestPeer& peer) {
  return {[&peer](const std::string& sdp, const std::string& type) { return peer.set_remote_description(sdp, type); },
          [&peer](const std::string& cand) { return peer.add_remote_candidate(cand); }};
}

SignallingSink sink_of(Peer& peer) {
  return {[&peer](const std::string& sdp, const std::string& type) { return peer.set_remote_description(sdp, type); },
          [&peer](const std::string& cand) { return peer.add_remote_candidate(cand); }};
}

bool relay(EventWaiter& a, const SignallingSink& to_a, EventWaiter& b, const SignallingSink& to_b,
           const std::function<void(int side, const Event& event)>& seen, const std::function<bool()>& done,
           std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each side's signalling goes to the other side.
  auto forward = [&](const Event& event, const SignallingSink& to) {
    // The status from the sink is discarded, so a refused description or candidate does not stop
    // the relay.
    if (auto* description = std::get_if<event::LocalDescription>(&event)) {
      (void)to.description(description->sdp, description->type);
      return true;
    }
    if (auto* candidate = std::get_if<event::LocalCandidate>(&event)) {
      (void)to.candidate(candidate->cand);
      return true;
    }
    return false;
  };
  while (!done()) {
    // One count covers both queues because the waiters share a Wakeup; with separate ones, posts
    // to `b` would not end the wait below.
    uint64_t count = a.wakeup().count();
    bool any = false;
    while (auto event = a.poll()) {
      any = true;
      if (!forward(*event, to_b)) seen(0, *event);
    }
    while (auto event = b.poll()) {
      any = true;
      if (!forward(*event, to_a)) seen(1, *event);
    }
    // Handling events may have made `done` true, so it is asked again before waiting. The deadline
    // is looked at only after a pass that found both queues empty.
    if (any) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The cap lets `done` depend on things that post no event: with 2000 ms left it is still asked
    // again after about 50 ms.
    a.wakeup().wait_past(count, std::min(left, std::chrono::milliseconds(50)));
  }
  return true;
}

}  // namespace dc::testing

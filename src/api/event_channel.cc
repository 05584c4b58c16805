#include "api/event_channel.h"

#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace api {

namespace asio = boost::asio;

// A receiver's wake-up: a one-slot channel that send() and close() ring without blocking. A ring
// carries nothing; the receiver looks at the event channel itself after each one, so a ring that
// finds nobody waiting is merely spent on an extra look later.
using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct EventChannel::State {
  explicit State(size_t capacity) : capacity(capacity) {}

  const size_t capacity;
  std::mutex mutex;
  std::deque<WatchEvent> held;  // the events numbered [sent - held.size(), sent)
  uint64_t sent = 0;            // how many events were ever sent
  bool closed = false;
  std::set<EventReceiver::Core*> receivers;

  uint64_t oldest_held() const { return sent - held.size(); }

  // Caller holds `mutex`.
  void ring_all();
};

struct EventReceiver::Core {
  Core(std::shared_ptr<EventChannel::State> state, uint64_t next) : state(std::move(state)), next(next) {}
  ~Core() {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->receivers.erase(this);
  }

  std::shared_ptr<EventChannel::State> state;
  uint64_t next;                     // number of the next event to hand out; guarded by state->mutex
  std::optional<Doorbell> doorbell;  // made by the first receive(); guarded by state->mutex
};

void EventChannel::State::ring_all() {
  for (EventReceiver::Core* core : receivers)
    if (core->doorbell) core->doorbell->try_send(boost::system::error_code());
}

EventChannel::EventChannel(size_t capacity) : state_(std::make_shared<State>(capacity == 0 ? 1 : capacity)) {}

void EventChannel::send(WatchEvent event) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->closed) return;
  state_->held.push_back(std::move(event));
  if (state_->held.size() > state_->capacity) state_->held.pop_front();
  ++state_->sent;
  state_->ring_all();
}

EventReceiver EventChannel::subscribe() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto core = std::make_shared<EventReceiver::Core>(state_, state_->sent);
  state_->receivers.insert(core.get());
  return EventReceiver(std::move(core));
}

void EventChannel::close() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->closed = true;
  state_->ring_all();
}

EventReceiver::EventReceiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
EventReceiver::EventReceiver(EventReceiver&&) noexcept = default;
EventReceiver& EventReceiver::operator=(EventReceiver&&) noexcept = default;
EventReceiver::~EventReceiver() = default;

std::optional<Received> EventReceiver::try_receive() {
  EventChannel::State& state = *core_->state;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (core_->next < state.oldest_held()) {
    const uint64_t missed = state.oldest_held() - core_->next;
    core_->next = state.oldest_held();
    return Received{Received::Kind::kLagged, {}, missed};
  }
  if (core_->next < state.sent) {
    const WatchEvent& event = state.held[core_->next - state.oldest_held()];
    ++core_->next;
    return Received{Received::Kind::kEvent, event, 0};
  }
  if (state.closed) return Received{Received::Kind::kClosed, {}, 0};
  return std::nullopt;
}

asio::awaitable<Received> EventReceiver::receive() {
  for (;;) {
    // A receive whose race is already lost takes nothing: the rival's completion and this
    // coroutine's resumption are serialised (one strand), so the cancellation is visible here
    // before anything would be taken.
    asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (std::optional<Received> item = try_receive()) co_return std::move(*item);

    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    Doorbell* doorbell = nullptr;
    {
      std::lock_guard<std::mutex> lock(core_->state->mutex);
      if (!core_->doorbell) core_->doorbell.emplace(executor, 1);
      doorbell = &*core_->doorbell;
    }
    // A send between try_receive() and this wait has rung already, so the wait ends at once.
    co_await doorbell->async_receive(asio::use_awaitable);
  }
}

}  // namespace api

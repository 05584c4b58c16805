// api::EventChannel: the broadcast channel of watch events from the file watcher to the events
// sockets. It holds the newest `capacity` events (64); each receiver gets every event sent after
// it subscribed, once and in order. A receiver that falls so far behind that events it has not
// read were dropped is told so once ("lagged", with how many it missed) and then goes on with the
// oldest event still held. After close(), receivers read what is still held for them and then
// learn that the channel is closed.
//
//   auto events = std::make_shared<api::EventChannel>();
//   api::EventReceiver receiver = events->subscribe();   // before the socket starts
//   events->send(event);                                  // any thread, never blocks
//   api::Received next = co_await receiver.receive();
//
// receive() may race another operation with awaitable_operators (`receive() || ws.async_read`):
// when the rival completes first, receive() takes nothing from the channel, and the event it was
// about to hand out comes with the next receive. This holds when both resume on one strand (or
// one thread), which serialises their completions: run the socket's coroutine on a strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "api/watch_event.h"

namespace api {

// One result of a receive.
struct Received {
  enum class Kind { kEvent, kLagged, kClosed };
  Kind kind = Kind::kClosed;
  WatchEvent event;     // kEvent: the event
  uint64_t missed = 0;  // kLagged: how many events this receiver lost

  bool operator==(const Received&) const = default;
};

class EventReceiver;

class EventChannel {
 public:
  static constexpr size_t kCapacity = 64;

  explicit EventChannel(size_t capacity = kCapacity);
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Offers `event` to every current receiver, dropping the oldest held event when full. Never
  // blocks on receivers. After close() it does nothing.
  void send(WatchEvent event);

  // A receiver of every event sent from now on. Safe from any thread.
  EventReceiver subscribe();

  // Ends the channel: receivers get what is held for them, then Kind::kClosed.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One subscriber's end. Move-only. One receive at a time; the receiver must outlive it.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();

  // The next item when one is ready (an event, a lag report, or closed), else none.
  std::optional<Received> try_receive();

  // Waits for the next item. Cancelling it (the other side of a race finished first) throws
  // boost::system::system_error with operation_aborted, as Asio's awaitables do, and consumes
  // nothing.
  boost::asio::awaitable<Received> receive();

  struct Core;

 private:
  friend class EventChannel;
  explicit EventReceiver(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace api

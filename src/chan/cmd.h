// chan::Cmd and chan::CmdQueue: the requests that reach the channel loop from outside, and the
// bounded queue they wait in. The loop alone touches the hub-and-phones controller; the control
// REST, the headless console and the buttons watcher put commands here and, where they need an
// answer, wait on the command's one-shot reply (reply.h).
//
//   thread:     queue->send_blocking(Cmd{Cmd::ButtonsChanged{}});   // waits while full
//   coroutine:  Cmd ask{Cmd::Devices{std::move(reply)}};
//               co_await queue->send(std::move(ask));
//
// A coroutine names its command before the co_await: GCC 12 destroys a braced temporary built
// inside a co_await expression twice, which here would settle a reply that is no longer there.
//   the loop:   while (std::optional<Cmd> cmd = queue->try_receive()) handle(*cmd);
#pragma once

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "chan/reply.h"
#include "util/result.h"

namespace chan {

struct Cmd {
  struct Line {  // one line of the headless console
    std::string text;
  };
  struct Devices {  // the known phones as a JSON array
    ReplySender<std::string> reply;
  };
  struct PairingKey {  // a new pairing key, or the error text
    ReplySender<util::Result<std::string>> reply;
  };
  struct Unpair {  // nothing, or the error text
    std::string dev_id;
    ReplySender<util::Status> reply;
  };
  struct HubState {  // "connected", "connecting", "down" or "idle"
    ReplySender<std::string> reply;
  };
  struct ButtonsChanged {};  // the buttons tree changed on disk

  std::variant<Line, Devices, PairingKey, Unpair, HubState, ButtonsChanged> what;
};

// Multi-producer, single-consumer, room for 16. Open until the loop closes it (when it ends);
// once closed, sends fail and the commands still waiting are dropped, which answers their
// replies with "none".
class CmdQueue {
 public:
  static constexpr size_t kCapacity = 16;

  CmdQueue() = default;
  CmdQueue(const CmdQueue&) = delete;
  CmdQueue& operator=(const CmdQueue&) = delete;

  // For plain threads: blocks while the queue is full. False once closed.
  bool send_blocking(Cmd cmd);
  // For coroutines: waits for room without blocking the thread. False once closed.
  boost::asio::awaitable<bool> send(Cmd cmd);

  // The oldest command, without waiting; none when empty or closed.
  std::optional<Cmd> try_receive();

  void close();

 private:
  enum class Offer { Taken, Full, Closed };
  Offer offer(Cmd& cmd);  // moves from `cmd` only when it is taken

  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Cmd> items_;
  bool closed_ = false;
};

}  // namespace chan

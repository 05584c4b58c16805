// The phone channel on 127.0.0.1 for end-to-end tests and benchmarks: a fake hub, the controller
// over `backend` with real peer connections, and one paired test phone, all on one io_context.
// run_until drives them as the channel loop does: a controller tick, then `loop_pause` before the
// next, with the phone pumped every `poll` meanwhile. The phone is also pumped while a tick waits
// (for a hub frame, say), and run_until may return while a tick is under way (the next call goes
// on with it): a phone sees its messages when they come, whatever the desk is doing.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "dc/src/chan/chan.h"
#include "dc_chan/fakes.h"
#include "fake_hub/fake_hub.h"
#include "test_phone/test_phone.h"

namespace dc::chan::testing {

struct ChannelStack {
  using Clock = std::chrono::steady_clock;

  FakeHub hub;
  boost::asio::io_context io;
  std::filesystem::path dir;
  std::unique_ptr<Chan> chan;
  std::unique_ptr<TestPhone> phone;
  Clock::duration loop_pause;
  Clock::duration poll;
  Clock::time_point next_tick = Clock::now();

  explicit ChannelStack(std::shared_ptr<Backend> backend, Clock::duration loop_pause = std::chrono::milliseconds(200),
                        Clock::duration poll = std::chrono::milliseconds(1))
      : loop_pause(loop_pause), poll(poll) {
    std::string pattern = (std::filesystem::temp_directory_path() / "knb-channel-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    chan = std::move(*Chan::create({.hub = hub.url(), .name = "desk", .uploads_dir = dir, .auto_approve = true},
                                   std::move(backend), live_chan_deps()));
    std::string key = *run_on(io, chan->new_pairing_key());
    hub.request_pairing(key, "test phone");
    run_until([&] { return !chan->phones.empty(); });
    phone = std::make_unique<TestPhone>(io, hub.url(), chan->phones.begin()->first);
    (void)phone->start();
  }
  ~ChannelStack() {
    while (tick_under_way) io.run_one();
    phone.reset();
    chan.reset();
    std::filesystem::remove_all(dir);
  }

  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (!tick_under_way && Clock::now() >= next_tick) start_tick();
      if (tick_under_way) {
        io.run_one_for(std::chrono::microseconds(100));
      } else if (poll > Clock::duration::zero()) {
        std::this_thread::sleep_for(poll);
      }
      if (phone) phone->pump();
      if (done()) return true;
    }
    return false;
  }

  // Sends one request from the phone and drives the channel until its "rpc-res" is back; none
  // when none came within `limit`.
  std::optional<util::Json> rpc(const std::string& method, const util::Json& params,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
    const int id = ++last_rpc_id;
    phone->main_messages.clear();
    phone->send_main({{"t", "rpc"}, {"id", id}, {"method", method}, {"params", params}});
    std::optional<util::Json> reply;
    run_until(
        [&] {
          // The reply is taken out, not copied: a listing's reply runs to hundreds of kilobytes.
          std::deque<util::Json>& messages = phone->main_messages;
          for (auto message = messages.begin(); message != messages.end(); ++message) {
            if (message->value("t", "") == "rpc-res" && message->value("id", util::Json()) == id) {
              reply = std::move(*message);
              messages.erase(message);
              return true;
            }
          }
          return false;
        },
        limit);
    return reply;
  }

  int last_rpc_id = 0;

 private:
  bool tick_under_way = false;

  void start_tick() {
    tick_under_way = true;
    io.restart();
    boost::asio::co_spawn(io, chan->tick(), [this](std::exception_ptr error) {
      tick_under_way = false;
      next_tick = Clock::now() + loop_pause;
      if (error) std::rethrow_exception(error);
    });
  }
};

}  // namespace dc::chan::testing

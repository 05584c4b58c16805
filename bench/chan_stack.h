// The phone channel on 127.0.0.1 for the benchmarks: a fake hub, the controller over `backend`
// with real peer connections, and one paired test phone, all on one io_context. run_until drives
// them as the channel loop does: a controller tick, then `loop_pause` before the next, with the
// phone pumped every `poll` meanwhile.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "dc/src/chan/chan.h"
#include "dc_chan/fakes.h"
#include "fake_hub/fake_hub.h"
#include "test_phone/test_phone.h"

namespace bench {

struct ChanStack {
  using Clock = std::chrono::steady_clock;

  dc::chan::testing::FakeHub hub;
  boost::asio::io_context io;
  std::filesystem::path dir;
  std::unique_ptr<dc::chan::Chan> chan;
  std::unique_ptr<dc::chan::testing::TestPhone> phone;
  Clock::duration loop_pause;
  Clock::duration poll;
  Clock::time_point next_tick = Clock::now();

  explicit ChanStack(std::shared_ptr<dc::chan::Backend> backend,
                     Clock::duration loop_pause = std::chrono::milliseconds(200),
                     Clock::duration poll = std::chrono::milliseconds(1))
      : loop_pause(loop_pause), poll(poll) {
    std::string pattern = (std::filesystem::temp_directory_path() / "knb-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    chan =
        std::move(*dc::chan::Chan::create({.hub = hub.url(), .name = "bench", .uploads_dir = dir, .auto_approve = true},
                                          std::move(backend), dc::chan::live_chan_deps()));
    std::string key = *dc::chan::testing::run_on(io, chan->new_pairing_key());
    hub.request_pairing(key, "bench phone");
    run_until([&] { return !chan->phones.empty(); });
    phone = std::make_unique<dc::chan::testing::TestPhone>(io, hub.url(), chan->phones.begin()->first);
    (void)phone->start();
  }
  ~ChanStack() {
    phone.reset();
    chan.reset();
    std::filesystem::remove_all(dir);
  }

  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (Clock::now() >= next_tick) {
        dc::chan::testing::run_on(io, chan->tick());
        next_tick = Clock::now() + loop_pause;
      }
      if (phone) phone->pump();
      if (done()) return true;
      if (poll > Clock::duration::zero()) std::this_thread::sleep_for(poll);
    }
    return false;
  }
};

}  // namespace bench

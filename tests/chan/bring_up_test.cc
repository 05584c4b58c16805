// Bringing the default mode's controller up while the hub cannot be reached: the attempts follow
// the hub link's back-off, and the commands are answered meanwhile.
#include "chan/bring_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "dc_chan/fakes.h"
#include "support/running_program.h"

namespace chan {
namespace {

namespace asio = boost::asio;
using dc::chan::testing::run_on;
using ::testing::HasSubstr;

// The answer to one command, asked from the test's thread.
template <class T, class Make>
std::optional<T> ask(CmdQueue& queue, Make make) {
  // Each question gets a context of its own, run here until the answer arrives. `make` wraps the
  // reply's sending end in the command to queue. An empty result means the command was dropped
  // unanswered, which is different from an answer that holds an error.
  asio::io_context requester;
  auto [reply, answer] = make_reply<T>(requester.get_executor());
  EXPECT_TRUE(queue.send_blocking(make(std::move(reply))));
  return run_on(requester, answer.receive());
}

// Two gates freeze the build at known moments. Attempt 1 waits at the first gate, so the hub has
// given no answer yet; attempt 2 fails at once; attempt 3 waits at the second gate, so the last
// error stays "no hub 2" while the commands are checked.
TEST(BringUpTest, FailedBuildsAreRetriedWithTheBackOffWhileCommandsAreAnswered) {
  // Declared before `built`, so the controller is destroyed before the fakes it was created with.
  dc::chan::testing::Rig rig;  // the fakes of the controller that is built in the end
  CmdQueue queue;
  std::atomic<int> attempts = 0;
  std::promise<void> first_may_end, third_may_end;
  std::shared_future<void> first_gate = first_may_end.get_future().share();
  std::shared_future<void> third_gate = third_may_end.get_future().share();
  BuildController build = [&]() -> util::Result<std::unique_ptr<dc::chan::Chan>> {
    const int attempt = ++attempts;
    // This blocks its thread, yet the first questions below must be answered meanwhile, so the
    // build cannot run on the thread that serves the commands.
    if (attempt == 1) first_gate.wait();
    if (attempt < 3) return util::Error{"no hub " + std::to_string(attempt)};
    third_gate.wait();
    return dc::chan::Chan::create(rig.opts(), rig.backend, rig.deps());
  };

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  std::unique_ptr<dc::chan::Chan> built;
  std::thread channel([&] {
    asio::io_context io;
    built = run_on(io, bring_up_controller(build, queue, std::chrono::milliseconds(1)));
  });
  auto state = [&] { return ask<std::string>(queue, [](auto r) { return Cmd{Cmd::HubState{std::move(r)}}; }); };
  auto pairing_key = [&] {
    return ask<util::Result<std::string>>(queue, [](auto r) { return Cmd{Cmd::PairingKey{std::move(r)}}; });
  };

  // Before a first answer from the hub.
  EXPECT_EQ(state(), "connecting");
  std::optional<util::Result<std::string>> key = pairing_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->error(), "Pairing isn't available on this network \u2014 the hub has not answered yet");
  first_may_end.set_value();

  // After two failures, while the third attempt runs.
  ASSERT_TRUE(test_support::eventually([&] { return attempts == 3; }));
  // The counter rises on entry to the build, so a count of 3 means the second failure has already
  // been dealt with.
  EXPECT_EQ(state(), "down");
  key = pairing_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->error(), "Pairing isn't available on this network \u2014 no hub 2");
  // Listing devices gives an empty list instead of the error that pairing and unpairing return.
  EXPECT_EQ(ask<std::string>(queue, [](auto r) { return Cmd{Cmd::Devices{std::move(r)}}; }), "[]");
  std::optional<util::Status> unpaired = ask<util::Status>(queue, [](auto r) {
    return Cmd{Cmd::Unpair{"p1", std::move(r)}};
  });
  ASSERT_TRUE(unpaired.has_value());
  EXPECT_EQ(unpaired->error(), "no hub 2");
  // The empty id is reported ahead of the hub's failure, which would otherwise give "no hub 2"
  // again.
  unpaired = ask<util::Status>(queue, [](auto r) { return Cmd{Cmd::Unpair{"", std::move(r)}}; });
  ASSERT_TRUE(unpaired.has_value());
  EXPECT_EQ(unpaired->error(), "dev_id required");

  third_may_end.set_value();
  // `built` is a plain pointer written by the other thread, so it may be read only after the join.
  channel.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(built, nullptr);
  EXPECT_EQ(attempts, 3);
  // The announced wait doubles from 3s to 6s even though the call is given one millisecond.
  EXPECT_THAT(err, HasSubstr("gui chan init: no hub 1 (next in 3s)\ngui chan init: no hub 2 (next in 6s)\n"));
  EXPECT_THAT(err, HasSubstr("[chan] pairing error: Pairing isn't available on this network \u2014 no hub 2\n"));
  EXPECT_THAT(out, HasSubstr("[chan] unpaired p1: Err(\"no hub 2\")\n"));
}

}  // namespace
}  // namespace chan

// The channel loop over a controller built on fakes (tests/dc_chan/fakes.h): the order of a
// pass, each command with its reply and log line, the hub-state rule and the console commands.
#include "chan/loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <sstream>
#include <thread>

#include "chan/console.h"
#include "dc_chan/fakes.h"
#include "going_away/going_away.h"
#include "support/temp_home.h"
#include "util/fs.h"

namespace chan {
namespace {

namespace asio = boost::asio;
using dc::chan::testing::Rig;
using dc::chan::testing::run;
using dc::chan::testing::run_on;
using ::testing::HasSubstr;

// A controller on fakes, a queue, and an executor for the requesters' side of replies.
struct LoopRig : Rig {
  test_support::TempHome home;
  asio::io_context requester;
  CmdQueue queue;

  LoopRig() {
    std::filesystem::create_directories(home.program_dir());
    make();
  }

  void pass(ChannelMode mode = ChannelMode::Headless) { run(loop_pass(*chan, queue, mode)); }

  template <class T>
  std::optional<T> answer(ReplyReceiver<T>& receiver) {
    return run_on(requester, receiver.receive());
  }

  // Queues a command built around a reply and returns the reply's receiving end.
  template <class T, class Make>
  ReplyReceiver<T> send(Make make) {
    std::pair<ReplySender<T>, ReplyReceiver<T>> reply = make_reply<T>(requester.get_executor());
    EXPECT_TRUE(queue.send_blocking(make(std::move(reply.first))));
    return std::move(reply.second);
  }

  std::filesystem::path key_file() const { return home.program_dir() / "last_pairing_key"; }
};

TEST(LoopTest, APassTakesTheCommandsThenGoingAwayThenTicks) {
  LoopRig rig;
  dc::chan::testing::FakeWsState& ws = rig.connect();
  rig.ready_phone("p1");
  going_away::install();
  ReplyReceiver<util::Status> unpaired = rig.send<util::Status>([](auto reply) {
    return Cmd{Cmd::Unpair{"p1", std::move(reply)}};
  });
  std::thread asker([] { going_away::announce_going_away_once("restart"); });
  // The asker queues its request as soon as it runs and then waits up to 600 ms for the answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ::testing::internal::CaptureStderr();
  rig.pass();
  const std::string err = ::testing::internal::GetCapturedStderr();
  asker.join();

  // The unpair came first: the announcement knew no phone any more.
  EXPECT_TRUE(rig.answer(unpaired)->ok());
  EXPECT_THAT(err, HasSubstr("[chan] going away reason=restart — announced to 0/0 phone(s)"));
  EXPECT_TRUE(ws.sent_of_type("desk_going_away").empty());
  EXPECT_TRUE(ws.close_frame);
  // The tick came last: a gone controller does nothing, not even its first recovery of phones.
  EXPECT_EQ(rig.api->device_lists, 0);
  EXPECT_TRUE(rig.chan->gone);
}

TEST(LoopTest, APassWithNothingQueuedTicks) {
  LoopRig rig;
  going_away::install();
  rig.pass();
  EXPECT_EQ(rig.api->device_lists, 1);  // the tick's first recovery of known phones
}

TEST(LoopTest, CommandsArrivingWhileTheQueueDrainsAreHandledInTheSamePass) {
  // Unpairing calls the hub; while it does, a hub-state request arrives.
  struct UnpairThenAsk : dc::chan::testing::FakeHubApi {
    std::function<void()> during_unpair;
    util::Result<util::Json> unpair_device(const std::string& hub, const dc::chan::DeskIdent& ident,
                                           const std::string& dev_id) override {
      during_unpair();
      return FakeHubApi::unpair_device(hub, ident, dev_id);
    }
  };
  LoopRig rig;
  auto api = std::make_shared<UnpairThenAsk>();
  rig.api = api;
  rig.make();
  std::optional<ReplyReceiver<std::string>> state;
  api->during_unpair = [&] {
    state.emplace(rig.send<std::string>([](auto reply) { return Cmd{Cmd::HubState{std::move(reply)}}; }));
  };
  ReplyReceiver<util::Status> unpaired = rig.send<util::Status>([](auto reply) {
    return Cmd{Cmd::Unpair{"p9", std::move(reply)}};
  });
  ::testing::internal::CaptureStdout();
  rig.pass();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[chan] unpaired p9: Ok(())\n");
  EXPECT_TRUE(rig.answer(unpaired)->ok());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(rig.answer(*state), "idle");
  EXPECT_FALSE(rig.queue.try_receive().has_value());
}

TEST(LoopTest, DevicesAreTheKnownPhonesAsJson) {
  LoopRig rig;
  rig.chan->phones["d1"] = dc::chan::Chan::fresh_phone("d1", "Pixel \"7\"", std::string("2024-01-02T03:04:05Z"));
  ReplyReceiver<std::string> devices =
      rig.send<std::string>([](auto reply) { return Cmd{Cmd::Devices{std::move(reply)}}; });
  rig.pass();
  EXPECT_EQ(rig.answer(devices), R"([{"dev_id":"d1","name":"Pixel \"7\"","paired_at":"2024-01-02T03:04:05Z"}])");
}

TEST(LoopTest, APairingKeyIsSavedPrivatelyAndPrintedOnlyWithoutTheWindow) {
  for (ChannelMode mode : {ChannelMode::Headless, ChannelMode::Gui}) {
    LoopRig rig;
    ReplyReceiver<util::Result<std::string>> key =
        rig.send<util::Result<std::string>>([](auto reply) { return Cmd{Cmd::PairingKey{std::move(reply)}}; });
    ::testing::internal::CaptureStdout();
    rig.pass(mode);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, mode == ChannelMode::Headless ? "KNB-PAIRING-KEY KEY-1\n" : "");
    std::optional<util::Result<std::string>> got = rig.answer(key);
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(**got, "KEY-1");
    EXPECT_EQ(*util::read_file(rig.key_file()), "KEY-1");
    struct stat info {};
    ASSERT_EQ(::stat(rig.key_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(LoopTest, APairingKeyFailureIsLoggedAndAnswered) {
  LoopRig rig;
  rig.api->pairing_reply = util::Error{"hub says no"};
  ReplyReceiver<util::Result<std::string>> key =
      rig.send<util::Result<std::string>>([](auto reply) { return Cmd{Cmd::PairingKey{std::move(reply)}}; });
  ::testing::internal::CaptureStderr();
  rig.pass();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[chan] pairing error: hub says no\n"));
  std::optional<util::Result<std::string>> got = rig.answer(key);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->error(), "hub says no");
  EXPECT_FALSE(std::filesystem::exists(rig.key_file()));
}

TEST(LoopTest, UnpairOutcomesAndTheirLines) {
  struct Case {
    std::string dev_id;
    std::optional<std::string> hub_error;
    std::string error;  // of the reply; empty for success
    std::string out;
  };
  const Case cases[] = {
      {"", std::nullopt, "dev_id required", ""},  // answered at once, nothing logged
      {"p1", std::nullopt, "", "[chan] unpaired p1: Ok(())\n"},
      {"p1", "no \"such\" \\ device", "no \"such\" \\ device",
       "[chan] unpaired p1: Err(\"no \\\"such\\\" \\\\ device\")\n"},
  };
  for (const Case& c : cases) {
    LoopRig rig;
    rig.ready_phone("p1");
    if (c.hub_error) rig.api->unpair_reply = util::Error{*c.hub_error};
    ReplyReceiver<util::Status> outcome = rig.send<util::Status>([&](auto reply) {
      return Cmd{Cmd::Unpair{c.dev_id, std::move(reply)}};
    });
    ::testing::internal::CaptureStdout();
    rig.pass();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.dev_id;
    std::optional<util::Status> got = rig.answer(outcome);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->error(), c.error);
    EXPECT_EQ(rig.api->unpairs.size(), c.dev_id.empty() ? 0u : 1u);
  }
}

TEST(LoopTest, ButtonsChangedIsPushedToReadyPhones) {
  LoopRig rig;
  rig.ready_phone("p1", 7);
  ASSERT_TRUE(rig.queue.send_blocking(Cmd{Cmd::ButtonsChanged{}}));
  rig.pass();
  std::vector<util::Json> sent = rig.peers->sent_on(7);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (util::Json{{"t", "ev"}, {"rev", 1}, {"scope", "buttons"}, {"path", ""}}));
}

TEST(LoopTest, HubStateRule) {
  const auto soon = std::chrono::steady_clock::now();
  struct Case {
    bool connected, failed, phone, pairing, held;
    std::string state;
  };
  const Case cases[] = {
      {true, false, false, false, false, "connected"},  {true, true, true, true, true, "connected"},
      {false, false, false, false, false, "idle"},      {false, true, false, false, false, "idle"},
      {false, false, true, false, false, "connecting"}, {false, true, true, false, false, "down"},
      {false, false, false, true, false, "connecting"}, {false, true, false, true, false, "down"},
      {false, false, false, false, true, "connecting"}, {false, true, false, false, true, "down"},
  };
  for (const Case& c : cases) {
    LoopRig rig;
    rig.chan->connected = c.connected;
    rig.chan->connect_failed = c.failed;
    if (c.phone) rig.chan->phones["p"] = dc::chan::Chan::fresh_phone("p", "P", std::nullopt);
    if (c.pairing) rig.chan->pairing_deadline = soon;
    rig.chan->held_open = c.held;
    EXPECT_EQ(hub_state(*rig.chan), c.state) << c.connected << c.failed << c.phone << c.pairing << c.held;
  }
}

TEST(LoopTest, ADroppedQueueAnswersItsWaitersWithNothing) {
  LoopRig rig;
  ReplyReceiver<std::string> state =
      rig.send<std::string>([](auto reply) { return Cmd{Cmd::HubState{std::move(reply)}}; });
  rig.queue.close();
  EXPECT_EQ(rig.answer(state), std::nullopt);
  EXPECT_FALSE(rig.queue.send_blocking(Cmd{Cmd::ButtonsChanged{}}));
}

// Asks for the hub state again as soon as each answer comes, counting the answers.
asio::awaitable<void> ask_again_and_again(std::shared_ptr<CmdQueue> queue, int& answered) {
  for (;;) {
    std::pair<ReplySender<std::string>, ReplyReceiver<std::string>> reply =
        make_reply<std::string>(co_await asio::this_coro::executor);
    // A named command: GCC 12 destroys a braced temporary inside a co_await twice.
    Cmd ask{Cmd::HubState{std::move(reply.first)}};
    (void)co_await queue->send(std::move(ask));
    std::optional<std::string> word = co_await reply.second.receive();
    if (!word) co_return;
    ++answered;
  }
}

TEST(LoopTest, TheLoopPausesBetweenPasses) {
  LoopRig rig;
  going_away::install();
  auto queue = std::make_shared<CmdQueue>();
  asio::io_context io;
  int answered = 0;
  asio::co_spawn(io, chan_loop(*rig.chan, queue, ChannelMode::Headless), asio::detached);
  asio::co_spawn(io, ask_again_and_again(queue, answered), asio::detached);
  io.run_for(std::chrono::milliseconds(1000));
  // Each request arrives after the pass that answered the one before: one answer per pass, and
  // a pass every 200 ms at the most.
  EXPECT_GE(answered, 1);
  EXPECT_LE(answered, 6);
}

// The console's own lines among what went to stderr (the controller logs there too).
std::string console_lines(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    for (const char* prefix : {"[chan] unknown cmd: ", "[chan] usage: ", "[chan] unpair "}) {
      if (line.starts_with(prefix)) {
        kept += line + "\n";
        break;
      }
    }
  }
  return kept;
}

// The console's commands as the loop runs them.
struct ConsoleCase {
  std::string line;
  std::string out;
  std::string err;
};

TEST(ConsoleTest, CommandsAndTheirTexts) {
  const ConsoleCase cases[] = {
      {"", "", "[chan] unknown cmd: \n"},
      {"   ", "", "[chan] unknown cmd: \n"},
      {"Key", "", "[chan] unknown cmd: Key\n"},
      {"key", "KNB-PAIRING-KEY KEY-1\n", ""},
      {"  key more words ", "KNB-PAIRING-KEY KEY-1\n", ""},
      {"key\tmore", "", "[chan] unknown cmd: key\tmore\n"},  // a tab does not separate
      {"devices", "[chan] devices: [{\"dev_id\":\"p1\",\"name\":\"Phone p1\",\"paired_at\":null}]\n", ""},
      {"unpair", "", "[chan] usage: unpair <dev_id>\n"},
      {"unpair    ", "", "[chan] usage: unpair <dev_id>\n"},
      {"unpair  abc ", "[chan] unpaired abc\n", ""},
      {"frobnicate now", "", "[chan] unknown cmd: frobnicate now\n"},
  };
  for (const ConsoleCase& c : cases) {
    LoopRig rig;
    rig.ready_phone("p1");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run(run_console_line(*rig.chan, c.line));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << "[" << c.line << "]";
    EXPECT_EQ(console_lines(err), c.err) << "[" << c.line << "]";
  }
}

TEST(ConsoleTest, FailuresOfKeyAndUnpair) {
  LoopRig rig;
  rig.api->pairing_reply = util::Error{"offline"};
  rig.api->unpair_reply = util::Error{"unknown device"};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run(run_console_line(*rig.chan, "key"));
  run(run_console_line(*rig.chan, "unpair p2"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(console_lines(::testing::internal::GetCapturedStderr()), "[chan] unpair p2: unknown device\n");
  EXPECT_FALSE(std::filesystem::exists(rig.key_file()));
}

TEST(ConsoleTest, ALineCommandRunsTheConsole) {
  LoopRig rig;
  ASSERT_TRUE(rig.queue.send_blocking(Cmd{Cmd::Line{"devices"}}));
  ::testing::internal::CaptureStdout();
  rig.pass();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[chan] devices: []\n");
}

}  // namespace
}  // namespace chan

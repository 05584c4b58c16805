// The phone session protocol: the event pump, the greeting and replay, and the main channel's
// messages.
#include <gtest/gtest.h>

#include "fakes.h"

namespace dc::chan::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These ids are mere handles. Which one serves as main or bulk follows from the label that the
// fake peer layer returns for it.
constexpr int32_t kMain = 1;
constexpr int32_t kBulk = 3;

// A rig with one registered phone whose connection exists but whose channels are not open yet.
struct SessionRig : Rig {
  SessionRig() {
    make();
    // Labels have to be in place before any DataChannel event is pumped, because main_dc and
    // bulk_dc are assigned by them.
    peers->labels = {{kMain, "main"}, {kBulk, "bulk"}};
    Phone& phone = chan->phones["p1"] = Chan::fresh_phone("p1", "Old name", std::nullopt);
    util::Result<PeerLayer::Created> created = peers->create({});
    // Connection and event queue are moved into the phone, where pump_phone finds them. Channels
    // remain unset, so tests choose when and in what order they open.
    phone.peer = std::move(created->conn);
    phone.events = std::move(created->events);
  }
  Phone& phone() { return chan->phones.at("p1"); }
  // The first peer made is p1's. Using the latest one would go wrong as soon as a test adds
  // another phone with ready_phone.
  FakePeerState& peer() { return *peers->made.front(); }
  // Queues the whole list before pumping once, so the events are handled as one batch and in the
  // given order.
  void events(std::initializer_list<Event> list) {
    for (const Event& e : list) peer().events.push_back(e);
    run(chan->pump_phone("p1"));
  }
  // Both channels are announced, but only main is opened: that alone triggers the greeting and
  // makes the phone ready.
  void open_channels() { events({event::DataChannel{kMain}, event::DataChannel{kBulk}, event::Open{kMain}}); }
  // The channel can be chosen, so that tests can tell a reply sent on the main channel from one
  // returned on the channel the message came by.
  void phone_says(const util::Json& message, int32_t channel = kMain) {
    std::string bytes = util::to_compact(message);
    events({event::Message{channel, std::vector<uint8_t>(bytes.begin(), bytes.end())}});
  }
  std::vector<util::Json> main_messages() const { return peers->sent_on(kMain); }
};

TEST(SessionTest, DescriptionAndCandidatesGoToTheHub) {
  SessionRig rig;
  rig.events({event::LocalDescription{"v=0 answer", "answer"}});  // no hub link yet: dropped
  FakeWsState& ws = rig.connect();
  rig.events({event::LocalDescription{"v=0 answer", "answer"}, event::LocalCandidate{"candidate:1 x", "0"}});
  // Two frames, not three: the description produced before the link existed is not queued for
  // later. The candidate's second field, "0", is not passed on either.
  EXPECT_THAT(ws.sent, ElementsAre(util::Json{{"type", "answer"}, {"to", "p1"}, {"sdp", "v=0 answer"}},
                                   util::Json{{"type", "candidate"}, {"to", "p1"}, {"cand", "candidate:1 x"}}));
}

TEST(SessionTest, MainChannelOpenGreetsWithBaseThenTheLast256Events) {
  SessionRig rig;
  for (int i = 1; i <= 300; ++i) rig.chan->push_event("buttons", "p" + std::to_string(i));
  rig.open_channels();
  std::vector<util::Json> sent = rig.main_messages();
  // One base message plus 256 replayed events. With 300 pushed, the replay starts at 300 - 256 + 1
  // = 45, and the phone learns from the base revision where the desk stands.
  ASSERT_EQ(sent.size(), 257u);
  EXPECT_EQ(sent[0], (util::Json{{"t", "base"}, {"rev", 300}}));
  EXPECT_EQ(sent[1], (util::Json{{"t", "ev"}, {"rev", 45}, {"scope", "buttons"}, {"path", "p45"}}));
  EXPECT_EQ(sent[256]["rev"], 300);
  EXPECT_TRUE(rig.phone().ready);
  EXPECT_EQ(rig.phone().main_dc, kMain);
  EXPECT_EQ(rig.phone().bulk_dc, kBulk);
  ASSERT_EQ(rig.backend->events.size(), 1u);
  EXPECT_EQ(rig.backend->events[0].event, "phone_ready");
  EXPECT_EQ(rig.backend->events[0].data, (util::Json{{"id", kMain}}));
}

TEST(SessionTest, BulkChannelOpenNeitherGreetsNorReportsAndTheBatchGoesOn) {
  SessionRig rig;
  // Bulk opens first within the same batch, so a handler that stopped after it would never reach
  // main's Open and the greeting would be missing.
  rig.events({event::DataChannel{kMain}, event::DataChannel{kBulk}, event::Open{kBulk}, event::Open{kMain}});
  EXPECT_EQ(rig.peers->sent_on(kBulk).size(), 0u);
  EXPECT_EQ(rig.main_messages().size(), 1u);
  EXPECT_EQ(rig.backend->names(), std::vector<std::string>{"phone_ready"});
}

TEST(SessionTest, LivePushesReachReadyPhonesOnly) {
  SessionRig rig;
  // Without a ready phone nothing is sent, yet the event still takes revision 1. That is why the
  // live one below carries revision 2.
  rig.chan->push_event("buttons", "");
  EXPECT_TRUE(rig.peers->sent.empty());
  rig.open_channels();
  rig.chan->push_event("buttons", "a/b");
  EXPECT_EQ(rig.main_messages().back(), (util::Json{{"t", "ev"}, {"rev", 2}, {"scope", "buttons"}, {"path", "a/b"}}));
}

TEST(SessionTest, ClosingBulkKeepsUploadsClosingMainDropsThemAndRestarts) {
  SessionRig rig;
  rig.open_channels();
  // An upload in progress tells the two closings apart: losing bulk leaves it alone, losing main
  // discards it.
  rig.phone().uploads["u"].append("part");
  rig.events({event::Closed{kBulk}});
  EXPECT_EQ(rig.phone().uploads.size(), 1u);
  EXPECT_EQ(rig.phone().bulk_dc, std::nullopt);
  ::testing::internal::CaptureStderr();
  rig.events({event::Closed{kMain}});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[chan] p1 ICE down — restart"));
  EXPECT_TRUE(rig.phone().uploads.empty());
  EXPECT_FALSE(rig.phone().ready);
  EXPECT_TRUE(rig.phone().restarting);
  // Due at the current time, not after a delay: the first restart attempt may go out at once,
  // since a policy counts a due time equal to now as reached.
  EXPECT_EQ(rig.phone().restart.due, rig.clock.now);
  EXPECT_EQ(rig.backend->names(), (std::vector<std::string>{"phone_ready", "phone_restarting"}));

  rig.events({event::StateChange{kDisconnected}});  // already restarting: no second report
  EXPECT_EQ(rig.backend->events.size(), 2u);
}

TEST(SessionTest, AMainChannelMessageEndsARestart) {
  SessionRig rig;
  rig.open_channels();
  run(rig.chan->mark_restarting("p1"));
  // The content doesn't matter. Even a message of unknown type proves that the main channel works,
  // which ends the restart and clears its due time so that no further attempt is made.
  rig.phone_says({{"t", "nothing known"}});
  EXPECT_FALSE(rig.phone().restarting);
  EXPECT_EQ(rig.phone().restart.due, std::nullopt);
}

TEST(SessionTest, HelloRenamesAndAcknowledgesWithThePreviousName) {
  SessionRig rig;
  rig.phone_says({{"t", "hello"}, {"name", "First"}});  // no main channel yet: renamed, no reply
  EXPECT_EQ(rig.phone().name, "First");
  EXPECT_TRUE(rig.peers->sent.empty());
  rig.open_channels();
  rig.phone_says({{"t", "hello"}, {"name", "Second"}}, 7);  // the ack goes on the main channel
  // device_name holds the name from before this hello, "First", while the phone's record already
  // has "Second". The acknowledgement goes to main although the hello came in on channel 7.
  EXPECT_EQ(util::to_compact(rig.main_messages().back()),
            R"({"desk":"desktop test","device_name":"First","t":"hello-ack"})");
  EXPECT_EQ(rig.phone().name, "Second");
}

TEST(SessionTest, PingGetsTheTwelveBytePongOnItsChannelAndTextMessagesNothing) {
  SessionRig rig;
  rig.open_channels();
  rig.phone_says({{"t", "ping"}}, 9);
  ASSERT_EQ(rig.peers->sent.back().first, 9);
  // Unlike the hello acknowledgement, the pong returns on the channel the ping used, here 9, which
  // is neither main nor bulk.
  EXPECT_EQ(rig.peers->sent.back().second, R"({"t":"pong"})");
  size_t before = rig.peers->sent.size();
  rig.events({event::Message{kMain, {}}});  // a text "ping" arrives without bytes
  EXPECT_EQ(rig.peers->sent.size(), before);
}

TEST(SessionTest, RemoteCallsAreAnsweredWithTheirIdAndTheRevision) {
  SessionRig rig;
  rig.open_channels();
  rig.chan->push_event("buttons", "");
  // The "list" answer brings a "rev" of its own, which must be replaced by the current revision:
  // 1, after the single push above.
  rig.backend->answer = [](const std::string& method, const util::Json&) -> util::Result<util::Json> {
    if (method == "list") return util::Json{{"items", util::Json::array()}, {"rev", "old"}};
    if (method == "count") return util::Json(3);
    if (method == "bad") return util::Error{"unknown button id"};
    return util::Json::array();
  };
  // A message without "t" still counts as a call if it names a method; the next one shows the same
  // for an empty "t".
  rig.phone_says({{"method", "list"}, {"id", 7}});
  EXPECT_EQ(rig.main_messages().back(),
            (util::Json{
                {"t", "rpc-res"}, {"id", 7}, {"ok", true}, {"result", {{"items", util::Json::array()}, {"rev", 1}}}}));
  rig.phone_says({{"t", ""}, {"method", "count"}});
  // A call without an id is answered with a null id. The revision is added to object results only,
  // so the number 3 goes out as it is.
  EXPECT_EQ(rig.main_messages().back(), (util::Json{{"t", "rpc-res"}, {"id", nullptr}, {"ok", true}, {"result", 3}}));
  rig.phone_says({{"t", "rpc"}, {"id", "x"}, {"method", "bad"}});
  EXPECT_EQ(rig.main_messages().back(),
            (util::Json{{"t", "rpc-res"}, {"id", "x"}, {"ok", false}, {"error", "unknown button id"}}));
  rig.phone_says({{"t", "rpc"}, {"id", 1}, {"params", {{"a", 1}}}});
  // A call without a method is not rejected here but handed to the backend with an empty name. The
  // fake records the method in `event` and the parameters in `data`.
  EXPECT_EQ(rig.backend->rpcs.back().event, "");
  EXPECT_EQ(rig.backend->rpcs.back().data, (util::Json{{"a", 1}}));
  EXPECT_EQ(rig.backend->rpcs.back().dev_id, "p1");
}

TEST(SessionTest, MalformedMessagesGetNoReply) {
  SessionRig rig;
  rig.open_channels();
  size_t before = rig.peers->sent.size();
  // In turn: text that doesn't parse, JSON that is no object, a type in the wrong case, and a type
  // that is no string. None may reach the backend or produce an error reply.
  for (std::string bytes : {"not json", "[1,2]", R"({"t":"Hello"})", R"({"t":5})"}) {
    rig.events({event::Message{kMain, std::vector<uint8_t>(bytes.begin(), bytes.end())}});
  }
  EXPECT_EQ(rig.peers->sent.size(), before);
  EXPECT_TRUE(rig.backend->rpcs.empty());
}

TEST(SessionTest, AReplyTooLargeForTheChannelIsAnsweredWithTheExactError) {
  SessionRig rig;
  rig.open_channels();
  rig.backend->answer = [](const std::string& method, const util::Json&) -> util::Result<util::Json> {
    // The envelope {"id":5,"ok":true,"result":"","t":"rpc-res"} takes 44 bytes, so the whole reply
    // is exactly 300000 bytes, the size that the error text and both log lines must report.
    if (method == "big") return util::Json(std::string(300000 - 44, 'x'));
    return util::Json("small");
  };
  ::testing::internal::CaptureStderr();
  rig.phone_says({{"t", "rpc"}, {"id", 5}, {"method", "big"}});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.main_messages().back(),
            (util::Json{{"t", "rpc-res"},
                        {"id", 5},
                        {"ok", false},
                        {"error", "response too large for the data channel (300000 bytes, limit 262144)"}}));
  EXPECT_THAT(err, HasSubstr("[chan] p1 rpc-res send failed method=big id=5 bytes=300000 limit=262144\n"));
  EXPECT_THAT(err, HasSubstr("[chan] p1 rpc-res fallback error sent method=big id=5 (rejected 300000 bytes)\n"));
  rig.phone_says({{"t", "rpc"}, {"id", 6}, {"method", "next"}});
  EXPECT_EQ(rig.main_messages().back()["result"], "small");  // the channel still serves

  // Now the error sent in place of the reply is refused as well. The caller gets nothing, so the
  // log line is the only trace of the failure.
  rig.peers->refuse_all = true;
  ::testing::internal::CaptureStderr();
  rig.phone_says({{"t", "rpc"}, {"id", 8}, {"method", "next"}});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[chan] p1 rpc-res fallback failed method=next id=8: rtcSendMessage failed (-1)\n"));
}

TEST(SessionTest, TextsThatAreNotUtf8AreSentWithReplacementCharacters) {
  SessionRig rig;
  rig.open_channels();
  rig.backend->answer = [](const std::string&, const util::Json&) -> util::Result<util::Json> {
    // \xe9 starts a multi-byte sequence in UTF-8, but a plain dot follows, so the text is invalid.
    // Only that byte is replaced, by the three bytes of U+FFFD; the rest of the name survives.
    return util::Json{{"name", std::string("caf\xe9.txt")}};
  };
  rig.phone_says({{"t", "rpc"}, {"id", 1}, {"method", "file_list"}});
  EXPECT_EQ(rig.main_messages().back()["result"]["name"], "caf\xEF\xBF\xBD.txt");
}

TEST(SessionTest, FailedSendsAreReportedOnce) {
  SessionRig rig;
  rig.peers->refuse_all = true;
  ::testing::internal::CaptureStderr();
  rig.open_channels();
  // The 20 bytes are {"rev":0,"t":"base"}. Comparing the whole output, not a part of it, is what
  // proves that the failure is logged just once.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[chan] p1 send failed what=base bytes=20 err=rtcSendMessage failed (-1)\n");
  // Readiness follows from the open channel, not from a delivered greeting.
  EXPECT_TRUE(rig.phone().ready);
}

TEST(GoingAwayTest, ReasonsNormaliseToRestartOrQuit) {
  struct Case {
    const char* reason;
    const char* word;
  };
  // The keywords are found anywhere in the text and in either case. Whatever holds none of them,
  // the empty reason included, becomes "quit".
  for (Case c : {Case{"  Update now ", "restart"}, Case{"UPGRADE", "restart"}, Case{"x relaunch y", "restart"},
                 Case{"Restart", "restart"}, Case{"", "quit"}, Case{"shutdown", "quit"}}) {
    EXPECT_EQ(normalize_going_away_reason(c.reason), c.word) << c.reason;
  }
}

TEST(GoingAwayTest, OpenPhonesAreToldAndEveryKnownPhoneGetsAHubFrame) {
  SessionRig rig;
  rig.open_channels();
  // Gives three kinds of reach: p1 and p2 have an open channel, while p3 below is registered
  // without any connection.
  rig.ready_phone("p2", 11);
  Phone& closed = rig.chan->phones["p3"] = Chan::fresh_phone("p3", "", std::nullopt);
  (void)closed;
  FakeWsState& ws = rig.connect();
  ::testing::internal::CaptureStderr();
  uint64_t told = run(rig.chan->announce_going_away(" Update "));
  std::string err = ::testing::internal::GetCapturedStderr();
  // Counts only the phones told directly over their channel. The hub gets a frame for each
  // registered phone, p1 and p2 too, hence three frames further down.
  EXPECT_EQ(told, 2u);
  EXPECT_THAT(err, HasSubstr("[chan] going away reason=restart — announced to 2/3 phone(s)\n"));
  util::Json message = rig.main_messages().back();
  EXPECT_EQ(message["t"], "desk_going_away");
  EXPECT_EQ(message["reason"], "restart");
  EXPECT_EQ(message["desk"], "desktop test");
  std::vector<util::Json> frames = ws.sent_of_type("desk_going_away");
  ASSERT_EQ(frames.size(), 3u);
  std::string wire = util::to_compact(frames[0]);
  // Pins the byte order of the keys on the wire. The closing quote in the search text matters: "t"
  // would otherwise also match the start of "to", "ts" and "type".
  EXPECT_LT(wire.find("\"desk\""), wire.find("\"reason\""));
  EXPECT_LT(wire.find("\"t\""), wire.find("\"to\""));
  EXPECT_LT(wire.find("\"ts\""), wire.find("\"type\""));
  // The hub link is closed in an orderly way, with a close frame before it is dropped, and `gone`
  // records that the desk has left.
  EXPECT_TRUE(ws.close_frame);
  EXPECT_TRUE(ws.dropped);
  EXPECT_FALSE(rig.chan->connected);
  EXPECT_TRUE(rig.chan->gone);
}

TEST(GoingAwayTest, WithoutPhonesTheHubLinkIsStillClosed) {
  Rig rig;
  rig.make();
  FakeWsState& ws = rig.connect();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(rig.chan->announce_going_away("quit")), 0u);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("announced to 0/0 phone(s)"));
  // No registered phone means no frame to relay, but the close frame must still go out.
  EXPECT_TRUE(ws.sent.empty());
  EXPECT_TRUE(ws.close_frame);
}

}  // namespace
}  // namespace dc::chan::testing

// The controller tick: hub link upkeep, its time rules and the handling of hub frames.
#include <gtest/gtest.h>

#include <regex>

#include "dc/src/chan/ident_files.h"
#include "fakes.h"

namespace dc::chan::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A rig whose controller has one known phone, so the tick keeps the hub link up.
struct TickRig : Rig {
  // Recovery is marked done and the phone put in by hand, so the first tick goes to the hub link
  // without asking for the device list.
  TickRig() {
    make();
    chan->recovery_done = true;
    chan->phones["p1"] = Chan::fresh_phone("p1", "Phone", std::nullopt);
  }
  // Runs one tick and returns its stderr. Lines about relayed frames and dropped candidates go to
  // stdout, and the tests that need them capture that themselves.
  std::string tick_logged() {
    ::testing::internal::CaptureStderr();
    tick();
    return ::testing::internal::GetCapturedStderr();
  }
  // Queues the frame on the connector's last connection, so a tick must have connected before this
  // is called.
  void hub_says(const util::Json& frame) { connector.last().incoming.push_back(frame); }
};

// Collects the seconds from each "(next in Ns)" in log order: "IO error: a (next in 3s)" gives 3.
// The "(backoff 3s)" of a connecting line does not match, so only failed attempts are counted.
std::vector<uint64_t> next_waits(const std::string& log) {
  std::vector<uint64_t> out;
  std::regex next(R"(\(next in (\d+)s\))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), next); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoull((*it)[1]));
  }
  return out;
}

// Uses a plain Rig, whose recovery is still to be done. One tick must list the devices, take in
// the phone and, since there is now a phone to serve, connect. It also leaves the marker file in
// the directory of the identity file.
TEST(TickTest, FirstTickRecoversKnownPhonesAndConnectsAtOnce) {
  Rig rig;
  ChanOpts opts = rig.opts();
  opts.identity_path = rig.dir / "channel.json";
  rig.make(opts);
  rig.api->devices = std::vector<DeviceInfo>{{"p1", "Pixel", "2026-01-02T03:04:05Z"}};
  ::testing::internal::CaptureStderr();
  rig.tick();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[chan] recovered known phones: 1\n"));
  EXPECT_THAT(err, HasSubstr("[chan] hub ws closed — connecting… (backoff 3s)\n[chan] hub ws connected\n"));
  EXPECT_TRUE(rig.chan->connected);
  EXPECT_TRUE(rig.chan->held_open);
  EXPECT_TRUE(std::filesystem::exists(rig.dir / kPhonesSeenMarker));
}

// The retry time is inclusive: at 29.9 s the list count stays 1, at 30.0 s it becomes 2. The
// second list is empty but still a success, so another 100 s bring no third request.
TEST(TickTest, RecoveryFailureIsRetriedEvery30SecondsUntilItWorks) {
  Rig rig;
  rig.make();
  rig.api->devices = util::Error{"/api/v2/signaling/desktop/devices: status code 500"};
  ::testing::internal::CaptureStderr();
  rig.tick();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[chan] recover known phones: /api/v2/signaling/desktop/devices: status code 500 (retry in "
                        "30s)\n"));
  rig.clock.advance(29.9);
  rig.tick();
  EXPECT_EQ(rig.api->device_lists, 1);
  rig.clock.advance(0.1);
  rig.api->devices = std::vector<DeviceInfo>{};
  rig.tick();
  EXPECT_EQ(rig.api->device_lists, 2);
  EXPECT_TRUE(rig.chan->recovery_done);
  rig.clock.advance(100);
  rig.tick();
  EXPECT_EQ(rig.api->device_lists, 2);
  EXPECT_EQ(rig.connector.attempts, 0);  // nothing to do: no phone, no window, no marker
}

// Six failures are queued, so the seventh attempt succeeds. The gaps between the attempt times are
// 3, 6, 12, 24, 30 and 30: the step after 24 would be 48 and is capped. Success sets the backoff
// to 0, so a later failure starts from 3 s again.
TEST(TickTest, ConnectBackoffDoublesFrom3To30Seconds) {
  TickRig rig;
  rig.connector.failures = {"IO error: a", "IO error: b", "IO error: c", "IO error: d", "IO error: e", "IO error: f"};
  std::string log;
  std::vector<double> attempt_times;
  // Steps of 0.5 s are exact in binary, so the attempt times can be compared with whole seconds
  // without rounding.
  for (double t = 0; t <= 110; t += 0.5) {
    int before = rig.connector.attempts;
    log += rig.tick_logged();
    if (rig.connector.attempts != before) attempt_times.push_back(t);
    rig.clock.advance(0.5);
  }
  EXPECT_EQ(next_waits(log), (std::vector<uint64_t>{3, 6, 12, 24, 30, 30}));
  EXPECT_THAT(attempt_times, ElementsAre(0, 3, 9, 21, 45, 75, 105));
  EXPECT_THAT(log, HasSubstr("[chan] hub ws connect failed: IO error: a (next in 3s)\n"));
  EXPECT_THAT(log, HasSubstr("(backoff 30s)"));
  EXPECT_TRUE(rig.chan->connected);
  EXPECT_EQ(rig.chan->backoff_s, 0u);
}

TEST(TickTest, ConnectFailureMarksTheLinkDown) {
  TickRig rig;
  rig.connector.failures = {"HTTP error: 401 Unauthorized"};
  rig.tick();
  EXPECT_TRUE(rig.chan->connect_failed);
  EXPECT_FALSE(rig.chan->connected);
  EXPECT_THAT(rig.connector.urls[0], HasSubstr("secret=s3cret"));
}

// The limit is inclusive: 74 s of silence pass, 75 s do not. The work is split over two ticks. The
// first logs and closes the socket but keeps the object, the second replaces it with a new
// connection and so drops the old one.
TEST(TickTest, SilenceOf75SecondsForcesAReconnectButNot74) {
  TickRig rig;
  rig.tick();
  // Kept from before the reconnect, because last() then names the new connection.
  FakeWsState& first = rig.connector.last();
  rig.clock.advance(74);
  EXPECT_THAT(rig.tick_logged(), Not(HasSubstr("silent")));
  EXPECT_TRUE(rig.chan->connected);
  rig.clock.advance(1);
  EXPECT_THAT(rig.tick_logged(), HasSubstr("[chan] hub ws silent 75s (no pong) — half-open, forcing reconnect\n"));
  EXPECT_TRUE(rig.chan->ws->closed);
  EXPECT_FALSE(rig.chan->connected);
  rig.tick();
  EXPECT_EQ(rig.connector.attempts, 2);
  EXPECT_TRUE(first.dropped);
  EXPECT_TRUE(rig.chan->connected);
}

// Three gaps of 60 s make 180 s in all, well over the 75 s limit, yet each gap is below it. The
// link survives only if each frame refreshes last_rx, and the bare number 5, which has no "type",
// must count as well.
TEST(TickTest, JsonFramesOfAnyShapeAreSignsOfLife) {
  TickRig rig;
  rig.tick();
  for (int i = 0; i < 3; ++i) {
    rig.clock.advance(60);
    rig.hub_says(i == 0 ? util::Json(5) : util::Json{{"type", "pong"}});
    rig.tick();
  }
  EXPECT_EQ(rig.chan->last_rx, rig.clock.now);
  EXPECT_TRUE(rig.chan->connected);
  EXPECT_EQ(rig.connector.attempts, 1);
}

// The connecting tick already sends a ping, so the count starts at 1. At 24.9 s nothing is added;
// at 25.0 s the second ping goes out.
TEST(TickTest, PingEvery25Seconds) {
  TickRig rig;
  rig.tick();
  FakeWsState& ws = rig.connector.last();
  EXPECT_EQ(ws.sent_of_type("ping").size(), 1u);
  rig.clock.advance(24.9);
  rig.tick();
  EXPECT_EQ(ws.sent_of_type("ping").size(), 1u);
  rig.clock.advance(0.1);
  rig.tick();
  EXPECT_EQ(ws.sent_of_type("ping").size(), 2u);
  EXPECT_EQ(util::to_compact(ws.sent.back()), R"({"type":"ping"})");
}

// A tick handles one hub frame and then leaves the phones' events alone. With two frames and one
// event queued, the first tick gives "New", the second "Newer", and only the third takes the
// event.
TEST(TickTest, AHubFrameTakesTheWholeTick) {
  TickRig rig;
  rig.tick();
  Phone& phone = rig.ready_phone("p1");
  rig.peer_of_last().events.push_back(event::StateChange{2});
  rig.hub_says({{"type", "device_renamed"}, {"dev_id", "p1"}, {"name", "New"}});
  rig.hub_says({{"type", "device_renamed"}, {"dev_id", "p1"}, {"name", "Newer"}});
  rig.tick();
  EXPECT_EQ(phone.name, "New");
  EXPECT_EQ(rig.peer_of_last().events.size(), 1u);  // not pumped in a tick with a frame
  rig.tick();
  EXPECT_EQ(phone.name, "Newer");
  rig.tick();
  EXPECT_TRUE(rig.peer_of_last().events.empty());
}

// The wait for a hub frame is skipped while a phone's events are queued, so that its request is
// answered at once; a frame the hub already sent still comes first (AHubFrameTakesTheWholeTick).
TEST(TickTest, QueuedPhoneEventsSkipTheWaitForAHubFrame) {
  using namespace std::chrono_literals;
  TickRig rig;
  rig.tick();
  rig.hub_says({{"type", "offer"}, {"from", "p1"}, {"sdp", "v=0 offer"}});
  rig.tick();
  // Both references are taken after the offer's tick, since that tick builds the peer.
  FakePeerState& peer = rig.peer_of_last();
  FakeWsState& link = rig.connector.last();
  rig.tick();
  EXPECT_EQ(link.waits.back(), 2ms);  // nothing queued

  peer.post(event::StateChange{2});
  rig.tick();
  EXPECT_EQ(link.waits.back(), 0ms);
  EXPECT_TRUE(peer.events.empty());
  rig.tick();
  EXPECT_EQ(link.waits.back(), 2ms);  // served: the next tick waits again
}

// Clearing the phones leaves no phone, no pairing window and no held_open, so the tick lets the
// link go. The socket is dropped without a close frame, and the next tick has no link left to
// report.
TEST(TickTest, NoWorkDropsTheLinkWithoutACloseFrame) {
  TickRig rig;
  rig.tick();
  rig.chan->phones.clear();
  std::string log = rig.tick_logged();
  EXPECT_THAT(log, HasSubstr("[chan] hub ws disconnected (no phone, no pairing window)\n"));
  EXPECT_TRUE(rig.connector.last().dropped);
  EXPECT_FALSE(rig.connector.last().close_frame);
  EXPECT_FALSE(rig.chan->connected);
  EXPECT_THAT(rig.tick_logged(), Not(HasSubstr("disconnected")));
}

// The hub's ttl is 30 s and the window is twice that, 60 s. At 59 s the link is still up, at 60 s
// the window ends and the link goes with it, as there is no phone to keep it for.
TEST(TickTest, PairingWindowEndsAtItsDeadlineWithoutAPhone) {
  Rig rig;
  rig.make();
  rig.chan->recovery_done = true;
  rig.api->pairing_reply = util::Json{{"key", "K"}, {"ttl", 30}};
  ASSERT_TRUE(run(rig.chan->new_pairing_key()).ok());
  rig.clock.advance(59);
  rig.tick();
  EXPECT_TRUE(rig.chan->ws != nullptr);
  rig.clock.advance(1);
  ::testing::internal::CaptureStderr();
  rig.tick();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[chan] pairing window (TTL×2) expired w/o phone — hub ws disconnected\n"));
  EXPECT_EQ(rig.chan->ws, nullptr);
  EXPECT_FALSE(rig.chan->pairing_deadline.has_value());

  rig.chan->held_open = true;  // with phones seen before, the link comes back at once
  rig.tick();
  EXPECT_TRUE(rig.chan->connected);
}

// The rig already has p1, so a single tick clears pairing_deadline. Approval goes by a separate
// approval_deadline, which is why pairing a second phone still works in the tests below.
TEST(TickTest, ARegisteredPhoneEndsThePairingWindow) {
  TickRig rig;
  ASSERT_TRUE(run(rig.chan->new_pairing_key()).ok());
  rig.tick();
  EXPECT_FALSE(rig.chan->pairing_deadline.has_value());
}

// An offer from an unknown sender must not create a peer at all. For a known phone each offer
// starts from nothing: the old connection is closed and dropped, and the channels, flags and
// half-done uploads that belonged to it are cleared.
TEST(TickTest, RelayedOfferBuildsAFreshSessionForKnownPhonesOnly) {
  TickRig rig;
  rig.api->turn_urls = {"stun:s:3478"};
  rig.tick();
  rig.hub_says({{"type", "offer"}, {"from", "stranger"}, {"sdp", "v=0"}});
  rig.tick();
  EXPECT_TRUE(rig.peers->made.empty());

  Phone& phone = rig.ready_phone("p1", 1, 3);
  FakePeerState& old_peer = rig.peer_of_last();
  // A partial upload and a restart in progress are planted so that the checks below show the offer
  // clearing them.
  phone.uploads["u"].append("half");
  phone.restarting = true;
  rig.hub_says({{"type", "offer"}, {"from", "p1"}, {"sdp", "v=0 offer"}});
  rig.tick();
  EXPECT_EQ(old_peer.closes, 1);
  EXPECT_TRUE(old_peer.dropped);
  FakePeerState& fresh = rig.peer_of_last();
  EXPECT_EQ(fresh.config.ice_servers, std::vector<std::string>{"stun:s:3478"});
  EXPECT_EQ(fresh.config.bind_address, "0.0.0.0");
  EXPECT_THAT(fresh.descriptions, ElementsAre(std::pair<std::string, std::string>("v=0 offer", "offer")));
  EXPECT_FALSE(phone.main_dc || phone.bulk_dc || phone.ready || phone.restarting);
  EXPECT_TRUE(phone.uploads.empty());

  rig.hub_says({{"type", "candidate"}, {"from", "p1"}, {"cand", "candidate:1 1 udp 1 10.0.0.1 9 typ host"}});
  rig.hub_says({{"type", "answer"}, {"from", "p1"}, {"sdp", "v=0 answer"}});
  // One tick for each of the two queued frames.
  rig.tick();
  rig.tick();
  EXPECT_THAT(fresh.candidates, ElementsAre("candidate:1 1 udp 1 10.0.0.1 9 typ host"));
  EXPECT_EQ(fresh.descriptions.back().second, "answer");
  // The two are the one ready_phone() made and the one built for the offer.
  EXPECT_EQ(rig.peers->made.size(), 2u);  // the answer reused the connection
}

// The phone's record stays, without a peer.
TEST(TickTest, PeerCreationFailureIsLogged) {
  TickRig rig;
  rig.tick();
  rig.peers->create_error = "rtcCreatePeerConnection failed (-1)";
  rig.hub_says({{"type", "offer"}, {"from", "p1"}, {"sdp", "v=0"}});
  EXPECT_THAT(rig.tick_logged(), HasSubstr("[chan] peer create p1: rtcCreatePeerConnection failed (-1)\n"));
  EXPECT_EQ(rig.chan->phones["p1"].peer, nullptr);
}

// Covers the three ways an IPv6 candidate can arrive: well formed, malformed, and as a line inside
// an offer.
TEST(TickTest, Ipv6FilterDropsRelayedCandidatesAndOfferLines) {
  ::setenv("KNB_ICE_IPV6_FILTER", "1", 1);
  TickRig rig;
  rig.tick();
  rig.ready_phone("p1");
  FakePeerState& peer = rig.peer_of_last();
  ::testing::internal::CaptureStdout();
  rig.hub_says({{"type", "candidate"}, {"from", "p1"}, {"cand", "candidate:1 1 udp 1 fd00::2 9 typ host"}});
  rig.tick();
  // Too short to have an address in its usual place, so the log shows "?"; the candidate is
  // dropped all the same.
  rig.hub_says({{"type", "candidate"}, {"from", "p1"}, {"cand", "x fe80::1"}});
  rig.tick();
  rig.hub_says(
      {{"type", "offer"},
       {"from", "p1"},
       {"sdp", "v=0\r\na=candidate:1 1 udp 1 fd00::2 9 typ host\r\na=candidate:2 1 udp 1 10.0.0.1 9 typ host\r\n"}});
  rig.tick();
  std::string out = ::testing::internal::GetCapturedStdout();
  ::unsetenv("KNB_ICE_IPV6_FILTER");
  EXPECT_THAT(out, HasSubstr("[chan] p1 candidate: dropped IPv6 (fd00::2)\n"));
  EXPECT_THAT(out, HasSubstr("[chan] p1 candidate: dropped IPv6 (?)\n"));
  // The 44 bytes are the difference in length between the two texts, 90 - 46. The dropped line
  // accounts for 42 with its line end, and the two remaining lines lose one carriage return each.
  EXPECT_THAT(out, HasSubstr("[chan] p1 offer: dropped 44B of IPv6 candidate lines\n"));
  // This is the peer from before the offer, the one that would have received the two candidates.
  // The offer then built another, which the next check reads.
  EXPECT_TRUE(peer.candidates.empty());
  EXPECT_EQ(rig.peer_of_last().descriptions[0].first, "v=0\na=candidate:2 1 udp 1 10.0.0.1 9 typ host\n");
}

// Text from the hub or a phone is quoted escaped: it never starts a log line of its own.
TEST(TickTest, OutsideTextInLogLinesStaysOnItsLine) {
  TickRig rig;
  // The text after the line break imitates a success line. Escaped, it stays inside the failure
  // line.
  rig.connector.failures.push_back("HTTP error: 401 no\r\n[chan] hub ws connected");
  const std::string err = rig.tick_logged();
  EXPECT_THAT(
      err, HasSubstr("[chan] hub ws connect failed: HTTP error: 401 no\\r\\n[chan] hub ws connected (next in 3s)\n"));
  EXPECT_THAT(err, Not(HasSubstr("\n[chan] hub ws connected")));

  // Gets past the 3 s backoff of the failed attempt, so that a link exists to carry the frame.
  rig.clock.advance(3);
  rig.tick();
  ::testing::internal::CaptureStdout();
  rig.hub_says({{"type", "unpair"}, {"from", "p2\n[chan] relay bye from p1"}});
  rig.tick();
  // The whole output is compared, so a second line would fail the test. The sender is not a known
  // phone and is logged anyway.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[chan] relay unpair from p2\\n[chan] relay bye from p1\n");
}

// Here the phone announces the restart and will send the offer itself. The desk drops the peer and
// waits without a limit: over 200 s it sends no ice_restart, does not give up and tells the
// backend nothing. A restart started by the desk behaves differently, see
// DeskRestartsFollowTheScheduleThenGiveUp.
TEST(TickTest, RelayedIceRestartWaitsForTheFreshOffer) {
  TickRig rig;
  rig.tick();
  Phone& phone = rig.ready_phone("p1");
  ::testing::internal::CaptureStdout();
  rig.hub_says({{"type", "ice_restart"}, {"from", "p1"}});
  rig.tick();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("[chan] relay ice_restart from p1 — waiting for fresh offer\n"));
  EXPECT_EQ(phone.peer, nullptr);
  EXPECT_TRUE(phone.restarting);
  for (int i = 0; i < 200; ++i) {
    rig.clock.advance(1);
    // Stands in for the hub's pongs; otherwise the 75 s silence rule would replace the link during
    // the loop.
    rig.chan->last_rx = rig.clock.now;
    rig.tick();
  }
  EXPECT_TRUE(rig.connector.last().sent_of_type("ice_restart").empty());
  EXPECT_TRUE(phone.restarting);
  EXPECT_TRUE(rig.backend->events.empty());
}

// A bye ends only the connection: the peer is closed once, and the record stays so that the phone
// can offer again without pairing.
TEST(TickTest, RelayedByeEndsTheSessionAndKeepsTheRecord) {
  TickRig rig;
  rig.tick();
  rig.ready_phone("p1");
  rig.hub_says({{"type", "bye"}, {"from", "p1"}});
  rig.tick();
  EXPECT_EQ(rig.chan->phones.count("p1"), 1u);
  EXPECT_EQ(rig.chan->phones["p1"].peer, nullptr);
  EXPECT_EQ(rig.peer_of_last().closes, 1);
}

// Of the first four frames only one reaches the backend. A rename is passed on even for an unknown
// device, an empty name is ignored, removing an unknown device is ignored, and frame types are
// matched by case, so "Device_Removed" does nothing.
TEST(TickTest, DeviceFramesRenameAndRemove) {
  TickRig rig;
  rig.tick();
  rig.hub_says({{"type", "device_renamed"}, {"dev_id", "stranger"}, {"name", "X"}});
  rig.hub_says({{"type", "device_renamed"}, {"dev_id", "p1"}, {"name", ""}});
  rig.hub_says({{"type", "device_removed"}, {"dev_id", "stranger"}});
  rig.hub_says({{"type", "Device_Removed"}, {"dev_id", "p1"}});
  // One tick per frame, as a tick takes just one.
  for (int i = 0; i < 4; ++i) rig.tick();
  EXPECT_THAT(rig.backend->names(), ElementsAre("renamed"));
  EXPECT_EQ(rig.backend->events[0].data, (util::Json{{"name", "X"}}));
  rig.chan->held_open = true;
  rig.hub_says({{"type", "device_removed"}, {"dev_id", "p1"}});
  rig.tick();
  EXPECT_THAT(rig.backend->names(), ElementsAre("renamed", "device_removed"));
  EXPECT_TRUE(rig.chan->phones.empty());
  EXPECT_TRUE(rig.chan->held_open);  // removal by the hub leaves the marker
}

// Approval needs both auto_approve and an open window. The backend hears of the request in all
// three cases, and before any approval, so event 0 is the same each time.
TEST(TickTest, PairRequestsAreApprovedOnlyInsideOurOwnPairingWindow) {
  struct Case {
    bool auto_approve;
    bool window;
    bool approved;
  };
  for (Case c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
    TickRig rig;
    rig.chan->auto_approve = c.auto_approve;
    rig.tick();
    if (c.window) {
      ASSERT_TRUE(run(rig.chan->new_pairing_key()).ok());
    }
    rig.hub_says({{"type", "pair_request"}, {"pair_id", "pr-1"}, {"device_name", "Pixel"}});
    rig.tick();
    EXPECT_EQ(rig.backend->events[0].event, "pair_request");
    EXPECT_EQ(rig.backend->events[0].dev_id, "pr-1");
    EXPECT_EQ(rig.backend->events[0].data, (util::Json{{"device_name", "Pixel"}}));
    EXPECT_EQ(rig.api->approvals.size(), c.approved ? 1u : 0u);
    // "phone-1" is the device id in the fake hub API's default approval reply.
    EXPECT_EQ(rig.chan->phones.count("phone-1"), c.approved ? 1u : 0u);
  }
}

TEST(TickTest, ApprovalRegistersThePhoneWithTheHubsOrOurTime) {
  TickRig rig;
  rig.tick();
  // A record under the id that the approval will return, so that pairing has to replace it.
  Phone& old = rig.ready_phone("phone-1");
  (void)old;
  // The fake's state is held instead of the Phone, whose contents are overwritten by the approval.
  FakePeerState& old_peer = rig.peer_of_last();
  ASSERT_TRUE(run(rig.chan->new_pairing_key()).ok());
  rig.hub_says({{"type", "pair_request"}, {"pair_id", "pr-1"}});
  rig.tick();
  const Phone& phone = rig.chan->phones["phone-1"];
  EXPECT_EQ(phone.name, "Pixel");
  ASSERT_TRUE(phone.paired_at.has_value());
  // Only the form is checked: UTC, to the second, with a closing Z.
  EXPECT_TRUE(std::regex_match(*phone.paired_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(phone.peer, nullptr);
  EXPECT_TRUE(old_peer.dropped);  // the record it replaced closed its connection
  EXPECT_FALSE(rig.chan->pairing_deadline.has_value());
  EXPECT_THAT(rig.backend->names(), ElementsAre("pair_request", "paired"));

  // The key paired one phone: a second request is not approved.
  rig.hub_says({{"type", "pair_request"}, {"pair_id", "pr-2"}});
  rig.tick();
  // The approval closed the window, so the count stays at 1 although auto_approve is still on.
  EXPECT_EQ(rig.api->approvals.size(), 1u);
}

// A reply without dev_id must not create a record under an empty key, nor send "paired" to the
// backend.
TEST(TickTest, ApprovalWithoutDeviceIdIsIgnoredWithALine) {
  TickRig rig;
  rig.tick();
  ASSERT_TRUE(run(rig.chan->new_pairing_key()).ok());
  rig.api->approve_reply = util::Json{{"name", "Pixel"}};
  rig.hub_says({{"type", "pair_request"}, {"pair_id", "pr-1"}});
  EXPECT_THAT(rig.tick_logged(), HasSubstr("[chan] pairing approval without dev_id — ignored\n"));
  EXPECT_EQ(rig.chan->phones.count(""), 0u);
  EXPECT_THAT(rig.backend->names(), ElementsAre("pair_request"));

  // Now the approval call itself fails. The window must stay open, so that the phone can ask again
  // with the same key.
  rig.api->approve_reply = util::Error{"/x: status code 500"};
  rig.hub_says({{"type", "pair_request"}, {"pair_id", "pr-2"}});
  EXPECT_THAT(rig.tick_logged(), Not(HasSubstr("pr-2")));
  EXPECT_TRUE(rig.chan->approval_deadline.has_value());  // the window stays open
}

// The first request goes out in the tick that sees the failed state. The gaps after it are 2, 5,
// 10, 20 and then 30 s, which gives 0, 2, 7, 17, 37, 67, 97 and 127. The loop runs to 130 s to
// include the giving up, which drops the peer but keeps the phone's record.
TEST(TickTest, DeskRestartsFollowTheScheduleThenGiveUp) {
  TickRig rig;
  rig.tick();
  rig.ready_phone("p1");
  rig.peer_of_last().events.push_back(event::StateChange{kFailed});
  std::vector<int> sent_at;
  std::string log;
  for (int s = 0; s <= 130; ++s) {
    // Keeps the 75 s silence rule out of the way; a reconnect would change last() and break the
    // counting of sent frames.
    rig.chan->last_rx = rig.clock.now;
    size_t before = rig.connector.last().sent_of_type("ice_restart").size();
    log += rig.tick_logged();
    if (rig.connector.last().sent_of_type("ice_restart").size() != before) sent_at.push_back(s);
    rig.clock.advance(1);
  }
  EXPECT_EQ(sent_at, (std::vector<int>{0, 2, 7, 17, 37, 67, 97, 127}));
  EXPECT_EQ(rig.connector.last().sent_of_type("ice_restart").back(),
            (util::Json{{"type", "ice_restart"}, {"to", "p1"}, {"n", 8}}));
  EXPECT_THAT(log, HasSubstr("[chan] p1 → ice_restart #1\n"));
  EXPECT_THAT(log, HasSubstr("[chan] p1 pc state 4\n"));
  EXPECT_THAT(log, HasSubstr("[chan] p1 ICE down — restart (세션 유지, 재협상 요청 예정)\n"));
  EXPECT_THAT(log, HasSubstr("[chan] p1 restart exhausted — dropping session (phone rebuild)\n"));
  EXPECT_THAT(rig.backend->names(), ElementsAre("phone_restarting", "phone_gone"));
  EXPECT_EQ(rig.chan->phones["p1"].peer, nullptr);
  EXPECT_FALSE(rig.chan->phones["p1"].restarting);
}

// 100 s is past the ping interval, the silence limit and the backoff, so any upkeep still running
// would show as a new attempt or another read.
TEST(TickTest, NothingHappensAfterGoingAway) {
  TickRig rig;
  rig.tick();
  run(rig.chan->announce_going_away("quit"));
  int recvs = rig.connector.last().recvs;
  rig.clock.advance(100);
  rig.tick();
  EXPECT_EQ(rig.connector.attempts, 1);
  EXPECT_EQ(rig.connector.last().recvs, recvs);
}

}  // namespace
}  // namespace dc::chan::testing

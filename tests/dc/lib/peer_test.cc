// The Peer's own checks and error texts, before any transport is involved.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "lib/log.h"
#include "lib/peer.h"
#include "testpeer/test_peer.h"

namespace dc {
namespace {

using namespace std::chrono_literals;

// Drives a Peer in-process over loopback and checks its error strings, the order of its events,
// its port range, its handling of odd configuration and what it logs. The usual path is to make a
// Peer, take its event receiver, hand it an offer gathered from a short-lived TestPeer, then read
// events until none comes for a set time. The receiver can be taken only once per Peer, so a test
// keeps it in a local. offer() is public because the free function log_of_one_answer calls it
// through the fixture reference.
class PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("KNB_ICE_LOG", "none", 1); }

  // A failed create is reported with its error text and gives nullptr, because a function that
  // returns a value cannot use ASSERT.
  std::unique_ptr<Peer> make(Config config = {.bind_address = "127.0.0.1"}) {
    auto peer = Peer::create(config);
    EXPECT_TRUE(peer) << peer.error();
    return peer ? std::move(*peer) : nullptr;
  }

  // A real offer from a test phone.
 public:
  // The phone lives only for this call, so the result is a bare SDP text that no one stands
  // behind. It is empty when 2 s pass without any event.
  std::string offer() {
    auto phone = testing::TestPeer::create({});
    EXPECT_TRUE(phone);
    (*phone)->open_channel("main");
    EXPECT_TRUE((*phone)->create_offer());
    testing::EventWaiter waiter((*phone)->events());
    while (auto event = waiter.next(2s)) {
      if (auto* description = std::get_if<event::LocalDescription>(&*event)) return description->sdp;
    }
    return "";
  }
};

TEST_F(PeerTest, DescriptionAndCandidateErrorsKeepTheirTexts) {
  auto peer = make();
  EXPECT_EQ(peer->add_remote_candidate("candidate:1 1 udp 1 127.0.0.1 5000 typ host").error(),
            "rtcAddRemoteCandidate failed (-3)");  // no description yet
  // The explicit length keeps the NUL inside the string: "v=0" and the NUL make 4 bytes, where the
  // literal alone would end at the NUL. The type below is built the same way, with 6.
  EXPECT_EQ(peer->set_remote_description(std::string("v=0\0", 4), "offer").error(), "bad sdp");
  EXPECT_EQ(peer->set_remote_description("v=0", std::string("offer\0", 6)).error(), "bad sdp");
  EXPECT_EQ(peer->set_remote_description("v=0\r\n", "offer").error(), "rtcSetRemoteDescription failed (-1)");
  // A well-formed description is still refused as an answer here, since this peer has made no
  // offer. The refusal must leave the peer usable, as the next line applies an offer to it.
  EXPECT_EQ(peer->set_remote_description(offer(), "answer").error(), "rtcSetRemoteDescription failed (-3)");
  ASSERT_TRUE(peer->set_remote_description(offer(), "offer"));
  EXPECT_EQ(peer->add_remote_candidate(std::string("candidate:1\0", 12)).error(), "bad cand");
  EXPECT_EQ(peer->add_remote_candidate("candidate:nonsense").error(), "rtcAddRemoteCandidate failed (-1)");
  // A browser's mDNS host candidate is skipped without an error, as is the end of candidates.
  EXPECT_TRUE(peer->add_remote_candidate("candidate:1 1 udp 2122260223 8d4e6b0a.local 54321 typ host"));
  // The "a=" of an SDP attribute line is accepted in front of a candidate.
  EXPECT_TRUE(peer->add_remote_candidate("a=candidate:2 1 udp 2122260223 127.0.0.1 54321 typ host"));
  EXPECT_TRUE(peer->add_remote_candidate(""));
  peer->close();
  // A closed peer gives the same error as one that has no description yet.
  EXPECT_EQ(peer->add_remote_candidate("candidate:1 1 udp 1 127.0.0.1 5000 typ host").error(),
            "rtcAddRemoteCandidate failed (-3)");
}

TEST_F(PeerTest, TheAnswerIsPostedBeforeItsCandidates) {
  auto peer = make();
  EventReceiver events = peer->events();
  testing::EventWaiter waiter(events);
  ASSERT_TRUE(peer->set_remote_description(offer(), "offer"));
  // Whatever comes first must be the description. A candidate posted ahead of it would make get_if
  // return null and stop the test below.
  auto first = waiter.next(2s);
  ASSERT_TRUE(first);
  auto* answer = std::get_if<event::LocalDescription>(&*first);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->type, "answer");
  EXPECT_NE(answer->sdp.find("a=setup:active\r\n"), std::string::npos);
  EXPECT_NE(answer->sdp.find("a=max-message-size:262144\r\n"), std::string::npos);
  bool candidate = false;
  // The loop has no end marker to wait for, so 500 ms of silence counts as the end of gathering.
  while (auto event = waiter.next(500ms)) {
    if (auto* c = std::get_if<event::LocalCandidate>(&*event)) {
      candidate = true;
      EXPECT_EQ(c->mid, "0");
      EXPECT_TRUE(c->cand.starts_with("candidate:")) << c->cand;
      EXPECT_NE(c->cand.find("127.0.0.1"), std::string::npos) << c->cand;  // bound where asked
    }
  }
  EXPECT_TRUE(candidate);
}

TEST_F(PeerTest, APortRangeBoundsTheLocalCandidates) {
  // Both ends belong to the range, which leaves 21 ports to choose from.
  auto peer = make({.bind_address = "127.0.0.1", .port_range_begin = 47100, .port_range_end = 47120});
  EventReceiver events = peer->events();
  testing::EventWaiter waiter(events);
  ASSERT_TRUE(peer->set_remote_description(offer(), "offer"));
  int candidates = 0;
  while (auto event = waiter.next(500ms)) {
    if (auto* c = std::get_if<event::LocalCandidate>(&*event)) {
      ++candidates;
      // "candidate:<foundation> <component> <transport> <priority> <address> <port> typ ..."
      std::istringstream words(c->cand);
      std::string foundation, component, transport, priority, address;
      int port = 0;
      words >> foundation >> component >> transport >> priority >> address >> port;
      EXPECT_GE(port, 47100) << c->cand;
      EXPECT_LE(port, 47120) << c->cand;
    }
  }
  // Without this the test would pass when no candidate came at all.
  EXPECT_GT(candidates, 0);
}

TEST_F(PeerTest, UnusableServersAndBlankBindAddressesAreLeftOut) {
  // A NUL byte, an unknown scheme: left out, the connection is still made. A blank bind address
  // binds to any address.
  auto peer = make({.ice_servers = {std::string("stun:127.0.0.1\0x", 16), "http://127.0.0.1", "stun:127.0.0.1:3478"},
                    .bind_address = "  \t"});
  ASSERT_NE(peer, nullptr);
  // A bind address that is neither blank nor valid is not ignored: it fails the creation itself.
  auto bad = Peer::create({.bind_address = "not an address"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "rtcCreatePeerConnection failed (-2)");
}

// The level is fixed once per process; ctest runs each test in a process of its own.
std::string log_of_one_answer(PeerTest& test, int32_t level, std::string& offer, std::string& answer) {
  // Both callers have fixed this same level already, so for them the call changes nothing.
  log::init_level(level);
  ::testing::internal::CaptureStdout();
  // Created after the capture has begun, so that what it prints from its first moment on is
  // captured too.
  auto peer = Peer::create({.bind_address = "127.0.0.1"});
  EventReceiver events = (*peer)->events();
  testing::EventWaiter waiter(events);
  offer = test.offer();
  EXPECT_TRUE((*peer)->set_remote_description(offer, "offer"));
  // Waits for a full second without events before closing, so the log covers the answer and the
  // candidates after it.
  while (auto event = waiter.next(1s)) {
    if (auto* description = std::get_if<event::LocalDescription>(&*event)) answer = description->sdp;
  }
  (*peer)->close();
  return ::testing::internal::GetCapturedStdout();
}

// The value of the attribute `key` ("a=ice-pwd:", ...) in a description.
std::string value_of(const std::string& sdp, const std::string& key) {
  // With the key "a=ice-pwd:" and the text "a=ice-pwd:abcd\r\n", the value starts at 10, the '\r'
  // is at 14, and the result is "abcd". Only the first occurrence counts.
  size_t at = sdp.find(key);
  EXPECT_NE(at, std::string::npos) << key;
  at += key.size();
  return sdp.substr(at, sdp.find('\r', at) - at);
}

TEST_F(PeerTest, VerboseLogsShowDescriptionsWithoutCredentials) {
  log::init_level(log::kVerbose);
  if (!log::enabled(log::kVerbose)) GTEST_SKIP() << "another test fixed the level in this process";
  std::string offer, answer;
  std::string out = log_of_one_answer(*this, log::kVerbose, offer, answer);
  for (const std::string key : {"a=ice-ufrag:", "a=ice-pwd:", "a=fingerprint:"}) {
    // The attribute must appear with its value masked, as in "a=ice-pwd:***". This also proves
    // that the descriptions were logged, without which the two checks below would mean nothing.
    EXPECT_NE(out.find(key + "***"), std::string::npos) << key << "\n" << out;
    EXPECT_EQ(out.find(value_of(offer, key)), std::string::npos) << key;
    EXPECT_EQ(out.find(value_of(answer, key)), std::string::npos) << key;
  }
  // Each description is one line of the log, its own line ends escaped.
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_EQ(out.compare(start, 5, "[dc] "), 0) << out.substr(start, end - start);
}

TEST_F(PeerTest, DebugLogsShowNoDescriptions) {
  log::init_level(log::kDebug);
  // The test needs debug on and verbose off; any other level fixed earlier makes its checks
  // meaningless.
  if (log::enabled(log::kVerbose) || !log::enabled(log::kDebug)) GTEST_SKIP() << "another level is fixed";
  std::string offer, answer;
  std::string out = log_of_one_answer(*this, log::kDebug, offer, answer);
  EXPECT_EQ(out.find("a=ice-pwd"), std::string::npos) << out;
  EXPECT_EQ(out.find("a=fingerprint"), std::string::npos);
  EXPECT_EQ(out.find("candidate:"), std::string::npos);
}

TEST_F(PeerTest, TakingTheEventsTwiceStopsTheProgram) {
  // This style runs the test binary afresh for the death test instead of only forking, which would
  // copy a process whose other threads are gone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the dc thread is running
  auto peer = make();
  EventReceiver events = peer->events();
  EXPECT_DEATH(peer->events(), "events already taken");
}

}  // namespace
}  // namespace dc

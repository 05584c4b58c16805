/*
 * Checks the parts around the connection that need no peer: reading the log level from the
 * environment, fixing it once per process, masking secrets in log text, parsing STUN and TURN
 * URLs, and choosing host addresses. Most tests run a table of inputs through one function. The
 * environment and the log level belong to the whole process, so those tests set or read the
 * current state first and do not assume a fresh one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "lib/ice.h"
#include "lib/log.h"
#include "lib/peer.h"

namespace dc {
namespace {

TEST(LogLevelTest, KnbIceLogNamesTheLevelExactly) {
  struct Case {
    const char* value;  // null: unset
    int32_t level;
  };
  // The argument 5 is the fallback. Names match exactly: other case, surrounding spaces, an empty
  // value and unknown words all give the fallback, while "warn" and "warning" both mean 3.
  for (const Case& c : std::vector<Case>{{nullptr, 5},
                                         {"none", 0},
                                         {"fatal", 1},
                                         {"error", 2},
                                         {"warn", 3},
                                         {"warning", 3},
                                         {"info", 4},
                                         {"debug", 5},
                                         {"verbose", 6},
                                         {"Debug", 5},
                                         {" debug", 5},
                                         {"debug ", 5},
                                         {"DEBUG", 5},
                                         {"", 5},
                                         {"trace", 5},
                                         {"w\xFF", 5}}) {
    // setenv needs a string, so the null case removes the variable instead.
    if (c.value == nullptr) {
      unsetenv("KNB_ICE_LOG");
    } else {
      setenv("KNB_ICE_LOG", c.value, 1);
    }
    EXPECT_EQ(log_level_from_env(5), c.level) << (c.value ? c.value : "(unset)");
  }
  // A second fallback shows that 0 from "none" is a real result and not taken for a missing value,
  // and that the fallback is passed through as given.
  setenv("KNB_ICE_LOG", "none", 1);
  EXPECT_EQ(log_level_from_env(2), 0);
  unsetenv("KNB_ICE_LOG");
  EXPECT_EQ(log_level_from_env(2), 2);
}

TEST(LogLevelTest, TheFirstLevelStaysForTheProcess) {
  // May have no effect if the level was already fixed in this process, so the test records what is
  // enabled now instead of expecting kInfo.
  log::init_level(log::kInfo);
  bool info = log::enabled(log::kInfo);
  bool debug = log::enabled(log::kDebug);
  // Picks a level that would change the answer: kNone would switch info off, kVerbose would switch
  // it on. Both readings must stay as they were.
  log::init_level(info ? log::kNone : log::kVerbose);
  EXPECT_EQ(log::enabled(log::kInfo), info);
  EXPECT_EQ(log::enabled(log::kDebug), debug);
  EXPECT_FALSE(log::enabled(log::kNone));
}

TEST(LogMaskTest, IceCredentialsFingerprintsAndTurnCredentialsNeverShow) {
  std::string sdp =
      "a=ice-ufrag:abcd\r\na=ice-pwd:secretpassword123456789\r\n"
      "a=fingerprint:sha-256 AB:CD:EF\r\na=mid:0\r\n"
      "a=candidate:1 1 udp 2113937151 192.0.2.7 50000 typ host generation 0 ufrag abcd network-cost 999\r\n";
  // Only the secret values go. Mid and candidate address stay readable, and within the candidate
  // line just the word after "ufrag" is masked while the rest is kept.
  EXPECT_EQ(log::mask_secrets(sdp),
            "a=ice-ufrag:***\r\na=ice-pwd:***\r\na=fingerprint:***\r\na=mid:0\r\n"
            "a=candidate:1 1 udp 2113937151 192.0.2.7 50000 typ host generation 0 ufrag *** network-cost 999\r\n");
  // Everything between the scheme and the "@" is replaced, user name included; host, port and
  // query remain. A STUN URL has no credentials and comes back unchanged.
  EXPECT_EQ(log::mask_secrets("turn:1700000000%3Auser:c2VjcmV0@turn.example.org:3478?transport=udp"),
            "turn:***@turn.example.org:3478?transport=udp");
  EXPECT_EQ(log::mask_secrets("turns:u:p@[::1]:5349"), "turns:***@[::1]:5349");
  EXPECT_EQ(log::mask_secrets("stun:stun.example.org:19302"), "stun:stun.example.org:19302");
}

TEST(IceServerUrlTest, ReadsStunAndTurnUrls) {
  using Kind = ice::Server::Kind;
  using Transport = ice::Server::Transport;
  struct Case {
    std::string url;
    Kind kind;
    Transport transport;
    std::string host;
    uint16_t port;
    std::string user;
    std::string pass;
  };
  // Without a port, stun and turn get 3478 and turns gets 5349; without a transport, turn uses
  // UDP. Credentials are split before they are decoded, so "1700000000%3Aknb" becomes the user
  // "1700000000:knb" and its colon does not end the name. Brackets around an IPv6 host are
  // removed.
  for (const Case& c : std::vector<Case>{
           {"stun:stun.example.org:19302", Kind::kStun, Transport::kUdp, "stun.example.org", 19302, "", ""},
           {"stun:192.0.2.1", Kind::kStun, Transport::kUdp, "192.0.2.1", 3478, "", ""},
           {"turn:u:p@127.0.0.1:3479?transport=udp", Kind::kTurn, Transport::kUdp, "127.0.0.1", 3479, "u", "p"},
           {"turn:1700000000%3Aknb:c2Vj%2Fcg==@turn.example.org?transport=tcp", Kind::kTurn, Transport::kTcp,
            "turn.example.org", 3478, "1700000000:knb", "c2Vj/cg=="},
           {"turns:u:p@turn.example.org", Kind::kTurn, Transport::kTls, "turn.example.org", 5349, "u", "p"},
           {"turn://u:p@[::1]:3478", Kind::kTurn, Transport::kUdp, "::1", 3478, "u", "p"},
       }) {
    auto server = ice::parse_server_url(c.url);
    ASSERT_TRUE(server) << c.url;
    EXPECT_EQ(server->kind, c.kind) << c.url;
    EXPECT_EQ(server->transport, c.transport) << c.url;
    EXPECT_EQ(server->host, c.host) << c.url;
    EXPECT_EQ(server->port, c.port) << c.url;
    EXPECT_EQ(server->username, c.user) << c.url;
    EXPECT_EQ(server->password, c.pass) << c.url;
  }
  // Refused are a foreign scheme, a missing host, port 0, a port that is no number, an unknown
  // transport, an unclosed bracket and a broken percent escape.
  for (const char* bad : {"http://example.org", "turn:", "turn:host:0", "turn:host:abc", "turn:host?transport=sctp",
                          "turn:u:p@[::1", "turn:u%zz:p@host"}) {
    EXPECT_FALSE(ice::parse_server_url(bad)) << bad;
  }
  // A numeric host resolves to itself, so this needs no name server.
  auto numeric = ice::resolve(*ice::parse_server_url("stun:192.0.2.1:5000"));
  ASSERT_TRUE(numeric);
  EXPECT_EQ(numeric->host, "192.0.2.1");
}

// Host candidates name addresses a peer elsewhere can reach.
TEST(IceHostAddressTest, WildcardLoopbackAndLinkLocalAreNoHostAddresses) {
  struct Case {
    const char* address;
    bool reachable;
  };
  for (const Case& c : std::vector<Case>{{"192.0.2.2", true},
                                         {"10.213.7.2", true},
                                         {"2001:db8::2", true},
                                         {"fd00::2", true},
                                         {"0.0.0.0", false},
                                         {"127.0.0.1", false},
                                         {"127.3.4.5", false},
                                         {"169.254.10.1", false},
                                         {"::", false},
                                         {"::1", false},
                                         {"fe80::fc:ff:fe00:1", false},
                                         {"::ffff:192.0.2.2", false}}) {
    // Large enough for either family; the family field tells the function which layout to read.
    sockaddr_storage storage{};
    if (std::string_view(c.address).find(':') == std::string_view::npos) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &v4->sin_addr), 1) << c.address;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1) << c.address;
    }
    EXPECT_EQ(ice::is_reachable_host_address(reinterpret_cast<sockaddr*>(&storage)), c.reachable) << c.address;
  }
  // This machine's own: reachable ones of the family asked for, or loopback when it has none.
  std::vector<std::string> v4 = ice::host_addresses(AF_INET);
  // Holds on a machine without a network too, because loopback then takes the place of the missing
  // addresses.
  ASSERT_FALSE(v4.empty());
  for (const std::string& address : v4) {
    EXPECT_EQ(address.find(':'), std::string::npos) << address;
    if (address == "127.0.0.1") {
      // Loopback is a last resort, so it may not appear beside a reachable address.
      EXPECT_EQ(v4.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace dc

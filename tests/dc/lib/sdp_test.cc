/*
 * Checks the reading and writing of data channel descriptions and the choice of the DTLS role.
 * Three helpers produce offers in different layouts; the tests parse them whole or with one
 * fragment changed, so that a refusal has a single cause, and compare the error texts exactly. The
 * last test closes the circle by feeding the output of build() back to parse().
 */
#include "lib/sdp.h"

#include <gtest/gtest.h>

namespace dc::sdp {
namespace {

// 32 bytes as upper-case hexadecimal pairs joined by colons, 95 characters. The spelling matters,
// since the tests compare it directly with what format_fingerprint writes.
constexpr const char* kFp256 =
    "1E:A0:8C:3B:52:BB:D0:1F:F9:30:7D:64:A7:36:4A:2B:0D:5C:3C:5D:63:AD:E4:2F:7E:A6:D5:A9:2C:5F:B7:18";

// media_extra goes at the very end and so belongs to the data section. Passing "" gives an offer
// without a maximum message size. Each line in it needs its own "\r\n".
std::string chromium_offer(const std::string& media_extra = "a=max-message-size:262144\r\n") {
  return std::string(
             "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
             "a=extmap-allow-mixed\r\na=msid-semantic: WMS\r\n"
             "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
             "a=ice-ufrag:EsAw\r\na=ice-pwd:bP+XJMM09aR8AiX1jdukzR6Y\r\na=ice-options:trickle\r\n"
             "a=fingerprint:sha-256 ") +
         kFp256 + "\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n" + media_extra;
}

// Firefox puts the fingerprint at session level and the credentials in the section.
std::string firefox_offer() {
  // Differs from the Chromium offer in more than the place of the fingerprint: lines end in a bare
  // "\n", and the password comes before the user fragment. The parser has to cope with both.
  return std::string(
             "v=0\no=mozilla...THIS_IS_SDPARTA-99.0 7213338263587838540 0 IN IP4 0.0.0.0\ns=-\nt=0 0\n"
             "a=fingerprint:sha-256 ") +
         kFp256 +
         "\na=group:BUNDLE 0\na=ice-options:trickle\na=msid-semantic:WMS *\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\nc=IN IP4 0.0.0.0\na=sendrecv\n"
         "a=ice-pwd:4a4ee9a1c4d2a6e5d5c0a7a1\na=ice-ufrag:8f3c1b2a\na=mid:0\na=setup:actpass\n"
         "a=sctp-port:5000\na=max-message-size:1073741823\n";
}

// An audio section first, with credentials of its own that do not concern us.
std::string audio_then_data() {
  // The data section has no credentials of its own, while the sections before and after it carry a
  // fragment that must not leak into the result. The mid, setup and SCTP port differ from those in
  // the other helpers or sections, so a value taken from the wrong place shows.
  return std::string(
             "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 "
             "0\r\na=ice-ufrag:sess\r\na=ice-pwd:sessionpassword12345678\r\n"
             "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:audio\r\na=mid:0\r\na=setup:passive\r\n"
             "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\na=fingerprint:sha-256 ") +
         kFp256 +
         "\r\na=setup:active\r\na=sctp-port:5001\r\n"
         "a=candidate:1 1 udp 2122260223 192.0.2.2 50000 typ host generation 0\r\n"
         "a=candidate:2 1 udp 2122260223 4d1e3a.local 50001 typ host\r\na=end-of-candidates\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=ice-ufrag:video\r\n";
}

TEST(SdpParseTest, ReadsChromiumAndFirefoxOffers) {
  auto chromium = parse(chromium_offer());
  ASSERT_TRUE(chromium) << chromium.error();
  EXPECT_EQ(chromium->ice_ufrag, "EsAw");
  EXPECT_EQ(chromium->ice_pwd, "bP+XJMM09aR8AiX1jdukzR6Y");
  EXPECT_EQ(chromium->fingerprint.algorithm, "sha-256");
  // Formatting the digest again compares all 32 bytes at once and tests the formatter along with
  // the parser.
  EXPECT_EQ(format_fingerprint(chromium->fingerprint.digest), kFp256);
  EXPECT_EQ(chromium->setup, Setup::kActpass);
  EXPECT_EQ(chromium->mid, "0");
  EXPECT_EQ(chromium->sctp_port, 5000);
  EXPECT_EQ(chromium->max_message_size, 262144u);

  auto firefox = parse(firefox_offer());
  ASSERT_TRUE(firefox) << firefox.error();
  EXPECT_EQ(firefox->ice_ufrag, "8f3c1b2a");
  EXPECT_EQ(format_fingerprint(firefox->fingerprint.digest), kFp256);
  // The large value comes through as given; the parser does not cut it down to a limit of our own.
  EXPECT_EQ(firefox->max_message_size, 1073741823u);
}

TEST(SdpParseTest, TakesTheDataSectionOverridingTheSessionLevel) {
  auto desc = parse(audio_then_data());
  ASSERT_TRUE(desc) << desc.error();
  EXPECT_EQ(desc->ice_ufrag, "sess");  // from the session level: the audio section's is not ours
  EXPECT_EQ(desc->ice_pwd, "sessionpassword12345678");
  // The audio section says passive, so this value can only have come from the data section.
  EXPECT_EQ(desc->setup, Setup::kActive);
  EXPECT_EQ(desc->mid, "1");
  EXPECT_EQ(desc->sctp_port, 5001);
  // The data section names no size here, so the default applies.
  EXPECT_EQ(desc->max_message_size, kDefaultMaxMessageSize);
  // The parser keeps both candidates in order, the .local one included, and strips the leading
  // "a=" from each.
  ASSERT_EQ(desc->candidates.size(), 2u);
  EXPECT_EQ(desc->candidates[0], "candidate:1 1 udp 2122260223 192.0.2.2 50000 typ host generation 0");
  EXPECT_TRUE(desc->end_of_candidates);
}

TEST(SdpParseTest, MaximumMessageSizeAbsentZeroOrGiven) {
  struct Case {
    std::string line;
    uint64_t expected;
  };
  // A missing line gives the default of 65536, but an explicit 0 stays 0. The two must remain
  // distinct for whoever uses the description.
  for (const Case& c :
       std::vector<Case>{{"", 65536}, {"a=max-message-size:0\r\n", 0}, {"a=max-message-size:262144\r\n", 262144}}) {
    auto desc = parse(chromium_offer(c.line));
    ASSERT_TRUE(desc) << c.line;
    EXPECT_EQ(desc->max_message_size, c.expected) << c.line;
  }
  auto bad = parse(chromium_offer("a=max-message-size:-1\r\n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "bad max-message-size");
}

TEST(SdpParseTest, RefusesWhatCannotBeUsed) {
  // Changes the first occurrence only. If the fragment is not there, the text comes back
  // unchanged, parses well and fails the ASSERT_FALSE below, so a case that no longer matches the
  // offer cannot pass unnoticed.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  std::string good = chromium_offer();
  struct Case {
    std::string text;
    std::string error;
  };
  // A well-formed digest of 20 bytes, so that the algorithm is the only ground for refusing it.
  std::string sha1 = "a=fingerprint:sha-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB";
  for (const Case& c : std::vector<Case>{
           {replace(good, "a=fingerprint:sha-256 " + std::string(kFp256), ""), "missing fingerprint"},
           {replace(good, "a=fingerprint:sha-256 " + std::string(kFp256), sha1), "unsupported fingerprint"},
           {replace(good, ":18\r\n", "\r\n"), "bad fingerprint"},       // one byte short
           {replace(good, "1E:A0", "1E:G0"), "bad fingerprint"},        // not hexadecimal
           {replace(good, "1E:A0:8C", "1E-A0:8C"), "bad fingerprint"},  // wrong separator
           {replace(good, "a=ice-pwd:bP+XJMM09aR8AiX1jdukzR6Y\r\n", ""), "missing ice credentials"},
           {replace(good, "a=setup:actpass", "a=setup:holdconn"), "bad setup"},
           {replace(good, "a=sctp-port:5000", "a=sctp-port:0"), "bad sctp port"},
           {replace(good, "m=application 9", "m=application 0"), "data channel section rejected"},
           {replace(good, "webrtc-datachannel", "webrtc-something"), "no data channel section"},
           {"", "no data channel section"},
       }) {
    auto desc = parse(c.text);
    ASSERT_FALSE(desc) << c.error;
    EXPECT_EQ(desc.error(), c.error);
  }
}

TEST(SdpParseTest, PrefersASupportedFingerprintAmongSeveral) {
  // The sha-1 line is put ahead of the sha-256 one, so taking simply the first fingerprint would
  // fail.
  std::string text = chromium_offer();
  text.insert(text.find("a=fingerprint:"),
              "a=fingerprint:sha-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB\r\n");
  auto desc = parse(text);
  ASSERT_TRUE(desc) << desc.error();
  EXPECT_EQ(desc->fingerprint.algorithm, "sha-256");
  // 64 bytes need 64 * 3 - 1 = 191 characters: 128 digits and 63 colons. The upper-case name also
  // shows that the algorithm is matched without regard to case.
  std::string sha512 = "a=fingerprint:SHA-512 " + std::string(64 * 3 - 1, 'A');
  // The prefix is 22 characters long, so i counts within the digest. Colons go to 2, 5, and so on
  // up to 188, which leaves pairs of 'A' between them.
  for (size_t i = 2; i < sha512.size() - 22; i += 3) sha512[22 + i] = ':';
  std::string text512 = chromium_offer();
  // The sha-256 prefix is 22 characters long as well, so this replaces the whole attribute and
  // leaves its line end in place.
  text512.replace(text512.find("a=fingerprint:"), 22 + std::string(kFp256).size(), sha512);
  auto desc512 = parse(text512);
  ASSERT_TRUE(desc512) << desc512.error();
  EXPECT_EQ(desc512->fingerprint.digest.size(), 64u);
}

TEST(SdpRoleTest, SetupAttributeDecidesTheDtlsRole) {
  struct Case {
    sdp::Setup remote;
    bool is_offer;
    // True when our side is the DTLS client, false when it is the server, empty when the attribute
    // settles nothing.
    std::optional<bool> client;
  };
  // We take the role opposite to the remote's: active makes us the server, passive the client.
  // Actpass leaves the choice to us in an offer, and we become the client; in an answer it decides
  // nothing, hence the empty result.
  for (const Case& c : std::vector<Case>{{Setup::kActpass, true, true},
                                         {Setup::kPassive, true, true},
                                         {Setup::kActive, true, false},
                                         {Setup::kActive, false, false},
                                         {Setup::kPassive, false, true},
                                         {Setup::kActpass, false, std::nullopt}}) {
    Description remote;
    remote.setup = c.remote;
    EXPECT_EQ(dtls_client_role(remote, c.is_offer), c.client) << static_cast<int>(c.remote) << " " << c.is_offer;
  }
}

TEST(SdpBuildTest, WritesOneDataSectionThatReadsBack) {
  LocalDescription local;
  local.session_id = 42;
  local.ice_ufrag = "abcd";
  local.ice_pwd = "0123456789abcdefghijkl";
  local.fingerprint_sha256 = kFp256;
  local.setup = Setup::kActive;
  local.mid = "data";
  std::string text = build(local);
  // The session id set above shows up as the second field of the origin line.
  EXPECT_NE(text.find("o=- 42 2 IN IP4 127.0.0.1\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=group:BUNDLE data\r\n"), std::string::npos);
  EXPECT_NE(text.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos);
  // Nothing above sets a size, so this is the one that build() announces unasked.
  EXPECT_NE(text.find("a=max-message-size:262144\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=ice-options:trickle\r\n"), std::string::npos);
  // The checks above look at the text alone; reading it back proves that the parser accepts it and
  // finds the same values.
  auto back = parse(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->ice_ufrag, "abcd");
  EXPECT_EQ(back->ice_pwd, "0123456789abcdefghijkl");
  EXPECT_EQ(format_fingerprint(back->fingerprint.digest), kFp256);
  EXPECT_EQ(back->setup, Setup::kActive);
  EXPECT_EQ(back->mid, "data");
  EXPECT_EQ(back->max_message_size, 262144u);
}

}  // namespace
}  // namespace dc::sdp

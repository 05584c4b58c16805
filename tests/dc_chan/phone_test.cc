/*
 * Checks when a lost connection is retried and how the ICE bind address and the IPv6 filter are
 * decided. The restart policy gets the time as an argument, so nothing here sleeps. The bind and
 * filter rules read environment variables, which belong to the whole process, so their tests set
 * them before the calls and unset them at the end.
 */
#include "dc/src/chan/phone.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace dc::chan {
namespace {

TEST(RestartPolicyTest, DueExactlyNowYieldsTheNextAttempt) {
  const Instant t0 = Instant{} + std::chrono::hours(1);
  RestartPolicy policy{.due = t0};
  EXPECT_EQ(policy.take_due(t0 - std::chrono::nanoseconds(1)), std::nullopt);
  // Taking an attempt also moves the due time on, which is why the same instant yields nothing the
  // second time.
  EXPECT_EQ(policy.take_due(t0), 1u);
  EXPECT_EQ(policy.take_due(t0), std::nullopt);  // the next one is 2 s later
  // A policy without a due time has nothing scheduled, however late it is.
  EXPECT_EQ(RestartPolicy{}.take_due(t0), std::nullopt);
}

TEST(RestartPolicyTest, EightRequestsAtTheScheduledTimesThenNothing) {
  const Instant t0 = Instant{} + std::chrono::hours(1);
  RestartPolicy policy{.due = t0};
  std::vector<int> sent_at;
  // The gaps are 2, 5, 10, 20, 30, 30 and 30 seconds, for instance 17 + 20 = 37 and 37 + 30 = 67.
  // Running on to 200 proves that no ninth request follows at 157.
  for (int s = 0; s <= 200; ++s) {
    if (auto n = policy.take_due(t0 + std::chrono::seconds(s))) {
      EXPECT_EQ(*n, sent_at.size() + 1);
      sent_at.push_back(s);
    }
  }
  EXPECT_EQ(sent_at, (std::vector<int>{0, 2, 7, 17, 37, 67, 97, 127}));
  EXPECT_EQ(policy.attempts, 8u);
}

TEST(IceRulesTest, BindAddressFromTheEnvironment) {
  ::unsetenv("KNB_ICE_BIND");
  EXPECT_EQ(ice_bind_address(), "0.0.0.0");
  for (const char* none : {"ANY", " any ", "   ", ""}) {
    ::setenv("KNB_ICE_BIND", none, 1);
    EXPECT_EQ(ice_bind_address(), std::nullopt) << "'" << none << "'";
  }
  ::setenv("KNB_ICE_BIND", " 10.0.0.2 ", 1);
  EXPECT_EQ(ice_bind_address(), "10.0.0.2");
  ::setenv("KNB_ICE_BIND", "\xff", 1);
  // The byte 0xff can't occur in UTF-8, and such a value falls back to the default of an unset
  // variable.
  EXPECT_EQ(ice_bind_address(), "0.0.0.0");
  ::unsetenv("KNB_ICE_BIND");
}

TEST(IceRulesTest, Ipv6FilterNeedsAnExactWordAndAnIpv4Bind) {
  ::unsetenv("KNB_ICE_BIND");
  struct Case {
    const char* value;
    bool on;
  };
  // Unlike the bind address, this value is neither trimmed nor compared without regard to case.
  for (Case c : {Case{"1", true}, Case{"on", true}, Case{"true", true}, Case{"TRUE", false}, Case{" 1", false},
                 Case{"yes", false}}) {
    ::setenv("KNB_ICE_IPV6_FILTER", c.value, 1);
    EXPECT_EQ(filter_ipv6_remote(), c.on) << c.value;
  }
  ::setenv("KNB_ICE_IPV6_FILTER", "1", 1);
  ::setenv("KNB_ICE_BIND", "any", 1);
  // The filter stays off when there is no IPv4 bind address, even though it is asked for.
  EXPECT_FALSE(filter_ipv6_remote());
  ::setenv("KNB_ICE_BIND", "::1", 1);
  EXPECT_FALSE(filter_ipv6_remote());
  ::unsetenv("KNB_ICE_BIND");
  ::unsetenv("KNB_ICE_IPV6_FILTER");
}

TEST(IceRulesTest, CandidateAddressDecidesIpv6) {
  EXPECT_TRUE(candidate_is_ipv6("candidate:1 1 udp 2122260223 fd00::2 50000 typ host"));
  // Only the candidate's own address counts, not the IPv6 one after raddr.
  EXPECT_FALSE(candidate_is_ipv6("candidate:1 1 udp 2122260223 192.0.2.2 50000 typ host raddr ::1"));
  EXPECT_TRUE(candidate_is_ipv6("x fe80::1"));
  // A colon alone does not make an IPv6 address.
  EXPECT_FALSE(candidate_is_ipv6("x a:b"));
}

TEST(IceRulesTest, StripKeepsLinesAndDropsIpv6Candidates) {
  EXPECT_EQ(strip_ipv6_candidates("v=0\r\na=candidate:1 1 udp 1 10.0.0.1 9 typ host\r\n"),
            "v=0\na=candidate:1 1 udp 1 10.0.0.1 9 typ host\n");
  EXPECT_EQ(strip_ipv6_candidates("v=0\n  a=candidate:1 1 udp 1 fd00::2 9 typ host\r\nm=x\n"), "v=0\nm=x\n");
  // When the dropped candidate is the first line, its newline stays in front; one dropped from the
  // middle, as above, leaves no gap. A missing final newline is not added.
  EXPECT_EQ(strip_ipv6_candidates("a=candidate:1 1 udp 1 fd00::2 9 typ host\nv=0"), "\nv=0");
}

}  // namespace
}  // namespace dc::chan

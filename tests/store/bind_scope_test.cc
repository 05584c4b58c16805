/*
 * Covers how a bind scope is read, stored and turned into addresses. Two readers are kept apart:
 * `parse` is lenient about case, spaces and synonyms, while `from_word` takes just the exact words
 * that `word` yields. The address tests feed fixed probe results to `pick_lan_address` and
 * `reachable_list`, which makes the selection rules testable without a network. Tests that consult
 * the real host check properties of the result instead of exact addresses.
 */
#include "store/bind_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace store {
namespace {

TEST(BindScopeTest, ParseTrimsAndIgnoresCase) {
  struct Case {
    std::string_view text;
    std::optional<BindScope> scope;
  };
  const Case cases[] = {
      {"  LocalHost \t", BindScope::Loopback},
      {"loopback", BindScope::Loopback},
      {"127.0.0.1", BindScope::Loopback},
      {"\u00A0LOOPBAC\u212A\u2003", BindScope::Loopback},  // Unicode space and the Kelvin sign lower-cased
      {"LAN", BindScope::Lan},
      {"local", BindScope::Lan},
      {"Local-Network", BindScope::Lan},
      {"0.0.0.0", BindScope::Global},
      {"global", BindScope::Global},
      {"WAN", BindScope::Global},
      {"all", BindScope::Global},
      {"world", BindScope::Global},
      {"public", std::nullopt},
      {"", std::nullopt},
      {"127.0.0.2", std::nullopt},
      {"local network", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BindScope::parse(c.text), c.scope) << c.text;
}

TEST(BindScopeTest, StoredWordsAreExactlyTheThreeLowerCaseWords) {
  // Writing a scope and reading it back must give the same scope, or a stored setting would change
  // meaning on reload.
  for (BindScope scope : {BindScope::Loopback, BindScope::Lan, BindScope::Global}) {
    auto read = BindScope::from_word(scope.word());
    ASSERT_TRUE(read) << scope.word();
    EXPECT_EQ(*read, scope);
  }
  EXPECT_EQ(BindScope().word(), "loopback");  // the default
  auto wrong = BindScope::from_word("Lan");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "unknown variant `Lan`, expected one of `loopback`, `lan`, `global`");
  EXPECT_FALSE(BindScope::from_word("localhost"));
  EXPECT_FALSE(BindScope::from_word(" lan"));
}

TEST(BindScopeTest, BindAddressPerScope) {
  EXPECT_EQ(BindScope(BindScope::Loopback).bind_addr(37921), "127.0.0.1:37921");
  EXPECT_EQ(BindScope(BindScope::Global).bind_addr(37921), "0.0.0.0:37921");
  // The lan address depends on the host's routes; without one it is 127.0.0.1.
  std::string lan = BindScope(BindScope::Lan).bind_addr(8080);
  ASSERT_TRUE(lan.ends_with(":8080")) << lan;
  // ":8080" is five characters, so this leaves the bare host.
  std::string host = lan.substr(0, lan.size() - 5);
  EXPECT_TRUE(host == "127.0.0.1" || !probe::is_unspecified_or_loopback(host)) << lan;
  EXPECT_EQ(host.find(':'), std::string::npos) << "lan binds an IPv4 address: " << lan;
}

TEST(BindScopeTest, LanAddressIsTheFirstUsableIpv4Probe) {
  using Probed = std::vector<std::optional<std::string>>;
  EXPECT_EQ(probe::pick_lan_address(Probed{std::nullopt, "10.0.0.5"}), "10.0.0.5");
  EXPECT_EQ(probe::pick_lan_address(Probed{"127.0.1.1", "192.168.1.2"}), "192.168.1.2");
  EXPECT_EQ(probe::pick_lan_address(Probed{"192.168.1.2", "10.0.0.5"}), "192.168.1.2");
  EXPECT_EQ(probe::pick_lan_address(Probed{"0.0.0.0", std::nullopt}), "127.0.0.1");
  EXPECT_EQ(probe::pick_lan_address(Probed{"2001:db8::1"}), "127.0.0.1");
  EXPECT_EQ(probe::pick_lan_address(Probed{}), "127.0.0.1");
}

TEST(BindScopeTest, UnusableAddresses) {
  // The whole 127.x.x.x range counts as loopback, hence 127.255.0.9. Text that is no address, such
  // as "host" or the empty string, also counts as unusable, so callers can filter with this one
  // check.
  for (std::string_view address : {"0.0.0.0", "127.0.0.1", "127.255.0.9", "::", "::1", "", "host", "[::1]"})
    EXPECT_TRUE(probe::is_unspecified_or_loopback(address)) << address;
  for (std::string_view address : {"10.0.0.1", "128.0.0.1", "126.255.255.255", "2001:db8::1", "fe80::1", "::2"})
    EXPECT_FALSE(probe::is_unspecified_or_loopback(address)) << address;
}

TEST(BindScopeTest, ReachableListBracketsIpv6DropsRepeatsAndSorts) {
  using Probed = std::vector<std::optional<std::string>>;
  // A LAN IPv4 address found by both IPv4 probes and a global IPv6 address.
  EXPECT_EQ(probe::reachable_list(Probed{"192.168.1.20", "192.168.1.20", "2001:db8::5"}, 37921),
            (std::vector<std::string>{"192.168.1.20:37921", "[2001:db8::5]:37921"}));
  EXPECT_EQ(probe::reachable_list(Probed{"10.0.0.9", "10.0.0.10", std::nullopt}, 80),
            (std::vector<std::string>{"10.0.0.10:80", "10.0.0.9:80"}));  // byte order, not numeric
  EXPECT_TRUE(probe::reachable_list(Probed{"127.0.0.1", "0.0.0.0", "::1", "::", std::nullopt}, 80).empty());
  EXPECT_TRUE(probe::reachable_list(Probed{}, 80).empty());
}

TEST(BindScopeTest, ProbeReadsTheLocalAddressOfAConnectedSocket) {
  // Connecting to the loopback address needs no network and picks 127.0.0.1 as the local side.
  EXPECT_EQ(probe::local_address_toward("127.0.0.1:80"), "127.0.0.1");
  // A target needs a numeric address and a port within 16 bits: these lack a port, leave it empty,
  // exceed 65535, miss the closing bracket or use a name. Each gives no result.
  for (std::string_view target : {"nonsense", "8.8.8.8", "8.8.8.8:", "8.8.8.8:99999", "[2001:db8::1:80", "dns:80"})
    EXPECT_EQ(probe::local_address_toward(target), std::nullopt) << target;
}

TEST(BindScopeTest, ReachableAddressesDegradeToFewerEntriesOffline) {
  // Whatever the host's routes are, the list holds only usable, distinct, sorted entries.
  std::vector<std::string> reachable = reachable_addrs(37921);
  EXPECT_LE(reachable.size(), 3u);
  EXPECT_TRUE(std::is_sorted(reachable.begin(), reachable.end()));
  EXPECT_EQ(std::adjacent_find(reachable.begin(), reachable.end()), reachable.end());
  for (const std::string& entry : reachable) {
    ASSERT_TRUE(entry.ends_with(":37921")) << entry;
    // ":37921" is six characters; the brackets around an IPv6 host go next, because the check
    // below treats a bracketed address as unusable.
    std::string host = entry.substr(0, entry.size() - 6);
    if (host.starts_with("[")) host = host.substr(1, host.size() - 2);
    EXPECT_FALSE(probe::is_unspecified_or_loopback(host)) << entry;
  }
}

TEST(BindScopeTest, LaunchOverrideKeepsTheLastText) {
  // The override is held outside any object, so this holds only while nothing earlier in the
  // process has set one.
  EXPECT_EQ(launch_override(), std::nullopt);
  set_launch_override("--access LAN");
  EXPECT_EQ(launch_override(), "--access LAN");
  set_launch_override("--access localhost");
  EXPECT_EQ(launch_override(), "--access localhost");
}

}  // namespace
}  // namespace store

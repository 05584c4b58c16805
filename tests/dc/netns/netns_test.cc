// Where the desk gathers its host candidates when KNB_ICE_BIND is unset: inside a network
// namespace whose one interface is a veth with a private address, the answer names that address,
// never the wildcard 0.0.0.0 nor loopback. Needs root and iproute2's `ip`; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

constexpr const char* kVethAddress = "10.213.7.2";

std::string ip_command() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (std::filesystem::exists(path)) return path;
  return {};
}

// A namespace with a veth pair: one end in it with kVethAddress, the other here; both up.
class VethNamespace {
 public:
  explicit VethNamespace(std::string ip) : ip_(std::move(ip)) {
    const std::string id = std::to_string(::getpid());
    name_ = "knb-ice-" + id;
    const std::string outside = "knbo" + id, inside = "knbi" + id;
    const std::vector<std::vector<std::string>> steps = {
        {"netns", "add", name_},
        {"link", "add", outside, "type", "veth", "peer", "name", inside},
        {"link", "set", inside, "netns", name_},
        {"-n", name_, "addr", "add", std::string(kVethAddress) + "/24", "dev", inside},
        {"-n", name_, "link", "set", inside, "up"},
        {"-n", name_, "link", "set", "lo", "up"},
        {"link", "set", outside, "up"},
    };
    for (const auto& step : steps) {
      test_support::Outcome outcome = test_support::run_binary(ip_, step);
      if (outcome.status != 0) {
        error_ = "ip " + step[0] + " " + step[1] + " " + step[2] + ": " + outcome.err;
        // A container may give root no right over the network (no CAP_NET_ADMIN).
        not_allowed_ = outcome.err.find("Operation not permitted") != std::string::npos ||
                       outcome.err.find("Permission denied") != std::string::npos;
        return;
      }
    }
  }
  ~VethNamespace() { (void)test_support::run_binary(ip_, {"netns", "del", name_}); }  // takes the pair along

  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  bool not_allowed() const { return not_allowed_; }

 private:
  std::string ip_;
  std::string name_;
  std::string error_;
  bool not_allowed_ = false;
};

TEST(HostCandidatesTest, NameTheInterfacesAddressNeverTheWildcard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  const std::string ip = ip_command();
  if (ip.empty()) GTEST_SKIP() << "needs iproute2's ip (scripts/install-deps installs it)";
  VethNamespace veth(ip);
  if (veth.not_allowed()) GTEST_SKIP() << "this machine allows no network namespace: " << veth.error();
  ASSERT_TRUE(veth.error().empty()) << veth.error();

  test_support::Outcome outcome = test_support::run_binary(
      ip, {"netns", "exec", veth.name(), "env", "-u", "KNB_ICE_BIND", "KNB_ICE_LOG=none", KNB_HOST_CANDIDATES});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::istringstream lines(outcome.out);
  int on_veth = 0, lines_seen = 0;
  for (std::string line; std::getline(lines, line);) {
    ++lines_seen;
    // "candidate:<foundation> <component> <transport> <priority> <address> <port> typ ..."
    std::istringstream words(line);
    std::string foundation, component, transport, priority, address;
    words >> foundation >> component >> transport >> priority >> address;
    EXPECT_NE(address, "0.0.0.0") << line;
    EXPECT_NE(address, "127.0.0.1") << line;
    on_veth += address == kVethAddress;
  }
  EXPECT_GE(on_veth, 1) << outcome.out;
  EXPECT_EQ(on_veth, lines_seen) << outcome.out;
}

}  // namespace

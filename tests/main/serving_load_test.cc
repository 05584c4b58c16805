// The servers of the real executable under crowds of connections and a narrowed access range:
// idle connections beyond the usual descriptor limit, and peers that a narrower range leaves out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "fake_hub/fake_hub.h"
#include "main/serving_program.h"
#include "support/local_address.h"

namespace app {
namespace {

// Connections to 127.0.0.1:port that each send one request and then stay open, idle between
// keep-alive requests (or closed by the server to make room). They go in batches of 64, each
// waited for until answered, so the server is never asked to take more at once than its queue
// of pending connections holds; until `deadline`.
class IdleSockets {
 public:
  IdleSockets(uint16_t port, size_t count, std::chrono::steady_clock::time_point deadline) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET /nothing-here HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    auto wait_for = [&](pollfd& socket, short events) {
      socket.events = events;
      socket.revents = 0;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return left.count() > 0 && ::poll(&socket, 1, static_cast<int>(left.count())) == 1;
    };
    constexpr size_t kBatch = 64;
    while (fds_.size() < count) {
      std::vector<pollfd> batch;
      for (size_t i = 0; i < kBatch && fds_.size() < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        fds_.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
          return;
        batch.push_back({.fd = fd});
      }
      for (pollfd& socket : batch) {
        if (!wait_for(socket, POLLOUT) || (socket.revents & (POLLERR | POLLHUP))) return;
        if (::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
          return;
      }
      for (pollfd& socket : batch) {
        if (!wait_for(socket, POLLIN)) return;
        ++answered_;
      }
    }
  }
  ~IdleSockets() {
    for (int fd : fds_) ::close(fd);
  }
  size_t answered() const { return answered_; }

 private:
  std::vector<int> fds_;
  size_t answered_ = 0;
};

// The status of a GET of `target` on 127.0.0.1:port, or none when the answer (the connect
// included) has not come by `deadline`.
std::optional<unsigned> answer_by(std::chrono::steady_clock::time_point deadline, uint16_t port,
                                  const std::string& target, const test_support::Fields& fields) {
  auto answer = std::async(std::launch::async, [=] {
    test_support::HttpConnection connection(port, std::nullopt, std::chrono::seconds(10));
    return connection.request("GET", target, fields).status;
  });
  if (answer.wait_until(deadline) != std::future_status::ready) return std::nullopt;  // waits out the request
  return answer.get();
}

class ServingLoadTest : public ServingProgramTest {};

TEST_F(ServingLoadTest, IdleConnectionsBeyondTheUsualDescriptorLimitLockNobodyOut) {
  // This side holds 2,200 idle sockets at once.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2400) GTEST_SKIP() << "this test needs 2,400 descriptors; the hard limit is " << limit.rlim_max;

  dc::chan::testing::FakeHub hub;  // the channel's control REST serves once the hub has been reached
  ::setenv("KNB_HUB_URL", hub.url().c_str(), 1);
  const uint16_t channel_port = test_support::free_port();
  ::setenv("KNB_CHANNEL_PORT", std::to_string(channel_port).c_str(), 1);
  RunningProgram program("/usr/bin/prlimit", {"--nofile=1024:1024", KNB_BINARY}, (home_.root() / "output").string());
  ASSERT_TRUE(log_has(listening_line())) << log();
  ASSERT_TRUE(test_support::eventually([&] {
    try {
      return test_support::http_request(channel_port, "GET", "/api/channel/hub-state", bearer()).status == 200;
    } catch (const std::exception&) {
      return false;  // not listening yet
    }
  })) << log();

  // More idle connections than the program has descriptors, to each server (they share the
  // program's descriptors). Idle between requests, they would hold their descriptors for the
  // idle time-out (60 s).
  for (const auto& [port, target] : {std::pair<uint16_t, std::string>{port_, "/api/device"},
                                     std::pair<uint16_t, std::string>{channel_port, "/api/channel/hub-state"}}) {
    IdleSockets crowd(port, 1100, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_EQ(crowd.answered(), 1100u) << target;
    EXPECT_EQ(answer_by(std::chrono::steady_clock::now() + std::chrono::seconds(10), port, target, bearer()), 200u)
        << target;
  }
}

TEST_F(ServingLoadTest, NarrowingTheRangeToLoopbackClosesTheConnectionsOfOtherPeers) {
  const std::optional<std::string> lan = test_support::non_loopback_address();
  if (!lan) GTEST_SKIP() << "this machine has no address besides loopback";
  home_.write(".knobulate/settings.json", R"({"version": 1, "bind_scope": "lan"})");
  auto program = start();
  ASSERT_TRUE(log_has("[api] listening on 127.0.0.1:" + std::to_string(port_) + " (scope lan)")) << log();

  test_support::HttpConnection events(port_, lan);
  events.send_raw("GET /api/events?token=" + token() +
                  " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  ASSERT_NE(events.read_until(R"({"scope":"hello"})").find("101 Switching Protocols"), std::string::npos);
  test_support::WsClient local_events(port_, "/api/events?token=" + token());
  ASSERT_EQ(local_events.read(), R"({"scope":"hello"})");

  test_support::HttpReply narrowed = test_support::http_request(port_, "POST", "/api/bind-scope", bearer(),
                                                                R"({"scope":"loopback"})", "application/json");
  ASSERT_EQ(narrowed.status, 200u) << narrowed.body;
  EXPECT_TRUE(events.closed_by_server()) << "the LAN's events socket ends with the range";
  home_.write(".knobulate/buttons/touched/button.yml", "id: touched\ntitle: Touched\ncommand: 'true'\n");
  EXPECT_EQ(local_events.read(), R"({"scope":"buttons","path":"buttons/touched/button.yml","resync":false})")
      << "this machine's stays";
}

}  // namespace
}  // namespace app

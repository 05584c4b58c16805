// What the supervisor's cycles rest on: the addresses of each scope and the rebind signal.
#include "api/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/rebind_signal.h"

namespace api {
namespace {

TEST(SupervisorTest, EachScopeListensOnItsAddresses) {
  EXPECT_EQ(listen_addresses(store::BindScope::Loopback, 37921), std::vector<std::string>{"127.0.0.1:37921"});
  EXPECT_EQ(listen_addresses(store::BindScope::Global, 0), std::vector<std::string>{"0.0.0.0:0"});
  std::vector<std::string> lan = listen_addresses(store::BindScope::Lan, 8080);
  ASSERT_EQ(lan.size(), 2u);
  EXPECT_EQ(lan[0], "127.0.0.1:8080");
  EXPECT_EQ(lan[1], store::BindScope(store::BindScope::Lan).bind_addr(8080));
}

TEST(RebindSignalTest, KeepsAtMostOnePermit) {
  RebindSignal signal;
  EXPECT_FALSE(signal.take());
  signal.notify();
  signal.notify();
  signal.notify();  // three signals while nobody waits...
  EXPECT_TRUE(signal.wait([] { return false; }));
  EXPECT_FALSE(signal.take()) << "...make one further cycle, not three";

  std::atomic<bool> other = false;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    other = true;  // read under the signal's lock by wait(), after wake()
    signal.wake();
  });
  EXPECT_FALSE(signal.wait([&] { return other.load(); })) << "the other condition ends the wait without a permit";
  later.join();

  std::thread notifier([&] { signal.notify(); });
  EXPECT_TRUE(signal.wait([] { return false; }));
  notifier.join();
}

}  // namespace
}  // namespace api

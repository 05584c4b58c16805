// The command queue with its one-shot replies, and the console task that feeds it.
#include "chan/cmd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "chan/console.h"
#include "dc_chan/fakes.h"

namespace chan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using dc::chan::testing::run_on;

Cmd line(std::string text) { return Cmd{Cmd::Line{std::move(text)}}; }

std::string text_of(const Cmd& cmd) { return std::get<Cmd::Line>(cmd.what).text; }

TEST(CmdQueueTest, ABlockedSenderWaitsForRoom) {
  CmdQueue queue;
  for (size_t i = 0; i < CmdQueue::kCapacity; ++i) ASSERT_TRUE(queue.send_blocking(line(std::to_string(i))));
  std::atomic<bool> sent = false;
  std::thread seventeenth([&] { sent = queue.send_blocking(line("16")); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(text_of(*queue.try_receive()), "0");
  seventeenth.join();
  EXPECT_TRUE(sent);
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(text_of(*queue.try_receive()), std::to_string(i));
  EXPECT_FALSE(queue.try_receive().has_value());
}

asio::awaitable<void> send_async(CmdQueue& queue, std::string text, std::optional<bool>& sent) {
  sent = co_await queue.send(line(std::move(text)));
}

TEST(CmdQueueTest, AnAsyncSenderWaitsForRoomWithoutBlockingItsThread) {
  CmdQueue queue;
  for (size_t i = 0; i < CmdQueue::kCapacity; ++i) ASSERT_TRUE(queue.send_blocking(line("x")));
  asio::io_context io;
  std::optional<bool> sent;
  asio::co_spawn(io, send_async(queue, "late", sent), asio::detached);
  io.run_for(50ms);  // returns: the sender does not hold the thread
  EXPECT_FALSE(sent.has_value());
  (void)queue.try_receive();
  io.run_for(200ms);
  EXPECT_EQ(sent, true);
}

TEST(CmdQueueTest, ClosingRefusesSendsAndWakesBlockedSenders) {
  CmdQueue queue;
  for (size_t i = 0; i < CmdQueue::kCapacity; ++i) ASSERT_TRUE(queue.send_blocking(line("x")));
  std::atomic<int> result = -1;
  std::thread blocked([&] { result = queue.send_blocking(line("y")) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  queue.close();
  blocked.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(queue.try_receive().has_value());
  asio::io_context io;
  EXPECT_FALSE(run_on(io, queue.send(line("z"))));
}

TEST(ReplyTest, AnAnswerFromAnotherThreadReachesTheWaiter) {
  asio::io_context io;
  std::pair<ReplySender<std::string>, ReplyReceiver<std::string>> reply = make_reply<std::string>(io.get_executor());
  std::thread loop([sender = std::move(reply.first)]() mutable {
    std::this_thread::sleep_for(50ms);
    sender.send("connected");
    sender.send("ignored");  // a reply is used once
  });
  EXPECT_EQ(run_on(io, reply.second.receive()), "connected");
  loop.join();
}

TEST(ReplyTest, AReplyDroppedUnansweredGivesNothing) {
  asio::io_context io;
  std::pair<ReplySender<int>, ReplyReceiver<int>> reply = make_reply<int>(io.get_executor());
  { ReplySender<int> dropped = std::move(reply.first); }
  EXPECT_EQ(run_on(io, reply.second.receive()), std::nullopt);
}

// A loop sharing the waiter's executor can be torn down in either order: here the context ends
// first, destroying the waiting coroutine, and the request still queued is dropped afterwards.
TEST(ReplyTest, ASenderOutlivingTheWaitersContextDoesNothing) {
  std::optional<ReplySender<std::string>> queued;
  bool answered = false;
  {
    asio::io_context io;
    std::pair<ReplySender<std::string>, ReplyReceiver<std::string>> reply = make_reply<std::string>(io.get_executor());
    queued.emplace(std::move(reply.first));
    asio::co_spawn(
        io,
        [&answered, receiver = std::move(reply.second)]() mutable -> asio::awaitable<void> {
          (void)co_await receiver.receive();
          answered = true;
        },
        asio::detached);
    io.run_for(20ms);
  }
  queued.reset();  // a freed context must not be posted to
  EXPECT_FALSE(answered);
}

// An answer whose moved-from copies, when dropped on the sending thread, wait there until `go` is
// set: the sender is then held inside its send, after handing the answer over.
struct HeldAnswer {
  inline static std::atomic<std::thread::id> sender{};
  inline static std::shared_future<void> go;
  bool moved_from = false;

  HeldAnswer() = default;
  HeldAnswer(HeldAnswer&& other) noexcept { other.moved_from = true; }
  HeldAnswer& operator=(HeldAnswer&& other) noexcept {
    other.moved_from = true;
    return *this;
  }
  ~HeldAnswer() {
    if (moved_from && std::this_thread::get_id() == sender.load()) go.wait();
  }
};

// The usual request: a context of its own for one answer, ended as soon as the answer is in,
// here while the sender has not yet come back from sending it.
TEST(ReplyTest, AWaiterMayEndItsContextWhileTheSenderIsStillSending) {
  std::promise<void> waiter_done;
  HeldAnswer::go = waiter_done.get_future().share();
  std::thread sending;
  {
    asio::io_context io;
    std::pair<ReplySender<HeldAnswer>, ReplyReceiver<HeldAnswer>> reply = make_reply<HeldAnswer>(io.get_executor());
    sending = std::thread([sender = std::move(reply.first)]() mutable {
      HeldAnswer::sender = std::this_thread::get_id();
      sender.send(HeldAnswer());
    });
    EXPECT_TRUE(run_on(io, reply.second.receive()).has_value());
  }
  waiter_done.set_value();  // the receiver and its context are gone; the sender goes on now
  sending.join();
  HeldAnswer::sender = std::thread::id();
}

// The console task over a file descriptor: what it queued, in order.
std::vector<std::string> console_lines_of(int fd) {
  CmdQueue queue;
  std::vector<std::string> lines;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    read_console(queue, fd);
    done = true;
  });
  // Take lines while the reader runs, so that more than 16 never block it.
  while (!done) {
    while (std::optional<Cmd> cmd = queue.try_receive()) lines.push_back(text_of(*cmd));
    std::this_thread::sleep_for(1ms);
  }
  reader.join();
  while (std::optional<Cmd> cmd = queue.try_receive()) lines.push_back(text_of(*cmd));
  return lines;
}

TEST(ConsoleReaderTest, ReadsAFileLineByLine) {
  char path[] = "/tmp/knb-console-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string long_line(20000, 'k');  // longer than the read buffer
  const std::string text = "key\r\n\n  devices \n" + long_line + "\nunpair a\tb\nlast without end";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(console_lines_of(fd),
            (std::vector<std::string>{"key", "", "  devices ", long_line, "unpair a\tb", "last without end"}));
  ::close(fd);
  ::unlink(path);
}

TEST(ConsoleReaderTest, ReadsAPipeAsLinesComeAndStopsAtALineThatIsNotUtf8) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([out = fds[1]] {
    for (const char* chunk : {"ke", "y\nquit", "\n", "bad \xff line\n", "never\n"}) {
      (void)!::write(out, chunk, std::strlen(chunk));
      std::this_thread::sleep_for(20ms);
    }
    ::close(out);
  });
  EXPECT_EQ(console_lines_of(fds[0]), (std::vector<std::string>{"key", "quit"}));
  writer.join();
  ::close(fds[0]);
}

TEST(ConsoleReaderTest, EndsWhenTheQueueIsGone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  CmdQueue queue;
  queue.close();
  std::thread reader([&] { read_console(queue, fds[0]); });
  (void)!::write(fds[1], "key\n", 4);
  reader.join();  // returns although the pipe stays open
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace chan

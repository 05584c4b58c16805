// runner::OutputPump: reads a child's stdout and stderr pipes as the output comes, into memory
// (or, for a one-shot run, into an OutputText of each stream that spools what outgrows memory)
// and, chunk by chunk in arrival order, into the button's live tail. Shared by one-shot runs and
// the service supervisor.
//
//   OutputPump pump(child.take_stdout(), child.take_stderr(), tail_file);
//   asio::steady_timer deadline(executor);
//   deadline.expires_at(...);                      // time_point::max() for no deadline
//   bool finished = co_await pump.run(deadline);   // false: the deadline came first
//
// Each read takes at most 8,192 bytes from a pipe that has data; when both have, one of them at
// random, so neither starves. A pipe counts as finished at its end of file or at a failed read
// (which is not reported). Only waits are raced against the deadline, never reads, so no output
// is lost to it. Not thread-safe: one coroutine drives a pump.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/process.h"
#include "runner/output_text.h"

namespace runner {

class OutputPump {
 public:
  static constexpr size_t kReadSize = 8192;

  // `tail_file`: the live tail to append each chunk to, or none.
  OutputPump(std::optional<platform::ReadPipe> out, std::optional<platform::ReadPipe> err,
             std::optional<std::filesystem::path> tail_file);

  // Keep only about the last `bytes` of each stream in memory (at least `bytes`, at most twice
  // that): for a service that runs for days, whose record needs only the tail. 0 keeps it all.
  void keep_last(size_t bytes) { keep_last_ = bytes; }

  // Decodes each stream into an OutputText as it comes, spooling what outgrows memory into
  // `spool_dir`, in place of keeping the raw bytes (a one-shot run's reply carries it all).
  void collect_text(const std::string& spool_dir);

  // Pumps until both pipes are finished (true) or the timer has expired (false). Data that is
  // ready is always read before the timer is looked at, and a pump that finishes at the moment
  // the timer expires has finished.
  boost::asio::awaitable<bool> run(boost::asio::steady_timer& timer);

  // Stops reading: whatever is still open is closed.
  void abandon();

  // What came so far (or its tail, see keep_last); empty when collecting text.
  std::string& stdout_bytes() { return streams_[0].data; }
  std::string& stderr_bytes() { return streams_[1].data; }
  // The text that came, once collect_text was asked for; each can be taken once.
  OutputText take_stdout_text() { return streams_[0].take_text(); }
  OutputText take_stderr_text() { return streams_[1].take_text(); }

 private:
  struct Stream {
    std::optional<platform::ReadPipe> pipe;  // none once finished
    std::string data;
    std::optional<OutputCollector> text;
    bool open() const { return pipe.has_value(); }
    void finish() { pipe.reset(); }
    OutputText take_text() { return text ? text->finish() : OutputText(); }
  };

  Stream* pick_ready();
  boost::asio::awaitable<void> read_from(Stream& stream);
  boost::asio::awaitable<void> wait_readable(boost::asio::steady_timer& timer);

  std::array<Stream, 2> streams_;
  std::optional<std::filesystem::path> tail_file_;
  size_t keep_last_ = 0;
  std::array<char, kReadSize> buffer_;
  std::minstd_rand random_{std::random_device{}()};
  std::bernoulli_distribution coin_;
};

// Completes when the timer expires or its wait is cancelled.
boost::asio::awaitable<void> wait_until(boost::asio::steady_timer& timer);

}  // namespace runner

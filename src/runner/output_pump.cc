/*
 * Drives both pipes from one coroutine loop. Each round of run() reads one chunk from a stream
 * that is readable now, and suspends in wait_readable() only when neither is. A chunk goes to the
 * tail file first, then to the stream's collector or its raw string. Resetting a stream's pipe
 * marks it finished, and run() succeeds once both are reset.
 */
#include "runner/output_pump.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/run_files.h"

namespace runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// as_tuple delivers a cancelled wait as a value, so losing the race against a pipe throws nothing.
asio::awaitable<void> wait_until(asio::steady_timer& timer) {
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

OutputPump::OutputPump(std::optional<platform::ReadPipe> out, std::optional<platform::ReadPipe> err,
                       std::optional<std::filesystem::path> tail_file)
    : tail_file_(std::move(tail_file)) {
  streams_[0].pipe = std::move(out);
  streams_[1].pipe = std::move(err);
}

asio::awaitable<bool> OutputPump::run(asio::steady_timer& timer) {
  for (;;) {
    // Tested before the expiry, so a pump whose last pipe closed just as time ran out still
    // returns true.
    if (!streams_[0].open() && !streams_[1].open()) co_return true;
    if (timer.expiry() <= std::chrono::steady_clock::now()) co_return false;
    if (Stream* ready = pick_ready()) {
      co_await read_from(*ready);
      continue;
    }
    co_await wait_readable(timer);
  }
}

void OutputPump::collect_text(const std::string& spool_dir) {
  for (Stream& stream : streams_) stream.text.emplace(spool_dir);
}

void OutputPump::abandon() {
  for (Stream& stream : streams_) stream.finish();
}

OutputPump::Stream* OutputPump::pick_ready() {
  bool ready[2];
  for (int i = 0; i < 2; ++i) ready[i] = streams_[i].open() && streams_[i].pipe->readable_now();
  if (ready[0] && ready[1]) return &streams_[coin_(random_) ? 1 : 0];
  if (ready[0]) return &streams_[0];
  if (ready[1]) return &streams_[1];
  return nullptr;
}

asio::awaitable<void> OutputPump::read_from(Stream& stream) {
  util::Result<size_t> n = co_await stream.pipe->async_read_some(buffer_);
  if (!n || *n == 0) {
    stream.finish();
    co_return;
  }
  // The chunk points into buffer_, which both streams share, so it must be used up before the next
  // read.
  std::string_view chunk(buffer_.data(), *n);
  if (tail_file_) detail::append_tail_to(*tail_file_, chunk);
  if (stream.text) {
    stream.text->append(chunk);
    co_return;
  }
  // With keep_last_ at 10,000, two full reads (16,384 bytes) stay whole; a third makes 24,576 and
  // is cut to the last 10,000.
  stream.data.append(chunk);
  // Cut back only once twice the kept size has come, so each byte is moved about once.
  if (keep_last_ != 0 && stream.data.size() > 2 * keep_last_) stream.data.erase(0, stream.data.size() - keep_last_);
}

asio::awaitable<void> OutputPump::wait_readable(asio::steady_timer& timer) {
  Stream& a = streams_[0];
  Stream& b = streams_[1];
  if (a.open() && b.open()) {
    // Index 2 is the timer and needs no handling here, as run() checks the expiry next.
    auto which = co_await (a.pipe->async_wait_readable() || b.pipe->async_wait_readable() || wait_until(timer));
    if (which.index() == 0 && !std::get<0>(which)) a.finish();
    if (which.index() == 1 && !std::get<1>(which)) b.finish();
  } else {
    Stream& open = a.open() ? a : b;
    auto which = co_await (open.pipe->async_wait_readable() || wait_until(timer));
    if (which.index() == 0 && !std::get<0>(which)) open.finish();
  }
}

}  // namespace runner

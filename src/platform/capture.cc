/*
 * Runs a child process to its end on a private event loop, blocking the caller, and returns its
 * exit status with everything read from both output streams.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process.h"

namespace platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A read error ends the loop just as end of stream does, keeping the text read so far.
asio::awaitable<void> drain(ReadPipe& pipe, std::string& into) {
  char buffer[4096];
  for (;;) {
    util::Result<std::size_t> n = co_await pipe.async_read_some(buffer);
    if (!n || *n == 0) co_return;
    into.append(buffer, *n);
  }
}

}  // namespace

util::Result<Captured> run_and_capture(SpawnOptions options) {
  // Set whatever the caller chose, because collect dereferences both pipes unchecked.
  options.pipe_stdout = options.pipe_stderr = true;
  asio::io_context io;
  util::Result<Child> child = spawn(io.get_executor(), options);
  if (!child) return util::Error{child.error()};

  Captured captured;
  std::optional<util::Error> failure;
  auto collect = [&]() -> asio::awaitable<void> {
    std::optional<ReadPipe> out = child->take_stdout();
    std::optional<ReadPipe> err = child->take_stderr();
    // Both pipes are read at once: a child blocked on a full stderr would never close stdout.
    co_await (drain(*out, captured.stdout_text) && drain(*err, captured.stderr_text));
    util::Result<ExitStatus> status = co_await child->async_wait();
    if (status) {
      captured.status = *status;
    } else {
      failure = util::Error{status.error()};
    }
  };
  // The handler drops exceptions, so failure stays empty then; the waited() check catches an end
  // before the wait.
  asio::co_spawn(io, collect(), [](std::exception_ptr) {});
  io.run();
  if (failure) return *failure;
  if (!child->waited()) return util::Error{"the child could not be waited for"};
  return captured;
}

}  // namespace platform

/*
 * Carries typed text to the channel loop and runs it there. read_console cuts the input into
 * lines, blocking its thread while it waits, and queues each one. The loop later hands the text to
 * run_console_line, a coroutine because making a key and unpairing are awaited. The two halves
 * meet only in the queue, so the reading side never touches the controller.
 */
#include "chan/console.h"

#include <cerrno>
#include <string>

#include "chan/loop.h"
#include "dc/src/chan/hub_client.h"
#include "util/exit.h"
#include "util/log.h"
#include "util/text.h"

namespace chan {
namespace {

constexpr size_t kReadBuffer = 8 * 1024;

// Sends one line read from the console; false when the console should stop.
bool send_line(CmdQueue& queue, std::string line) {
  if (line.ends_with('\r')) line.pop_back();
  if (!util::is_valid_utf8(line)) return false;
  return queue.send_blocking(Cmd{Cmd::Line{std::move(line)}});
}

}  // namespace

boost::asio::awaitable<void> run_console_line(dc::chan::Chan& chan, std::string_view raw) {
  const std::string_view line = util::trim(raw);
  // Without a space, find gives npos and substr(0, npos) is the whole line, so a bare "devices"
  // still yields its command word.
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view argument = space == std::string_view::npos ? "" : line.substr(space + 1);

  if (word == "key") {
    (void)co_await issue_pairing_key(chan, /*print=*/true);  // a failure prints nothing
  } else if (word == "unpair") {
    const std::string dev_id(util::trim(argument));
    if (dev_id.empty()) {
      util::log_err("[chan] usage: unpair <dev_id>");
      co_return;
    }
    util::Status outcome = co_await chan.unpair_phone(dev_id);
    if (outcome)
      util::log_out("[chan] unpaired " + dev_id);
    else
      util::log_err("[chan] unpair " + dev_id + ": " + util::log_safe(outcome.error()));
  } else if (word == "devices") {
    util::log_out("[chan] devices: " + dc::chan::devices_json(chan.phone_names()));
  } else if (word == "quit") {
    util::log_out("[chan] quit");
    util::exit_now(0);
  } else {
    util::log_err("[chan] unknown cmd: " + std::string(line));
  }
}

void read_console(CmdQueue& queue, int fd) {
  std::string pending;
  char buffer[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    // Zero bytes means the end of input, so whatever is still pending can get no more text.
    if (n == 0) {
      // The last line may lack its line end.
      if (!pending.empty()) (void)send_line(queue, std::move(pending));
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      if (!send_line(queue, pending.substr(start, end - start))) return;
      start = end + 1;
    }
    // Keeps the unfinished tail for the next read: after "key\nunp" start is 4, so "key" has been
    // sent and "unp" waits for its rest.
    pending.erase(0, start);
  }
}

}  // namespace chan

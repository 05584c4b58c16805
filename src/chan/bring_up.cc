/*
 * Repeats a blocking build until it yields a controller, while the coroutine keeps answering
 * commands between short waits. Each attempt runs on a detached thread that posts its outcome to
 * the coroutine's executor, so the shared Attempt is filled in there and not on the build thread.
 * The text of the last failure goes into the replies to waiting commands until the next failure
 * replaces it. No number of failed builds ends the loop.
 */
#include "chan/bring_up.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "chan/loop.h"
#include "going_away/going_away.h"
#include "util/log.h"

namespace chan {
namespace {

namespace asio = boost::asio;
using Built = util::Result<std::unique_ptr<dc::chan::Chan>>;

// One build on its thread; the outcome is handed over on the loop's executor.
struct Attempt {
  explicit Attempt(const asio::any_io_executor& executor) : wake(executor) {}
  asio::steady_timer wake;  // cancelled when the outcome arrives
  std::optional<Built> outcome;
};

std::shared_ptr<Attempt> start_attempt(const BuildController& build, const asio::any_io_executor& executor) {
  auto attempt = std::make_shared<Attempt>(executor);
  try {
    // The attempt travels with the outcome and the thread keeps no hold of it: the loop may end
    // its executor once it has the outcome, and the attempt's timer must end before that, there.
    std::thread([build, attempt, executor]() mutable {
      Built built = build();
      asio::post(executor, [attempt = std::move(attempt), built = std::move(built)]() mutable {
        // The outcome is stored before the wait is cancelled, so the woken coroutine finds it.
        attempt->outcome = std::move(built);
        attempt->wake.cancel();
      });
    }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot be started counts as a failed build, so the usual back-off applies.
    attempt->outcome = util::Error{e.what()};
  }
  return attempt;
}

void answer_waiting(CmdQueue& queue, const std::optional<std::string>& failure) {
  while (std::optional<Cmd> cmd = queue.try_receive()) handle_command_without_controller(std::move(*cmd), failure);
  for (going_away::Request& request : going_away::take_pending()) request.answer(0);
}

}  // namespace

asio::awaitable<std::unique_ptr<dc::chan::Chan>> bring_up_controller(BuildController build, CmdQueue& queue,
                                                                     std::chrono::milliseconds second) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Empty throughout the first attempt, so commands answered then carry no failure text.
  std::optional<std::string> failure;
  uint64_t backoff_s = 0;
  asio::steady_timer pause(executor);
  for (;;) {
    std::shared_ptr<Attempt> attempt = start_attempt(build, executor);
    while (!attempt->outcome) {
      answer_waiting(queue, failure);
      attempt->wake.expires_after(kLoopPause);
      // Cancelling the timer completes the wait with an error. redirect_error keeps that from
      // being thrown, and the code is ignored because the loop tests the outcome itself.
      boost::system::error_code woken;
      co_await attempt->wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
    if (*attempt->outcome) co_return std::move(**attempt->outcome);

    failure = attempt->outcome->error();
    backoff_s = dc::chan::next_backoff_s(backoff_s);
    util::log_err("gui chan init: " + util::log_safe(*failure) + " (next in " + std::to_string(backoff_s) + "s)");
    // A back-off of 3 with the default second means 3 s from now; with a second of 10 ms it means
    // 30 ms.
    const auto retry_at = std::chrono::steady_clock::now() + static_cast<int64_t>(backoff_s) * second;
    for (auto now = std::chrono::steady_clock::now(); now < retry_at; now = std::chrono::steady_clock::now()) {
      answer_waiting(queue, failure);
      // The last pause is cut to end at retry_at, so polling does not push back the next attempt.
      pause.expires_at(std::min(retry_at, now + kLoopPause));
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
}

}  // namespace chan

// Work that blocks a thread (an HTTPS call, a process kill that waits up to two seconds) runs on
// a pool of threads of its own, never on the API's workers, which must stay free to serve:
//
//   auto call = [&] { return call_the_hub(); };
//   util::Result<Reply> reply = co_await api::run_blocking(call);
//
// The awaiting coroutine resumes on its own executor. An exception thrown by the work comes out
// of the co_await. The pool lives for the life of the process.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace api {

// The process-wide pool for blocking work.
boost::asio::thread_pool& blocking_pool();

namespace detail {

template <class Work>
auto run_on_blocking_pool(Work* work) -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  using T = std::invoke_result_t<Work&>;
  namespace asio = boost::asio;
  // The work travels in a plain (non-coroutine) function; the result and the error live in this
  // coroutine's frame, which stays put while it waits.
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr error;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        asio::post(blocking_pool(), [&, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<T>) {
              (*work)();
            } else {
              result.emplace((*work)());
            }
          } catch (...) {
            error = std::current_exception();
          }
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace detail

// Runs `work` on the blocking pool and completes with its result. `work` must outlive the
// co_await; keep it in a named local:
//
//   auto call = [&] { return slow(); };
//   auto result = co_await api::run_blocking(call);
//
// (GCC 12 destroys a lambda that is made inside a co_await expression twice, so the work is never
// a temporary there.)
template <class Work>
auto run_blocking(Work& work) -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  return detail::run_on_blocking_pool(&work);
}

}  // namespace api

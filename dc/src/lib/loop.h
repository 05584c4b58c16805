// The dc thread: one process-wide thread running a GMainContext of its own, on which every ICE
// agent, DTLS session and SCTP association of the process lives. usrsctp is process-global and
// libnice calls back on the context's thread, so all of the stack is touched only from here.
//
// Other threads reach it through post() (run later, never inline) and call() (run now and wait
// for the result; inline when already on the dc thread). The thread lives until the process ends.
// Every callback the C libraries make into this stack is noexcept: a failure inside one ends the
// process instead of unwinding through C frames.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <type_traits>

namespace dc::detail {

class Loop {
 public:
  // The loop, started on first use.
  static Loop& instance();

  GMainContext* context() const { return context_; }
  bool on_loop_thread() const;

  // Runs `task` on the dc thread after the current callback returns.
  void post(std::function<void()> task);

  template <class F>
  std::invoke_result_t<F> call(F&& task) {
    using R = std::invoke_result_t<F>;
    if (on_loop_thread()) return task();
    std::packaged_task<R()> packaged(std::forward<F>(task));
    auto result = packaged.get_future();
    post([&packaged] { packaged(); });
    return result.get();
  }

  // Calls `tick` every `interval_ms` on the dc thread until the returned source is destroyed
  // with g_source_destroy and unreferenced. `tick` returns false to stop.
  GSource* every(unsigned interval_ms, std::function<bool()> tick);

 private:
  Loop();
  GMainContext* context_;
  GThread* thread_ = nullptr;
};

}  // namespace dc::detail

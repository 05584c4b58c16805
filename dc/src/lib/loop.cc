/*
 * Runs closures from other threads on one GLib main loop thread. post() and every() wrap a closure
 * in a heap-allocated std::function and attach it as a source; run_task or run_tick calls it, and
 * GLib frees it through delete_function when the source goes. thread_main runs the context they
 * attach to.
 */
#include "loop.h"

namespace dc::detail {
namespace {

gboolean run_task(gpointer data) noexcept {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

gboolean run_tick(gpointer data) noexcept {
  return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

template <class F>
void delete_function(gpointer data) {
  delete static_cast<F*>(data);
}

gpointer thread_main(gpointer data) {
  auto* context = static_cast<GMainContext*>(data);
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);  // never quits: the stack serves the process until it ends
  return nullptr;
}

}  // namespace

Loop& Loop::instance() {
  // Never destroyed: callbacks may still run on the dc thread while the process exits.
  static Loop* loop = new Loop();
  return *loop;
}

Loop::Loop() : context_(g_main_context_new()) { thread_ = g_thread_new("dc", thread_main, context_); }

bool Loop::on_loop_thread() const { return g_thread_self() == thread_; }

void Loop::post(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  // Idle sources default to a lower priority, which would let socket and timer sources hold posted
  // tasks back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)),
                        delete_function<std::function<void()>>);
  g_source_attach(source, context_);
  // The context keeps its own reference until run_task returns G_SOURCE_REMOVE.
  g_source_unref(source);
}

GSource* Loop::every(unsigned interval_ms, std::function<bool()> tick) {
  GSource* source = g_timeout_source_new(interval_ms);
  g_source_set_callback(source, run_tick, new std::function<bool()>(std::move(tick)),
                        delete_function<std::function<bool()>>);
  g_source_attach(source, context_);
  // The creation reference passes to the caller, who must drop it.
  return source;
}

}  // namespace dc::detail

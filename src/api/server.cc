#include "api/server.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "api/access_range.h"
#include "api/connection_registry.h"
#include "api/io_threads.h"
#include "api/listener.h"
#include "api/routes.h"
#include "api/watcher.h"
#include "settings/bind.h"
#include "util/log.h"
#include "util/os_error.h"

namespace api {
namespace {

using asio::ip::tcp;

[[noreturn]] void exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// How a listener's serving ended.
struct ServeEnd {
  std::string failure;  // the exception's text; empty when it returned
  bool threw = false;
};

// One bound listener of a cycle, served on one thread, to which the supervisor posts its close.
struct Listener {
  explicit Listener(tcp::acceptor acceptor) : acceptor(std::move(acceptor)) {}
  tcp::acceptor acceptor;
  std::atomic<bool> stopping{false};
};

// The ends of a cycle's listeners, reported from the workers.
class Ends {
 public:
  explicit Ends(RebindSignal& wakes) : wakes_(wakes) {}
  // Once the lock is released the supervisor may be done with this object: nothing of it is
  // touched afterwards.
  void add(ServeEnd end) {
    RebindSignal& wakes = wakes_;
    {
      std::lock_guard lock(mutex_);
      ends_.push_back(std::move(end));
      added_.notify_all();
    }
    wakes.wake();
  }
  void wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    added_.wait(lock, [&] { return ends_.size() >= count; });
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return ends_.size();
  }
  ServeEnd first() {
    std::lock_guard lock(mutex_);
    return ends_.front();
  }

 private:
  RebindSignal& wakes_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<ServeEnd> ends_;
};

class Supervisor {
 public:
  Supervisor(IoThreads& threads, ApiState live, std::shared_ptr<ConnectionRegistry> connections)
      : threads_(threads), live_(std::move(live)), connections_(std::move(connections)) {}

  [[noreturn]] void run() {
    for (;;) cycle();
  }

 private:
  void cycle() {
    const store::BindScope scope = live_.scope->get();
    // A narrowed scope ends the connections of the peers it now leaves out, WebSockets included.
    connections_->close_unless([scope](const asio::ip::address& peer) { return peer_in_access_range(scope, peer); });
    auto router = std::make_shared<const Router>(api::router(live_));

    std::vector<std::unique_ptr<Listener>> listeners;
    std::optional<std::pair<std::string, BindFailure>> first_failure;
    for (const std::string& address : listen_addresses(scope, live_.port)) {
      auto bound = bind_listener(threads_.next().get_executor(), address);
      if (auto* failure = std::get_if<BindFailure>(&bound)) {
        util::log_err("[api] WARN: cannot bind " + address + ": " + failure->error);
        if (!first_failure) first_failure.emplace(address, *failure);
        continue;
      }
      util::log_err("[api] listening on " + address + " (scope " + std::string(scope.word()) + ")");
      listeners.push_back(std::make_unique<Listener>(std::move(std::get<tcp::acceptor>(bound))));
    }
    if (listeners.empty()) {
      const auto& [address, failure] = *first_failure;
      util::log_err("FATAL: cannot bind " + address + ": " + failure.error + " \u2014 is another copy running?");
      exit_process(bind_failure_exit_code(failure));
    }

    Ends ends(*live_.rebind);
    const Serving serving{.router = router,
                          .place = [&threads = threads_] { return threads.next().get_executor(); },
                          .connections = connections_};
    for (auto& listener : listeners)
      asio::co_spawn(listener->acceptor.get_executor(),
                     accept_connections(listener->acceptor, serving, listener->stopping),
                     [&ends](std::exception_ptr error) {
                       ends.add(error ? ServeEnd{util::exception_text(error), true} : ServeEnd{});
                     });

    if (!live_.rebind->wait([&] { return ends.count() > 0; })) {
      ServeEnd end = ends.first();
      util::log_err(end.threw ? "FATAL: api task failed: " + end.failure : "FATAL: api server stopped unexpectedly");
      exit_process(127);
    }

    util::log_err("[api] scope changed \u2014 rebinding\u2026");
    for (auto& listener : listeners) {
      listener->stopping = true;
      asio::post(listener->acceptor.get_executor(), [acceptor = &listener->acceptor] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
      });
    }
    // The next cycle may bind the same addresses: wait until every listener is closed. A
    // rebind asked for meanwhile stays for the next cycle's wait.
    ends.wait_for(listeners.size());
  }

  IoThreads& threads_;
  ApiState live_;
  std::shared_ptr<ConnectionRegistry> connections_;
};

}  // namespace

std::vector<std::string> listen_addresses(store::BindScope scope, uint16_t port) {
  const std::string loopback = "127.0.0.1:" + std::to_string(port);
  switch (scope) {
    case store::BindScope::Loopback:
      return {loopback};
    case store::BindScope::Lan:
      return {loopback, scope.bind_addr(port)};
    case store::BindScope::Global:
      return {scope.bind_addr(port)};
  }
  return {loopback};
}

void run_api_server(std::shared_ptr<runner::Runner> runner, std::shared_ptr<SharedToken> token, uint16_t port,
                    std::optional<store::BindScope> launch_scope) {
  // Never destroyed: its threads serve until the process ends.
  auto* threads = new IoThreads(std::max(1u, std::thread::hardware_concurrency()));

  ApiState live =
      ApiState::make(std::move(runner), std::move(token), port, launch_scope ? *launch_scope : settings::bind_scope());
  if (util::Status watching = spawn_watcher(live.events); !watching) {
    util::log_err("[api] " + watching.error() + " \u2014 the REST API is off");
    return;
  }
  Supervisor(*threads, std::move(live), ConnectionRegistry::process()).run();
}

}  // namespace api

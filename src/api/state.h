// api::ApiState: what every route handler of the local API works with. Copies are cheap and
// share everything: the runner, the bearer token, the events channel, the live bind scope and
// the rebind signal.
//
// Two exist while the program runs: the live one, made by the API server's supervisor, whose
// scope and rebind signal reach the listeners; and one for the desktop window's commands, which
// shares the runner and the token but has its own channel, scope and signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/access_range.h"
#include "api/rebind_signal.h"
#include "api/shared_value.h"
#include "store/bind_scope.h"

namespace runner {
class Runner;
}

namespace api {

class EventChannel;

// The current bearer token, shared by the API and the window commands.
using SharedToken = SharedValue<std::string>;

struct ApiState {
  std::shared_ptr<runner::Runner> runner;
  std::shared_ptr<SharedToken> token;
  std::shared_ptr<EventChannel> events;  // change events for the events sockets
  std::shared_ptr<SharedScope> scope;    // the scope to listen in and to filter by
  std::shared_ptr<RebindSignal> rebind;  // asks the supervisor for a new binding cycle
  uint16_t port = 0;

  // A state sharing `runner` and `token`, with a new events channel, a new scope holding
  // `scope` and a new rebind signal.
  static ApiState make(std::shared_ptr<runner::Runner> runner, std::shared_ptr<SharedToken> token, uint16_t port,
                       store::BindScope scope);
};

}  // namespace api

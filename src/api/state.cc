/*
 * Builds the state out of line because make_shared needs the complete EventChannel, which the
 * header only declares; two states made from one runner still have separate channels.
 */
#include "api/state.h"

#include "api/event_channel.h"

namespace api {

ApiState ApiState::make(std::shared_ptr<runner::Runner> runner, std::shared_ptr<SharedToken> token, uint16_t port,
                        store::BindScope scope) {
  ApiState state;
  state.runner = std::move(runner);
  state.token = std::move(token);
  state.events = std::make_shared<EventChannel>();
  state.scope = std::make_shared<SharedScope>(scope);
  state.rebind = std::make_shared<RebindSignal>();
  state.port = port;
  return state;
}

}  // namespace api

#include "api/state.h"

namespace api {

ApiState ApiState::make(std::shared_ptr<runner::Runner> runner, std::shared_ptr<SharedToken> token, uint16_t port,
                        store::BindScope scope) {
  ApiState state;
  state.runner = std::move(runner);
  state.token = std::move(token);
  state.scope = std::make_shared<SharedScope>(scope);
  state.rebind = std::make_shared<RebindSignal>();
  state.port = port;
  return state;
}

}  // namespace api

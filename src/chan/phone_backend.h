// The desktop as phones reach it: the dc::chan::Backend that the channel host hands to the
// controller, holding the process's runner.
//
// The phone methods are not built yet: until they are, every request is answered with the
// dispatcher's answer to a method it does not know, "unknown method {name}", and the
// controller's events are ignored. The desktop's full backend takes this function's place.
#pragma once

#include <memory>

#include "dc/src/chan/backend.h"

namespace runner {
class Runner;
}

namespace chan {

std::shared_ptr<dc::chan::Backend> phone_backend(std::shared_ptr<runner::Runner> runner);

}  // namespace chan

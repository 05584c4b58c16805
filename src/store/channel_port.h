// The port of the channel's control REST on 127.0.0.1, from KNB_CHANNEL_PORT. The control REST
// listens on it, and the REST API names it to the page so that the page finds the control
// routes whatever the two ports are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace store {

inline constexpr uint16_t kDefaultChannelPort = 37923;

// The port for a KNB_CHANNEL_PORT value: decimal digits with one optional leading "+" and
// nothing else, at most 65535 (0 lets the system choose); anything else, or none, gives 37923.
uint16_t channel_port(std::optional<std::string_view> value);
uint16_t channel_port_from_environment();

}  // namespace store

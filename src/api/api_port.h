// The port of the local API: KNB_PORT when it reads as a port, else 37921. The start-up binds
// it, and the window commands name it to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace api {

inline constexpr std::uint16_t kDefaultApiPort = 37921;

// The port for a KNB_PORT value: decimal digits only, with one optional leading "+" (nothing else
// around them, leading zeros allowed), from 1 to 65535. Anything else, and no value, gives 37921.
// Port 0 is refused too: it would bind a port nobody knows, and the notify address handed to
// button commands would name port 0.
std::uint16_t api_port(std::optional<std::string_view> value);

// api_port of the environment's KNB_PORT.
std::uint16_t api_port_from_environment();

}  // namespace api

/*
 * Turns the environment's port text into a port number, with the default for text that gives none.
 */
#include "api/api_port.h"

#include <stdlib.h>

#include "util/number.h"

namespace api {

std::uint16_t api_port(std::optional<std::string_view> value) {
  if (!value || value->starts_with('-')) return kDefaultApiPort;
  const std::optional<long long> port = util::parse_i64(*value).value;
  // Checked before narrowing: cast first, 65537 would become 1.
  if (!port || *port < 1 || *port > 65535) return kDefaultApiPort;
  return static_cast<std::uint16_t>(*port);
}

std::uint16_t api_port_from_environment() {
  const char* value = ::getenv("KNB_PORT");
  return value == nullptr ? api_port(std::nullopt) : api_port(value);
}

}  // namespace api

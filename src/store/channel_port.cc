/*
 * Turns the environment variable's text into a port, falling back to the default for unusable
 * text.
 */
#include "store/channel_port.h"

#include <stdlib.h>

#include "util/number.h"
#include "util/text.h"

namespace store {

uint16_t channel_port(std::optional<std::string_view> value) {
  // With a leading minus refused here, the parsed number needs only an upper bound below.
  if (!value || value->starts_with('-')) return kDefaultChannelPort;
  const std::optional<long long> port = util::parse_i64(*value).value;
  if (!port || *port > 65535) return kDefaultChannelPort;
  return static_cast<uint16_t>(*port);
}

uint16_t channel_port_from_environment() {
  const char* value = ::getenv("KNB_CHANNEL_PORT");
  if (value == nullptr || !util::is_valid_utf8(value)) return channel_port(std::nullopt);
  return channel_port(value);
}

}  // namespace store

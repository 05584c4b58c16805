/*
 * Picks the relay hub address from the environment and words the notice for an unconfigured one.
 */
#include "store/hub.h"

#include <cstdlib>

#include "util/text.h"

namespace store {

std::string default_hub() {
  const char* value = std::getenv("KNB_HUB_URL");
  if (value != nullptr && util::is_valid_utf8(value)) return value;
  return kBuiltInHubUrl;
}

std::optional<std::string> no_hub_line(const std::string& hub) {
  // Compares the text, not its origin: KNB_HUB_URL set to the placeholder itself still gives the
  // line.
  if (hub != kBuiltInHubUrl) return std::nullopt;
  return "[chan] no hub configured: " + hub +
         " is a placeholder; phones reach this desk only through a relay hub named by KNB_HUB_URL";
}

}  // namespace store

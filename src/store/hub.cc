#include "store/hub.h"

#include <cstdlib>

#include "util/text.h"

namespace store {

std::string default_hub() {
  const char* value = std::getenv("KNB_HUB_URL");
  if (value != nullptr && util::is_valid_utf8(value)) return value;
  return kBuiltInHubUrl;
}

}  // namespace store

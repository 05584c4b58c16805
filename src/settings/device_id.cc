#include "settings/device_id.h"

#include "settings/identity.h"
#include "store/channel_ident.h"

namespace store {

std::string self_device_id() {
  if (std::optional<std::string> desk_id = channel_desk_id()) return std::move(*desk_id);
  return settings::device_label();
}

}  // namespace store

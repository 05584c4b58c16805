/*
 * Picks the desktop's id, the channel's before the settings' label, and writes it over device
 * parameters.
 */
#include "settings/device_id.h"

#include "settings/identity.h"
#include "store/channel_ident.h"

namespace store {

std::string self_device_id() {
  if (std::optional<std::string> desk_id = channel_desk_id()) return std::move(*desk_id);
  return settings::device_label();
}

void fill_device_params(const model::ButtonDef& def, model::ParamValues& values) {
  std::optional<std::string> device_id;
  for (const model::ParamDef& param : def.params) {
    if (param.type != "device") continue;
    // Looked up at the first device parameter, so buttons without one cost no lookup.
    if (!device_id) device_id = self_device_id();
    values[param.name] = *device_id;
  }
}

}  // namespace store

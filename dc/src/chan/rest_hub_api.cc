/*
 * Puts the hub client's free functions behind the HubApi interface that the controller calls
 * through its dependencies. Arguments, results and errors pass through unchanged, and each call
 * blocks its thread until the HTTP exchange ends. The object holds no state, so it imposes no
 * order of calls.
 */
#include "dc/src/chan/seams.h"

namespace dc::chan {
namespace {

class RestHubApi : public HubApi {
 public:
  util::Result<DeskIdent> register_desktop(const std::string& hub, const std::string& name,
                                           const std::optional<std::string>& machine_id) override {
    // The qualified name is needed here and below: inside the class the plain name finds the
    // member, which would call itself.
    return dc::chan::register_desktop(hub, name, machine_id);
  }
  KeepaliveConfig fetch_keepalive(const std::string& hub) override { return dc::chan::fetch_keepalive(hub); }
  util::Result<util::Json> open_pairing(const std::string& hub, const DeskIdent& ident) override {
    return dc::chan::open_pairing(hub, ident);
  }
  util::Result<util::Json> approve_pairing(const std::string& hub, const DeskIdent& ident,
                                           const std::string& pair_id) override {
    return dc::chan::approve_pairing(hub, ident, pair_id);
  }
  util::Result<util::Json> unpair_device(const std::string& hub, const DeskIdent& ident,
                                         const std::string& dev_id) override {
    return dc::chan::unpair_device(hub, ident, dev_id);
  }
  std::vector<std::string> turn_ice_urls(const std::string& hub, const DeskIdent& ident) override {
    return dc::chan::turn_ice_urls(hub, ident);
  }
  util::Result<std::vector<DeviceInfo>> list_devices(const std::string& hub, const DeskIdent& ident) override {
    return dc::chan::list_devices(hub, ident);
  }
};

}  // namespace

// Separate instances still share the one process-wide HTTP agent.
std::shared_ptr<HubApi> rest_hub_api() { return std::make_shared<RestHubApi>(); }

}  // namespace dc::chan

// dc::chan::Backend: the desktop as the channel library sees it. The controller awaits each call
// on the channel thread before it goes on, so phone requests are answered one at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "dc/src/chan/rpc_answer.h"
#include "util/json.h"
#include "util/result.h"

namespace dc::chan {

class Backend {
 public:
  virtual ~Backend() = default;

  // One remote procedure call of a phone: the answer, or an error text for the phone.
  // `params` has its "@blob:" references already resolved to file paths.
  virtual boost::asio::awaitable<util::Result<RpcAnswer>> rpc(const std::string& dev_id, const std::string& method,
                                                              const util::Json& params) = 0;

  // A change the desktop may show: "pair_request" (the id is the hub's pair id), "paired",
  // "renamed", "device_removed", "unpaired", "phone_ready", "phone_restarting", "phone_gone".
  virtual boost::asio::awaitable<void> on_event(const std::string& event, const std::string& dev_id,
                                                const util::Json& data) = 0;
};

}  // namespace dc::chan

// The routes that read and change the access range (bind scope) and the device name.
//
//   GET  /api/bind-scope  {"env_override","listen","reachable","scope"}
//   POST /api/bind-scope  {"scope": word} -> {"listen","reachable","scope"}; stores the scope,
//                         makes it the live one and asks the server to rebind
//   GET  /api/device      settings::DeviceInfo
//   POST /api/device      {"name": text} -> {"label"}
//
// Each checks the bearer token itself, after the JSON reader's refusals (POST /api/device) and
// before anything else.
#pragma once

#include <string>
#include <string_view>

#include "api/http.h"
#include "api/state.h"

namespace api {

// The body of POST /api/device: an object with an optional `name` text, or [name].
struct DeviceNameRequest {
  static constexpr std::string_view kRecordName = "DeviceNameRequest";
  std::string name;
  template <class Members>
  void members(Members& m) {
    m.defaulted("name", name);
  }
};

asio::awaitable<Response> get_bind_scope(const ApiState& state, Request& request);
asio::awaitable<Response> post_bind_scope(const ApiState& state, Request& request);
asio::awaitable<Response> get_device(const ApiState& state, Request& request);
asio::awaitable<Response> post_device(const ApiState& state, Request& request);

}  // namespace api

// The read-only routes that follow runs:
//   GET /api/status?id=   200 {"status": status.json's record, "tail": the last 4,096 bytes of
//                         tail.log ("" without one)}, or {"state":"idle"} when the button has
//                         no readable status (an unknown or absent id included);
//   GET /api/history?button_id=&limit=&offset=   200 {"runs": records} (read_history; limit 100
//                         when absent, offset 0).
// The query is read before the token is checked. Objects have their keys in byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/state.h"

namespace api {

struct IdQuery {
  std::optional<std::string> id;
  template <class Members>
  void members(Members& m) {
    m.optional("id", id);
  }
};

struct HistoryQuery {
  std::optional<std::string> button_id;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> offset;
  template <class Members>
  void members(Members& m) {
    m.optional("button_id", button_id);
    m.optional("limit", limit);
    m.optional("offset", offset);
  }
};

asio::awaitable<Response> get_status(const ApiState& state, Request& request);
asio::awaitable<Response> get_history(const ApiState& state, Request& request);

}  // namespace api

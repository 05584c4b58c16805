// api::RouteTable: the routes of the local API by method and path, and the fallback for every
// path that no route names.
//
//   table.add("POST", "/api/run/:id", post_run_one);
//   table.match("POST", "/api/run/abc")   -> the route, params {"abc"}
//   table.match("GET", "/api/run/abc")    -> not allowed, Allow "POST"
//   table.match("GET", "/api/run/")       -> neither: the fallback
//
// Paths are matched as they arrive, before any percent-decoding, segment by segment and exactly:
// a trailing "/" makes another path. A ":name" segment matches one non-empty segment and hands
// it on raw (extract.h decodes it). HEAD is served by the path's GET route.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"

namespace api {

using Handler = std::function<asio::awaitable<Response>(Request&)>;

// Every request body is limited to this, unless its route says otherwise.
inline constexpr size_t kDefaultBodyLimit = 2 * 1024 * 1024;

// How a route takes its request body.
struct BodyOptions {
  enum class Mode {
    None,       // not read at all
    Buffered,   // read whole into Request::body before the handler runs
    Streaming,  // read by the handler through Request::body_stream
  };
  Mode mode = Mode::Buffered;
  size_t limit = kDefaultBodyLimit;  // bytes; a longer body fails while it is read
};

class RouteTable {
 public:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // of the pattern
    Handler handler;
    BodyOptions body;
  };

  struct Match {
    const Route* route = nullptr;     // the route, when one matched
    std::vector<std::string> params;  // its ":name" segments, raw
    std::string allow;                // no route, but the path is known: its methods ("GET,HEAD,POST")
  };

  // Routes are tried in the order they were added.
  void add(std::string method, std::string_view pattern, Handler handler, BodyOptions body = {});
  void set_fallback(Handler handler) { fallback_ = std::move(handler); }

  Match match(std::string_view method, std::string_view path) const;
  const Handler& fallback() const { return fallback_; }

 private:
  std::vector<Route> routes_;
  Handler fallback_;
};

}  // namespace api

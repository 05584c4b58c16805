/*
 * Stores routes as lists of path segments and finds the one for a request by comparing lists.
 * Patterns are split when added and the path once per lookup, by the same function, so both sides
 * follow one rule for slashes. A lookup walks the routes in order until path and method both fit,
 * gathering on the way the methods of routes where only the path fits.
 */
#include "api/route_table.h"

namespace api {
namespace {

// Drops one leading slash and keeps empty pieces: "/api/run/" gives "api", "run", "", which has
// one segment more than "/api/run" and whose empty last piece cannot fill a ":name".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// Matches the segments; fills `params` with the ":name" ones.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
             std::vector<std::string>& params) {
  if (pattern.size() != path.size()) return false;
  params.clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].starts_with(':')) {
      if (path[i].empty()) return false;
      params.push_back(path[i]);
    } else if (pattern[i] != path[i]) {
      return false;
    }
  }
  return true;
}

// Compares whole entries between commas, so a method is listed once even when several routes share
// the path.
void append_method(std::string& allow, std::string_view method) {
  for (size_t start = 0; start < allow.size();) {
    size_t comma = allow.find(',', start);
    if (std::string_view(allow).substr(start, comma - start) == method) return;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!allow.empty()) allow += ',';
  allow += method;
}

}  // namespace

void RouteTable::add(std::string method, std::string_view pattern, Handler handler, BodyOptions body) {
  routes_.push_back(Route{std::move(method), split_path(pattern), std::move(handler), body});
}

RouteTable::Match RouteTable::match(std::string_view method, std::string_view path) const {
  const std::string_view wanted = method == "HEAD" ? "GET" : method;
  const std::vector<std::string> segments = split_path(path);
  Match match;
  std::vector<std::string> params;
  for (const Route& route : routes_) {
    if (!matches(route.segments, segments, params)) continue;
    if (route.method == wanted) {
      match.route = &route;
      match.params = std::move(params);
      // Earlier routes may have left their methods here; `allow` is filled only when no route
      // matched.
      match.allow.clear();
      return match;
    }
    append_method(match.allow, route.method);
    if (route.method == "GET") append_method(match.allow, "HEAD");
  }
  return match;
}

}  // namespace api

/*
 * Decides what becomes of each navigation by looking at its text alone. decide_navigation asks
 * openable_url whether a clicked link may leave for the browser, then is_app_uri whether the page
 * may load in the window. What neither accepts is ignored, apart from two about: pages.
 */
#include "platform/desktop/navigation.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_port(std::string_view text) {
  // Five digits cap the value at 99999, so the sum below cannot overflow.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::optional<std::string> openable_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !iequals(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  // The authority ends at the first of these, so an "@" or ":" in the path or query does not
  // affect the checks below.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = authority.substr(0, colon);
  if (host != "127.0.0.1" && !iequals(host, "localhost")) return std::nullopt;
  if (!is_port(authority.substr(colon + 1))) return std::nullopt;
  return std::string(url);
}

NavigationVerdict decide_navigation(const NavigationRequest& request) {
  // This comes before the new-window test so that a clicked local link with target="_blank" still
  // reaches the browser.
  if (request.link_clicked && request.user_gesture && openable_url(request.uri)) {
    return NavigationVerdict::OpenInBrowser;
  }
  if (request.new_window) return NavigationVerdict::Ignore;
  if (is_app_uri(request.uri) || request.uri == "about:blank" || request.uri == "about:srcdoc") {
    return NavigationVerdict::Allow;
  }
  return NavigationVerdict::Ignore;
}

}  // namespace platform

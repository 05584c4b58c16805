// What the window may load and what it may hand to the system browser. The window shows only
// the program's own page under knb://app; everything else stays out of it. A real click on a
// link to the local API (http on 127.0.0.1 or localhost with a port) opens the system browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The origin of the window's page; the bridge answers no other.
inline constexpr std::string_view kAppOrigin = "knb://app";

// True for "knb://app" followed by nothing or by a path, query or fragment.
bool is_app_uri(std::string_view uri);

// The URL as the system browser gets it, when it is one the program may open: scheme http (any
// case), no user info, host 127.0.0.1 or localhost (any case), a port of 1 to 65535, and no
// blanks or control characters anywhere. None for everything else.
std::optional<std::string> openable_url(std::string_view url);

// One navigation the web view asks about, for the top frame or a sub-frame.
struct NavigationRequest {
  std::string uri;
  bool link_clicked = false;  // the navigation comes from activating a link
  bool user_gesture = false;  // ... with a real user gesture
  bool new_window = false;    // the link asks for a new window (target="_blank")
};

enum class NavigationVerdict {
  Allow,          // load it in the window
  Ignore,         // load nothing
  OpenInBrowser,  // load nothing; open the URL in the system browser
};

// The program's page, about:blank and about:srcdoc load (sub-frames included; never in a new
// window); a clicked link to an openable URL goes to the browser; everything else is ignored.
NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace platform

#include "platform/desktop/navigation.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(OpenableUrl, OnlyPlainHttpToTheLocalHostWithAPort) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:37921/docs?token=x", true},
      {"http://localhost:8080", true},
      {"HTTP://LocalHost:1/", true},
      {"http://127.0.0.1:65535#top", true},
      {"https://127.0.0.1:37921/", false},  // only http
      {"http://127.0.0.1/", false},         // no port
      {"http://127.0.0.1:/x", false},       // empty port
      {"http://127.0.0.1:0/", false},       // port out of range
      {"http://127.0.0.1:65536/", false},   // port out of range
      {"http://127.0.0.1:80x/", false},     // not a number
      {"http://127.0.0.1.evil.com:80/", false},
      {"http://evil.com:80/?h=127.0.0.1:80", false},
      {"http://user@127.0.0.1:80/", false},  // user info
      {"http://127.0.0.1:80@evil.com/", false},
      {"http://127.0.0.1:80\\@evil.com/", false},
      {"http://127.0.0.1:80/a b", false},  // a blank
      {"http://127.0.0.1:80/\n", false},   // a control character
      {"http://[::1]:80/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"knb://app/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(openable_url(c.url).has_value(), c.allowed) << c.url;
}

TEST(AppUri, OnlyTheAppHost) {
  EXPECT_TRUE(is_app_uri("knb://app"));
  EXPECT_TRUE(is_app_uri("knb://app/index.html"));
  EXPECT_TRUE(is_app_uri("knb://app?x"));
  EXPECT_FALSE(is_app_uri("knb://application/"));
  EXPECT_FALSE(is_app_uri("knb://app.evil/"));
  EXPECT_FALSE(is_app_uri("knb://localfile/etc/passwd"));
  EXPECT_FALSE(is_app_uri("http://app/"));
}

TEST(DecideNavigation, LoadsOnlyTheProgramsPageAndSendsRealLinkClicksToTheBrowser) {
  using V = NavigationVerdict;
  struct Case {
    NavigationRequest request;
    V verdict;
  };
  const Case cases[] = {
      {{.uri = "knb://app/index.html"}, V::Allow},
      {{.uri = "knb://app/library", .link_clicked = true, .user_gesture = true}, V::Allow},
      {{.uri = "about:blank"}, V::Allow},
      {{.uri = "about:srcdoc"}, V::Allow},
      {{.uri = "http://127.0.0.1:37921/"}, V::Ignore},                        // a script's navigation or a frame
      {{.uri = "http://127.0.0.1:37921/", .link_clicked = true}, V::Ignore},  // no gesture
      {{.uri = "http://127.0.0.1:37921/", .user_gesture = true}, V::Ignore},  // not a link
      {{.uri = "http://127.0.0.1:37921/", .link_clicked = true, .user_gesture = true}, V::OpenInBrowser},
      {{.uri = "http://localhost:1420/", .link_clicked = true, .user_gesture = true, .new_window = true},
       V::OpenInBrowser},
      {{.uri = "https://example.com/", .link_clicked = true, .user_gesture = true}, V::Ignore},
      {{.uri = "knb://app/x", .new_window = true}, V::Ignore},
      {{.uri = "data:text/html,hi"}, V::Ignore},
      {{.uri = "file:///etc/passwd"}, V::Ignore},
      {{.uri = "knb://localfile/etc/passwd"}, V::Ignore},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.request), c.verdict) << c.request.uri;
}

}  // namespace
}  // namespace platform

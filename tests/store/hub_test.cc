/*
 * Pins down how the hub address is chosen: a built-in placeholder, replaced by KNB_HUB_URL
 * whenever that variable holds valid UTF-8, and a notice given for the placeholder. The
 * environment is shared by the whole process, so the test that changes it also clears it at the
 * end.
 */
#include "store/hub.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace store {
namespace {

TEST(HubTest, BuiltInEndpointIsHttpsWithThePathHub) {
  std::string url = kBuiltInHubUrl;
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_EQ(url.substr(url.size() - 4), "/hub");
  EXPECT_EQ(url.find('/', 8), url.size() - 4);  // the host is followed directly by the path
}

TEST(HubTest, TakesKnbHubUrlAsSetElseTheBuiltInEndpoint) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, kBuiltInHubUrl},
      {"https://relay.test:8443/base/", "https://relay.test:8443/base/"},
      {"", ""},                                    // empty counts as set
      {"  http://h/hub \n", "  http://h/hub \n"},  // never trimmed
      {"not a url", "not a url"},                  // not checked beyond being text
      {"https://h\xC3\xA9.test/hub", "https://h\xC3\xA9.test/hub"},
      {"https://bad\xFF/hub", kBuiltInHubUrl},  // invalid UTF-8
      {"\xC3", kBuiltInHubUrl},                 // truncated sequence
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("KNB_HUB_URL");
    } else {
      // The last argument makes setenv overwrite; with 0 the value of the case before would stay
      // in force.
      setenv("KNB_HUB_URL", c.value, 1);
    }
    EXPECT_EQ(default_hub(), c.expected) << (c.value ? c.value : "(unset)");
  }
  unsetenv("KNB_HUB_URL");
}

TEST(HubTest, OnlyThePlaceholderIsSaidToBeNoHub) {
  std::optional<std::string> line = no_hub_line(kBuiltInHubUrl);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, std::string("[chan] no hub configured: ") + kBuiltInHubUrl +
                       " is a placeholder; phones reach this desk only through a relay hub named by KNB_HUB_URL");
  // An empty address was still set by someone, so it gets no notice.
  for (const std::string hub : {"https://relay.test/hub", "", "https://hub.knobulator.invalid/hub/"})
    EXPECT_FALSE(no_hub_line(hub).has_value()) << hub;
}

}  // namespace
}  // namespace store

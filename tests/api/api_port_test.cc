/*
 * Checks how a port is read from optional text, and from KNB_PORT, with 37921 as the fallback.
 */
#include "api/api_port.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace api {
namespace {

TEST(ApiPortTest, ReadsDigitsWithAnOptionalPlusAndFallsBackOtherwise) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint16_t port;
  };
  // 65535 is the largest 16-bit port, so 65536 must fall back instead of wrapping to 0. The
  // twenty-digit number exceeds even 64 bits, and the last row uses full-width digits, which are
  // not ASCII.
  const Case cases[] = {
      {std::nullopt, 37921},
      {"8080", 8080},
      {"+8080", 8080},
      {"08080", 8080},
      {"1", 1},
      {"65535", 65535},
      {"65536", 37921},
      {"99999999999999999999", 37921},
      {"0", 37921},
      {"", 37921},
      {"+", 37921},
      {"++80", 37921},
      {"-80", 37921},
      {"-0", 37921},
      {" 8080", 37921},
      {"8080 ", 37921},
      {"80 80", 37921},
      {"8080x", 37921},
      {"0x1F90", 37921},
      {"８０８０", 37921},
  };
  for (const Case& c : cases) EXPECT_EQ(api_port(c.value), c.port) << c.value.value_or("(unset)");
}

TEST(ApiPortTest, ComesFromKnbPort) {
  ::unsetenv("KNB_PORT");
  EXPECT_EQ(api_port_from_environment(), 37921);
  ::setenv("KNB_PORT", "+4000", 1);
  EXPECT_EQ(api_port_from_environment(), 4000);
}

}  // namespace
}  // namespace api

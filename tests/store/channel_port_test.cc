/*
 * Checks that a port setting is taken when it is a decimal number within 16 bits, and that 37923
 * is used otherwise.
 */
#include "store/channel_port.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace store {
namespace {

TEST(ChannelPortTest, ReadsKnbChannelPort) {
  struct Case {
    std::optional<std::string> value;
    uint16_t port;
  };
  // One leading plus and leading zeros are accepted, but spaces and any minus are not: "-0" gives
  // the default while "0" gives port 0.
  const Case cases[] = {{std::nullopt, 37923}, {"8080", 8080},   {"+8080", 8080}, {"0", 0},       {"008080", 8080},
                        {" 8080", 37923},      {"8080 ", 37923}, {"-1", 37923},   {"-0", 37923},  {"70000", 37923},
                        {"65535", 65535},      {"65536", 37923}, {"", 37923},     {"80a", 37923}, {"++1", 37923}};
  for (const Case& c : cases) EXPECT_EQ(channel_port(c.value), c.port) << c.value.value_or("(unset)");
  ::setenv("KNB_CHANNEL_PORT", "\xff", 1);
  EXPECT_EQ(channel_port_from_environment(), 37923);
  ::setenv("KNB_CHANNEL_PORT", "+4242", 1);
  EXPECT_EQ(channel_port_from_environment(), 4242);
}

}  // namespace
}  // namespace store

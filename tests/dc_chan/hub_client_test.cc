#include "dc/src/chan/hub_client.h"

#include <gtest/gtest.h>

namespace dc::chan {
namespace {

TEST(HubClientTest, Placeholder) { EXPECT_EQ(pct("a b"), "a%20b"); }

}  // namespace
}  // namespace dc::chan

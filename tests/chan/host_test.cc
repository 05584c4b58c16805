// What the channel host reads before it builds the controller: auto-approve and the options.
#include "chan/host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "settings/settings.h"
#include "store/hostname.h"
#include "support/temp_home.h"

namespace chan {
namespace {

TEST(HostTest, AutoApproveIsOffOnlyForExactlyZero) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, true}, {"0", false}, {" 0", true}, {"0 ", true},  {"00", true},
                        {"false", true},      {"", true},   {"1", true},  {"\xff", true}};
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("KNB_CHANNEL_AUTOAPPROVE", c.value->c_str(), 1);
    else
      ::unsetenv("KNB_CHANNEL_AUTOAPPROVE");
    EXPECT_EQ(auto_approve_from_environment(), c.on) << c.value.value_or("(unset)");
  }
}

TEST(HostTest, OptionsNameTheDeskAndItsFiles) {
  test_support::TempHome home;
  settings::reload();              // no device name of an earlier test's home
  ::setenv("KNB_HUB_URL", "", 1);  // an empty hub is used as it is
  const dc::chan::ChanOpts opts = channel_options(/*auto_approve=*/false);
  EXPECT_EQ(opts.hub, "");
  EXPECT_EQ(opts.name, "desktop " + store::hostname());
  EXPECT_EQ(opts.identity_path, home.program_dir() / "channel.json");
  EXPECT_EQ(opts.uploads_dir, home.program_dir() / "uploads");
  EXPECT_FALSE(opts.auto_approve);
  EXPECT_TRUE(channel_options(true).auto_approve);
}

}  // namespace
}  // namespace chan

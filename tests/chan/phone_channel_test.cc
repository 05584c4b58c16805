// chan::AppBackend behind the real controller: a test phone paired through the fake hub sends its
// requests over a peer connection on 127.0.0.1 and gets them answered as "rpc-res" messages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "chan/app_backend.h"
#include "dc_chan/channel_stack.h"
#include "runner/runner.h"
#include "support/temp_home.h"
#include "util/base64.h"

namespace chan {
namespace {

using dc::chan::testing::ChannelStack;
using util::Json;

TEST(PhoneChannelTest, RequestsAndLongRunsTravelTheChannel) {
  test_support::TempHome home;
  ::setenv("KNB_ICE_BIND", "127.0.0.1", 1);
  ::setenv("KNB_ICE_LOG", "none", 1);
  home.write(".knobulate/buttons/hi/button.yml", "id: hi\ntitle: Hi\ncommand: echo hi\n");
  // Output larger than one data-channel message.
  home.write(".knobulate/buttons/big/button.yml",
             "id: big\ntitle: Big\ncommand: head -c 300000 /dev/zero | tr '\\0' b\n");

  ChannelStack stack(std::make_shared<AppBackend>(runner::Runner::create()), std::chrono::milliseconds(0));
  ASSERT_TRUE(stack.run_until([&] { return stack.phone->main_open() && !stack.phone->main_messages.empty(); }));

  std::optional<Json> listing = stack.rpc("list_buttons", Json::object());
  ASSERT_TRUE(listing);
  EXPECT_EQ((*listing)["ok"], true);
  EXPECT_EQ((*listing)["result"]["count"], 2);
  EXPECT_TRUE((*listing)["result"].contains("rev"));

  std::optional<Json> unknown = stack.rpc("Ping", Json::object());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown,
            (Json{{"t", "rpc-res"}, {"id", stack.last_rpc_id}, {"ok", false}, {"error", "unknown method Ping"}}));

  std::optional<Json> hi = stack.rpc("run", {{"id", "hi"}});
  ASSERT_TRUE(hi);
  EXPECT_EQ((*hi)["result"]["stdout"], "hi\n");

  // The long run's reply is cut to fit, and the phone pages the whole output from the spool.
  std::optional<Json> big = stack.rpc("run", {{"id", "big"}, {"run_id", "big-1"}});
  ASSERT_TRUE(big);
  ASSERT_EQ((*big)["ok"], true) << big->dump().substr(0, 300);
  EXPECT_EQ((*big)["result"]["output_truncated"], true);
  EXPECT_EQ((*big)["result"]["output_size"], 300000);
  std::string output;
  while (true) {
    std::optional<Json> chunk = stack.rpc("run_output", {{"run_id", "big-1"}, {"offset", output.size()}});
    ASSERT_TRUE(chunk);
    ASSERT_EQ((*chunk)["ok"], true) << chunk->dump().substr(0, 300);
    output += *util::base64_decode((*chunk)["result"]["data"].get<std::string>());
    if ((*chunk)["result"]["eof"] == true) break;
  }
  EXPECT_EQ(output, std::string(300000, 'b'));
}

}  // namespace
}  // namespace chan

/*
 * Checks that `channel_desk_id` gives the trimmed `desk_id` from channel.json under the home
 * folder, and nothing for a file that is missing, malformed or of the wrong shape.
 */
#include "store/channel_ident.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace store {
namespace {

TEST(ChannelIdentTest, DeskIdIsTheTrimmedNonBlankString) {
  test_support::TempHome home;
  EXPECT_EQ(channel_desk_id(), std::nullopt);  // no channel.json

  struct Case {
    std::string_view content;
    std::optional<std::string> desk_id;
  };
  const Case cases[] = {
      {R"({"desk_id": "  d-1 ", "secret": "s", "name": "desktop box"})", "d-1"},
      {"{\n  \"name\": 7,\n  \"desk_id\": \"d-2\"\n}\n", "d-2"},
      {R"({"desk_id": 42})", std::nullopt},
      {R"({"desk_id": " \t"})", std::nullopt},
      {R"({"desk_id": null})", std::nullopt},
      {R"({"secret": "s"})", std::nullopt},
      {R"(["d-1"])", std::nullopt},
      {R"("d-1")", std::nullopt},
      {R"({"desk_id": "d-1")", std::nullopt},  // not JSON
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case replaces the same file, so a lookup that remembered its first answer would fail
    // on the second case, where d-1 becomes d-2.
    home.write(".knobulate/channel.json", c.content);
    EXPECT_EQ(channel_desk_id(), c.desk_id) << c.content;
  }
}

}  // namespace
}  // namespace store

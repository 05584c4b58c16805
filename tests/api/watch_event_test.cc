/*
 * Runs a table of relative paths through WatchEvent::for_path and checks the scope each one gives,
 * or that it gives no event.
 */
#include "api/watch_event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace api {
namespace {

TEST(WatchEventTest, MapsPathsToScopes) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> scope;
  };
  // The rows orders/x and buttonsx/button.yml show that a bare prefix is not enough: the folder
  // name has to end there. The folder order counts by itself, buttons does not.
  const Case cases[] = {
      {"order", "order"},
      {"order/_root.json", "order"},
      {"orders/x", std::nullopt},
      {"buttons/x/button.yml", "buttons"},
      {"buttons/x/mybutton.yml", "buttons"},  // a suffix of the whole path, not of a segment
      {"buttons/f/folder.yml", "buttons"},
      {"buttons/x/history/button.yml", "buttons"},  // the earlier row wins
      {"buttons/x/status.json", "services"},
      {"buttons/x/tail.log", "services"},
      {"buttons/x/history/2026-01.jsonl", "history"},
      {"buttons/x/run.sh", std::nullopt},
      {"buttons", std::nullopt},
      {"buttonsx/button.yml", std::nullopt},
      {"bind_scope", "bind"},
      {"device_name", "device"},
      {"settings.json", std::nullopt},
      {"desktop_token", std::nullopt},
      {"notifications.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<WatchEvent> event = WatchEvent::for_path(c.path);
    // The assertion makes both sides agree, so past the next line the row's scope is known to be
    // set.
    ASSERT_EQ(event.has_value(), c.scope.has_value()) << c.path;
    if (!event) continue;
    EXPECT_EQ(event->scope, *c.scope) << c.path;
    EXPECT_EQ(event->path, c.path);
    EXPECT_FALSE(event->resync);
  }
}

}  // namespace
}  // namespace api

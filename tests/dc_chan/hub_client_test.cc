/*
 * Checks the functions that turn hub replies and settings into the values the channel works with:
 * encoded text, WebSocket bases, TURN URLs, keepalive settings, push bodies, device lists,
 * identities and time stamps. No hub is started and no socket opened; literal input goes in and
 * the result is compared. The tests share no state except the process environment, which the
 * keepalive override test sets and must unset again, or later calls would see its values.
 */
#include "dc/src/chan/hub_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace dc::chan {
namespace {

TEST(HubClientTest, PercentEncodingKeepsOnlyUnreservedBytes) {
  // The é is two bytes in UTF-8, C3 and A9, and each is encoded by itself: the encoding works on
  // bytes, not characters.
  EXPECT_EQ(pct("a b/é"), "a%20b%2F%C3%A9");
  EXPECT_EQ(pct("A-z.0_9~"), "A-z.0_9~");
  EXPECT_EQ(pct(":@%"), "%3A%40%25");
}

TEST(HubClientTest, WebSocketBaseSwapsSchemeAndDropsTrailingSlashes) {
  EXPECT_EQ(ws_base("https://h.example/base///"), "wss://h.example/base");
  EXPECT_EQ(ws_base("http://127.0.0.1:8080/"), "ws://127.0.0.1:8080");
  EXPECT_EQ(ws_base("wss://h.example/x/"), "wss://h.example/x");
  EXPECT_EQ(ws_base("ws://h"), "ws://h");
  // A scheme other than http or https is passed through, but the trailing slash still goes.
  EXPECT_EQ(ws_base("ftp://h/"), "ftp://h");
}

TEST(HubClientTest, TurnUrlsCarryEncodedCredentialsOnTurnEntriesOnly) {
  util::Json reply = {
      {"username", "u:1/x"}, {"credential", "p/w:"}, {"urls", "stun:a:3478,,turn:b:3478?transport=udp,turns:c:5349"}};
  // The empty entry between the two commas disappears. The colon and slash inside the credentials
  // become %3A and %2F, so they can't be taken for the separators of user:password@host.
  EXPECT_EQ(turn_urls_from_reply(reply),
            (std::vector<std::string>{"stun:a:3478", "turn:u%3A1%2Fx:p%2Fw%3A@b:3478?transport=udp", "turns:c:5349"}));
  EXPECT_TRUE(turn_urls_from_reply({{"urls", {"turn:a"}}}).empty());
  // Without a username and credential both count as empty, which leaves the bare ":@". The next
  // case lacks the colon, so it is no turn: entry and stays as it is.
  EXPECT_EQ(turn_urls_from_reply({{"urls", "turn:"}}), std::vector<std::string>{"turn::@"});
  EXPECT_EQ(turn_urls_from_reply({{"urls", "turn"}}), std::vector<std::string>{"turn"});
}

TEST(HubClientTest, KeepaliveTakesOnlyPositiveIntegers) {
  KeepaliveConfig defaults = keepalive_from_reply(util::Json::object());
  EXPECT_EQ(defaults.idle_s, 300u);
  EXPECT_EQ(defaults.interval_s, 15u);
  EXPECT_EQ(defaults.retries, 3u);
  for (util::Json bad : {util::Json(0), util::Json(-5), util::Json(4.5), util::Json("45")}) {
    EXPECT_EQ(keepalive_from_reply({{"keepalive_idle_s", bad}}).idle_s, 300u) << bad;
  }
  KeepaliveConfig set =
      keepalive_from_reply({{"keepalive_idle_s", 60}, {"keepalive_interval_s", 5}, {"keepalive_retries", 9}});
  EXPECT_EQ(set.idle_s, 60u);
  EXPECT_EQ(set.interval_s, 5u);
  EXPECT_EQ(set.retries, 9u);
}

TEST(HubClientTest, KeepaliveEnvironmentOverridesNeedAWholePositiveNumber) {
  struct Case {
    const char* value;
    uint64_t idle;
  };
  // One leading plus is accepted; a trailing space spoils the whole value. The twenty nines exceed
  // 2^64 - 1, so they fall back to 300 instead of wrapping.
  for (Case c : {Case{"+45", 45}, Case{"45", 45}, Case{"45 ", 300}, Case{"-5", 300}, Case{"0", 300}, Case{"", 300},
                 Case{"+", 300}, Case{"99999999999999999999", 300}}) {
    ::setenv("KNB_KEEPALIVE_IDLE", c.value, 1);
    EXPECT_EQ(apply_env_keepalive({}).idle_s, c.idle) << "'" << c.value << "'";
  }
  ::unsetenv("KNB_KEEPALIVE_IDLE");
  ::setenv("KNB_KEEPALIVE_RETRIES", "4294967301", 1);  // 2^32 + 5 keeps its low 32 bits
  EXPECT_EQ(apply_env_keepalive({}).retries, 5u);
  ::unsetenv("KNB_KEEPALIVE_RETRIES");
}

TEST(HubClientTest, PushBodySendsSubtitleAndCategoryOnlyWhenNotBlank) {
  util::Json body = push_body("d", "T", "B", std::string("   "), std::string(" c "));
  // Three spaces count as blank and drop the subtitle, while " c " is sent with its spaces kept.
  EXPECT_EQ(util::to_compact(body), R"({"body":"B","category_id":" c ","device_id":"d","title":"T"})");
  EXPECT_FALSE(push_body("d", "T", "B", std::nullopt, std::nullopt).contains("category_id"));
}

TEST(HubClientTest, DeviceListSkipsEntriesWithoutDevId) {
  util::Json reply = {{"devices",
                       {{{"dev_id", "a"}, {"name", "A"}, {"paired_at", "2026-01-01T00:00:00Z"}},
                        {{"name", "no id"}},
                        {{"dev_id", "b"}, {"name", 5}, {"paired_at", 7}}}}};
  std::vector<DeviceInfo> devices = devices_from_reply(reply);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].paired_at, "2026-01-01T00:00:00Z");
  // Only dev_id decides whether an entry stays: a name or paired_at of the wrong type is treated
  // as absent.
  EXPECT_EQ(devices[1].name, "");
  EXPECT_EQ(devices[1].paired_at, std::nullopt);
  EXPECT_TRUE(devices_from_reply({{"devices", "x"}}).empty());
  EXPECT_EQ(devices_json(devices), R"([{"dev_id":"a","name":"A","paired_at":"2026-01-01T00:00:00Z"},)"
                                   R"({"dev_id":"b","name":"","paired_at":null}])");
}

TEST(HubClientTest, RegistrationReplyNeedsAllThreeStrings) {
  EXPECT_TRUE(desk_ident_from_json({{"desk_id", "d"}, {"secret", "s"}, {"name", "n"}, {"extra", 1}}).ok());
  util::Result<DeskIdent> missing = desk_ident_from_json({{"desk_id", "d"}, {"name", "n"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `secret`");
  EXPECT_FALSE(desk_ident_from_json({{"desk_id", 1}, {"secret", "s"}, {"name", "n"}}).ok());
}

TEST(HubClientTest, UtcStampsInWholeSeconds) {
  EXPECT_EQ(iso_utc(9), "1970-01-01T00:00:09Z");
  // The last second of a leap day; one more second would be 1 March.
  EXPECT_EQ(iso_utc(1835481599), "2028-02-29T23:59:59Z");
  // Times before 1970 are clamped to the epoch.
  EXPECT_EQ(iso_utc(-3), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso_utc_now().size(), 20u);
}

}  // namespace
}  // namespace dc::chan

// The notification routes: the size and length rules, local entries with and without banners,
// routing to a phone through a fake hub, and the list, read and clear routes.
#include "api/notify_routes.h"

#include <gtest/gtest.h>

#include <mutex>

#include "api/test_helpers.h"
#include "fake_hub/fake_hub.h"
#include "notify/notify.h"
#include "runner/runner.h"
#include "support/temp_home.h"
#include "util/fs.h"
#include "util/json.h"

namespace api {
namespace {

using api_test::make_request;
using api_test::run_sync;

constexpr const char* kToken = "notify-route-token-0123456789";

// Banners shown, instead of the desktop's notification service.
class RecordedBanners final : public platform::Banners {
 public:
  void show(std::string_view title, std::string_view text) override {
    std::lock_guard lock(mutex);
    shown.emplace_back(title, text);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
};

// Repeats a piece of several bytes; std::string(n, c) can only repeat one, and the limits here are
// tested with multi-byte characters.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class NotifyRoutesTest : public ::testing::Test {
 protected:
  using RouteHandlerFn = asio::awaitable<Response> (*)(const ApiState&, Request&);

  // The body runs after the members are built, so the temporary home is in place before the state
  // is made, and banners_ exists when notify takes it as the receiver of banners.
  NotifyRoutesTest() {
    state_ = ApiState::make(runner::Runner::create(), std::make_shared<SharedToken>(kToken), 37921,
                            store::BindScope::Loopback);
    notify::set_app(banners_);
  }

  // Calls the handler directly, without a router. nullopt sends neither body nor Content-Type,
  // unlike an empty string. The request is a local passed by reference, which holds because
  // run_sync returns after the handler is done.
  Response post(RouteHandlerFn handler, const std::string& target, std::optional<std::string> body,
                bool with_token = true) {
    Request request = make_request("POST", target);
    if (with_token) request.headers.add("Authorization", std::string("Bearer ") + kToken);
    if (body) {
      request.headers.add("Content-Type", "application/json");
      request.body.bytes = *body;
    }
    return run_sync(handler(state_, request));
  }
  // Hides the namespace of the same name for plain calls only: notify::load() still finds the
  // namespace, because lookup before :: skips functions.
  Response notify(const util::Json& body) { return post(post_notify, "/api/notify", util::to_compact(body)); }
  Response list(const std::string& query) {
    Request request = make_request("GET", "/api/notifications" + query);
    request.headers.add("Authorization", std::string("Bearer ") + kToken);
    return run_sync(get_notifications(state_, request));
  }
  // A reply that isn't JSON comes back as a JSON string of its text, so a comparison fails with
  // the text in view.
  static util::Json json_of(const Response& reply) { return util::parse_json(reply.body).value_or(reply.body); }

  void write_identity(const std::string& text) { home_.write(".knobulate/channel.json", text); }

  test_support::TempHome home_;
  ApiState state_;
  std::shared_ptr<RecordedBanners> banners_ = std::make_shared<RecordedBanners>();
};

TEST_F(NotifyRoutesTest, ALocalNotificationIsRecordedWithItsBanner) {
  Response reply = notify({{"title", "  Backup done "},
                           {"body", "\t3 files\n"},
                           {"subtitle", " nightly "},
                           {"button_id", "backup"},
                           {"device_id", "  "}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  util::Json answer = json_of(reply);
  // Writing the parsed answer again sorts its keys, so equal text means that the reply had them
  // sorted already.
  EXPECT_EQ(reply.body, util::to_compact(answer)) << "keys in byte order";
  EXPECT_EQ(answer["ok"], true);
  EXPECT_FALSE(answer.contains("routed")) << "a blank device id is no device";
  const util::Json& entry = answer["notification"];
  EXPECT_EQ(entry["title"], "Backup done");
  EXPECT_EQ(entry["body"], "3 files");
  EXPECT_EQ(entry["subtitle"], " nightly ") << "stored as sent";
  EXPECT_EQ(entry["button_id"], "backup");
  EXPECT_FALSE(entry.contains("category_id"));
  EXPECT_EQ(entry["read"], false);
  ASSERT_EQ(notify::load().size(), 1u);
  EXPECT_EQ(notify::load()[0].id, entry["id"]);
  ASSERT_EQ(banners_->shown.size(), 1u);
  // The banner's text is the subtitle, a line feed and the body.
  EXPECT_EQ(banners_->shown[0], (std::pair<std::string, std::string>{"Backup done", " nightly \n3 files"}));

  // banner false: recorded, no banner; null: a banner.
  EXPECT_EQ(notify({{"title", "quiet"}, {"body", ""}, {"banner", false}}).status, 200u);
  EXPECT_EQ(notify({{"title", "loud"}, {"body", ""}, {"banner", nullptr}}).status, 200u);
  EXPECT_EQ(notify::load().size(), 3u);
  ASSERT_EQ(banners_->shown.size(), 2u);
  EXPECT_EQ(banners_->shown[1].first, "loud");
}

TEST_F(NotifyRoutesTest, LengthAndSizeRulesRecordNothing) {
  struct Case {
    const char* name;
    util::Json body;
    unsigned status;
    std::string error;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  // Characters and bytes are limited apart. 201 emoji are 804 bytes, so just the character count
  // refuses them. 4001 letters break both limits and get the length error, which shows that it is
  // checked first. 1300 Hangul syllables are few characters but 3900 bytes, which the envelope
  // takes past 4096. The ideographic space in the first title counts as blank.
  const Case cases[] = {
      {"blank title", {{"title", " \u3000 "}, {"body", "b"}}, 400, "title required"},
      {"title of 201 characters", {{"title", repeat(emoji, 201)}, {"body", ""}}, 400, "title/body too long"},
      {"body of 4001 characters", {{"title", "t"}, {"body", std::string(4001, 'x')}}, 400, "title/body too long"},
      {"envelope of 4097 bytes", {{"title", "t"}, {"body", std::string(3704, 'x')}}, 400, "payload too large"},
      {"4097 bytes with a group key",
       {{"title", "t"}, {"body", std::string(3959, 'x')}, {"category_id", "g"}},
       400,
       "payload too large"},
      {"Hangul over the byte limit, for a phone too",
       {{"title", "t"}, {"body", repeat("\xEA\xB0\x80", 1300)}, {"device_id", "dev-1"}},
       400,
       "payload too large"},
  };
  for (const Case& c : cases) {
    Response reply = notify(c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(json_of(reply)["error"], c.error) << c.name;
  }
  EXPECT_TRUE(notify::load().empty());
  EXPECT_TRUE(banners_->shown.empty());

  util::Json refusal = json_of(notify({{"title", "t"}, {"body", std::string(3704, 'x')}}));
  EXPECT_EQ(refusal["size_bytes"], 4097);
  EXPECT_EQ(refusal["limit_bytes"], 4096);
  // 392 bytes of envelope, 1 of title and 3704 of body make the 4097 reported.
  EXPECT_EQ(refusal["breakdown"]["envelope_bytes"], 392);

  // The boundaries themselves pass: 200 emoji of title, 4000 characters of body, 4096 bytes.
  for (const util::Json& body :
       {util::Json{{"title", repeat(emoji, 200)}, {"body", ""}},
        util::Json{{"title", "t"}, {"body", std::string(3703, 'x')}},
        util::Json{{"title", "t"}, {"body", std::string(3958, 'x')}, {"button_id", " g "}, {"category_id", "  "}}}) {
    EXPECT_EQ(notify(body).status, 200u) << body.dump().substr(0, 80);
  }
  EXPECT_EQ(notify::load().size(), 3u);
}

TEST_F(NotifyRoutesTest, BodyRefusalsComeBeforeTheToken) {
  // No token is sent, yet the missing body field is what gets reported. The 401 below has the same
  // missing token and a complete body.
  EXPECT_EQ(post(post_notify, "/api/notify", R"({"title":"t"})", false).status, 422u);
  EXPECT_EQ(post(post_notify, "/api/notify", R"({"title":"t","body":"b","title":"u"})", false).status, 422u);
  EXPECT_EQ(post(post_notify, "/api/notify", R"({"title":"t","body":"b","banner":"yes"})").status, 422u);
  EXPECT_EQ(post(post_notify, "/api/notify", R"({"title":"t","body":"b"})", false).status, 401u);
  // Clear takes no body, so there is nothing to refuse ahead of the token.
  EXPECT_EQ(post(post_notifications_clear, "/api/notifications/clear", std::nullopt, false).status, 401u);
  // No Authorization header is added either: a query that doesn't parse is refused with 400 before
  // the token is looked at.
  Request bad_query = make_request("GET", "/api/notifications?unread_only=yes");
  EXPECT_EQ(run_sync(get_notifications(state_, bad_query)).status, 400u);
}

TEST_F(NotifyRoutesTest, ANamedPhoneWithoutAHubIdentityStaysLocal) {
  // There is no channel.json yet, so the named phone can't be reached. The notification is kept
  // locally, the reply says so in routed, and the device id comes back trimmed.
  Response reply = notify({{"title", "t"}, {"body", "b"}, {"device_id", " dev-1 "}});
  ASSERT_EQ(reply.status, 200u);
  util::Json answer = json_of(reply);
  EXPECT_EQ(answer["routed"], "local");
  EXPECT_EQ(answer["device_id"], "dev-1");
  EXPECT_EQ(answer["notification"]["title"], "t");
  EXPECT_EQ(notify::load().size(), 1u);

  // An identity that exists but lacks its secret is an error, not a reason to fall back: 502, and
  // the count of entries stays at 1.
  write_identity(R"({"desk_id":"d","name":"n"})");
  Response broken = notify({{"title", "t"}, {"body", "b"}, {"device_id", "dev-1"}});
  EXPECT_EQ(broken.status, 502u);
  EXPECT_EQ(broken.body, R"({"detail":"channel.json: missing field `secret`","error":"device routing failed"})");
  EXPECT_EQ(notify::load().size(), 1u);
}

// With the disk full nothing can be stored: the caller hears so (it was told 200 with the entry),
// and no banner claims otherwise.
TEST_F(NotifyRoutesTest, ANotificationThatCannotBeStoredIs500) {
  // Stored while there is room, so the checks after the loop can tell that a failed save leaves
  // the earlier entry intact.
  ASSERT_EQ(notify({{"title", "kept"}, {"body", ""}}).status, 200u);
  const size_t banners_before = banners_->shown.size();
  for (const char* device : {"", "phone-1"}) {  // no device, and a device without a hub identity
    SCOPED_TRACE(device);
    // Works through its lifetime: each pass of the loop has its own, and it is gone before the
    // entries are loaded below.
    util::SimulatedDiskFull full;
    Response reply = notify({{"title", "lost"}, {"body", "b"}, {"device_id", device}});
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(json_of(reply),
              (util::Json{{"error", "failed to save notifications.json: No space left on device (os error 28)"}}));
  }
  ASSERT_EQ(notify::load().size(), 1u);
  EXPECT_EQ(notify::load()[0].title, "kept");
  EXPECT_EQ(banners_->shown.size(), banners_before);
}

TEST_F(NotifyRoutesTest, ANamedPhoneIsReachedThroughTheHub) {
  dc::chan::testing::FakeHub hub;
  ::setenv("KNB_HUB_URL", (hub.url() + "/").c_str(), 1);
  write_identity(R"({"desk_id":"desk-1","secret":"s3cret-value","name":"Desk"})");
  const std::string push = "/api/v1/push/notify";

  hub.override_reply("POST", push, 200, R"({"msg_id":"m-7","sent":1})");
  Response sent = notify({{"title", " Hi "},
                          {"body", "there"},
                          {"subtitle", " "},
                          {"button_id", "b1"},
                          {"category_id", " cat "},
                          {"device_id", "dev-9"}});
  ASSERT_EQ(sent.status, 200u) << sent.body;
  // The hub's reply has no targets, and the field is passed on as null instead of being dropped.
  EXPECT_EQ(sent.body, R"({"device_id":"dev-9","msg_id":"m-7","ok":true,"routed":"hub","sent":1,"targets":null})");
  EXPECT_TRUE(notify::load().empty()) << "a pushed notification is not recorded locally";
  EXPECT_TRUE(banners_->shown.empty());
  std::vector<dc::chan::testing::FakeHub::Request> requests = hub.requests();
  ASSERT_EQ(requests.size(), 1u);
  // KNB_HUB_URL was set with an extra slash at its end; the target shows that it isn't doubled.
  EXPECT_EQ(requests[0].target, "/hub" + push);
  EXPECT_EQ(requests[0].headers["X-Signaling-Desk"], "desk-1");
  EXPECT_EQ(requests[0].headers["X-Signaling-Secret"], "s3cret-value");
  EXPECT_EQ(util::parse_json(requests[0].body),
            (util::Json{{"device_id", "dev-9"}, {"title", "Hi"}, {"body", "there"}, {"category_id", "cat"}}))
      << "the blank subtitle is not sent; the group key is the trimmed category";

  // A 403 falls back to a local entry, as if there were no hub identity. The 503 below doesn't: it
  // is reported as 502 and nothing is stored.
  hub.override_reply("POST", push, 403, "no");
  util::Json local = json_of(notify({{"title", "t"}, {"body", "b"}, {"device_id", "dev-9"}}));
  EXPECT_EQ(local["routed"], "local");
  EXPECT_EQ(notify::load().size(), 1u);

  hub.override_reply("POST", push, 503, "  busy \n");
  Response refused = notify({{"title", "t"}, {"body", "b"}, {"device_id", "dev-9"}});
  EXPECT_EQ(refused.status, 502u);
  EXPECT_EQ(refused.body, R"({"detail":"hub push failed (503): busy","error":"device routing failed"})");

  // A 200 whose body can't be parsed counts as a failed push too.
  hub.override_reply("POST", push, 200, "not json");
  EXPECT_EQ(notify({{"title", "t"}, {"body", "b"}, {"device_id", "dev-9"}}).status, 502u);
  EXPECT_EQ(notify::load().size(), 1u) << "nothing recorded on a 502";
}

TEST_F(NotifyRoutesTest, AnUnreachableHubIs502) {
  ::setenv("KNB_HUB_URL", "http://127.0.0.1:9", 1);
  write_identity(R"({"desk_id":"desk-1","secret":"s","name":"Desk"})");
  Response reply = notify({{"title", "t"}, {"body", "b"}, {"device_id", "dev-9"}});
  EXPECT_EQ(reply.status, 502u);
  EXPECT_EQ(json_of(reply)["error"], "device routing failed");
  // The text of a connection error depends on the system, so the test asks only that there is one.
  EXPECT_FALSE(json_of(reply)["detail"].get<std::string>().empty());
}

TEST_F(NotifyRoutesTest, ListMarkAndClear) {
  // The store keeps the newest 300: n0 to n19 are dropped and n20 to n319 remain.
  for (int i = 0; i < 320; ++i) ASSERT_TRUE(notify::add("n" + std::to_string(i), "", {}, {}, {}));
  EXPECT_EQ(notify::load().size(), 300u);
  struct Case {
    std::string query;
    size_t count;
  };
  // No limit means 100, and 0 is raised to 1.
  for (const Case& c : {Case{"", 100}, Case{"?limit=0", 1}, Case{"?limit=1000", 300}, Case{"?limit=7", 7}}) {
    util::Json page = json_of(list(c.query));
    EXPECT_EQ(page["notifications"].size(), c.count) << c.query;
    // unread covers the whole store, not just the page returned.
    EXPECT_EQ(page["unread"], 300) << c.query;
  }
  EXPECT_EQ(json_of(list("?limit=1"))["notifications"][0]["title"], "n319") << "newest first";

  // Entries are newest first, so these are n319 and n318.
  const std::string first = notify::load()[0].id, second = notify::load()[1].id;
  Response marked = post(post_notifications_read, "/api/notifications/read",
                         util::to_compact(util::Json{{"ids", {first, second, "unknown"}}}));
  // The unknown id is passed over without an error: 300 - 2 = 298 unread.
  EXPECT_EQ(marked.body, R"({"marked":2,"ok":true,"unread":298})");
  EXPECT_EQ(post(post_notifications_read, "/api/notifications/read", R"({"ids":[")" + first + R"("]})").body,
            R"({"marked":0,"ok":true,"unread":298})")
      << "an entry already read is not counted";
  EXPECT_EQ(post(post_notifications_read, "/api/notifications/read", "{}").body,
            R"({"marked":0,"ok":true,"unread":298})");

  // n319 and n318 are read by now, so the newest unread entry is n317.
  util::Json unread_page = json_of(list("?unread_only=true&limit=300"));
  EXPECT_EQ(unread_page["notifications"].size(), 298u);
  EXPECT_EQ(unread_page["notifications"][0]["title"], "n317");
  EXPECT_EQ(json_of(list("?unread_only=false&limit=2"))["notifications"][0]["title"], "n319");

  // Clear removes the read entries and keeps the unread ones: 2 go, 298 stay.
  EXPECT_EQ(post(post_notifications_clear, "/api/notifications/clear", std::nullopt).body,
            R"({"ok":true,"removed":2,"unread":298})");
  // all takes precedence over ids, of which x matches nothing; otherwise marked would be 0.
  EXPECT_EQ(post(post_notifications_read, "/api/notifications/read", R"({"all":true,"ids":["x"]})").body,
            R"({"marked":298,"ok":true,"unread":0})");

  // Nothing read any more: clearing leaves the file as it is.
  EXPECT_EQ(post(post_notifications_clear, "/api/notifications/clear", std::nullopt).body,
            R"({"ok":true,"removed":298,"unread":0})");
  const std::string before = util::read_file(notify::path()).value();
  EXPECT_EQ(post(post_notifications_clear, "/api/notifications/clear", std::nullopt).body,
            R"({"ok":true,"removed":0,"unread":0})");
  EXPECT_EQ(util::read_file(notify::path()).value(), before);
}

}  // namespace
}  // namespace api

// The hub client, the signalling WebSocket and the controller against the fake hub on 127.0.0.1:
// real HTTP and WebSocket traffic, fake peer connections.
#include <gtest/gtest.h>

#include <thread>

#include "dc/src/chan/ident_files.h"
#include "fake_hub/fake_hub.h"
#include "fakes.h"
#include "util/fs.h"

namespace dc::chan::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The registration is itself recorded by the hub, so tests that start here look at
// requests().back() rather than at a fixed index.
DeskIdent registered(FakeHub& hub) { return *register_desktop(hub.url(), "desk", std::nullopt); }

TEST(HubRestTest, EndpointsWithTheirPathsAndIdentityHeaders) {
  FakeHub hub;
  // The extra slashes must vanish: the targets checked below have a single slash after "/hub".
  const std::string base = hub.url() + "///";
  util::Result<DeskIdent> ident = register_desktop(base, "desktop one", std::string("mac-0123456789abcdef"));
  ASSERT_TRUE(ident.ok()) << ident.error();
  EXPECT_EQ(ident->name, "desktop one");
  KeepaliveConfig keepalive = fetch_keepalive(base);
  // The hub's values differ from the built-in 300 and 3, so a match proves that the reply was read
  // and not replaced by the defaults.
  EXPECT_EQ(keepalive.idle_s, 120u);
  EXPECT_EQ(keepalive.retries, 4u);
  util::Result<util::Json> pairing = open_pairing(base, *ident);
  ASSERT_TRUE(pairing.ok());
  std::string dev_id = hub.add_device(ident->desk_id, "Pixel");
  util::Result<std::vector<DeviceInfo>> devices = list_devices(base, *ident);
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].dev_id, dev_id);
  EXPECT_TRUE(unpair_device(base, *ident, dev_id).ok());
  EXPECT_TRUE(hub.devices_of(ident->desk_id).empty());

  std::vector<FakeHub::Request> requests = hub.requests();
  // Register, config, pairing, device list and unpair, in that order. add_device works on the hub
  // directly and leaves no request, so the indexes below don't count it.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].target, "/hub/api/v2/signaling/desktop/register");
  EXPECT_EQ(util::parse_json(requests[0].body),
            (util::Json{{"name", "desktop one"}, {"machine_id", "mac-0123456789abcdef"}}));
  // Registration and the keepalive fetch happen without an identity, so neither identity header
  // may be present; the three calls after them take one.
  EXPECT_TRUE(requests[0].headers.empty());
  EXPECT_TRUE(requests[1].headers.empty());
  EXPECT_EQ(requests[2].headers.at("X-Signaling-Desk"), ident->desk_id);
  EXPECT_EQ(requests[2].headers.at("X-Signaling-Secret"), ident->secret);
  // Opening a pairing sends an empty body, not an empty JSON object.
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(util::parse_json(requests[4].body), (util::Json{{"dev_id", dev_id}}));
}

TEST(HubRestTest, ApprovalPathCarriesTheEncodedPairId) {
  FakeHub hub;
  DeskIdent ident = registered(hub);
  (void)approve_pairing(hub.url(), ident, "a b/c");
  // The pair id has to stay one path segment: a plain slash would split it in two and change the
  // route. The outcome of the approval is ignored, since the hub never issued this id and just the
  // recorded target matters.
  EXPECT_EQ(hub.requests().back().target, "/hub/api/v2/signaling/pairings/a%20b%2Fc/approve");
}

TEST(HubRestTest, FailuresNameThePathAndNeverTheHubUrl) {
  FakeHub hub;
  DeskIdent ident = registered(hub);
  // The override is keyed by the path after "/hub", which is also the form the client puts in its
  // error text.
  hub.override_reply("POST", "/api/v2/signaling/pairings", 503, "{}");
  EXPECT_EQ(open_pairing(hub.url(), ident).error(), "/api/v2/signaling/pairings: status code 503");
  hub.override_reply("GET", "/api/v2/signaling/desktop/devices", 200, "not json");
  EXPECT_THAT(list_devices(hub.url(), ident).error(), HasSubstr("syntax error"));
  // A 200 reply is still a failure when a needed field is absent; the surplus "x" does no harm.
  hub.override_reply("POST", "/api/v2/signaling/desktop/register", 200, R"({"desk_id":"d","name":"n","x":1})");
  EXPECT_EQ(register_desktop(hub.url(), "n", std::nullopt).error(), "missing field `secret`");

  // Nothing is expected to listen on port 1, so this fails at the connection. The error must name
  // the API path while leaving out the base URL and the desk's secret.
  util::Result<util::Json> unreachable = open_pairing("http://127.0.0.1:1/secret-path", ident);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_THAT(unreachable.error(), StartsWith("/api/v2/signaling/pairings: "));
  EXPECT_THAT(unreachable.error(), Not(HasSubstr("secret-path")));
  EXPECT_THAT(unreachable.error(), Not(HasSubstr(ident.secret)));
  // The keepalive fetch has no way to report an error: an unreachable hub yields the default
  // settings.
  EXPECT_EQ(fetch_keepalive("http://127.0.0.1:1").idle_s, 300u);
}

TEST(HubRestTest, TurnCredentialsOnlyFromAWellFormedReply) {
  FakeHub hub;
  DeskIdent ident = registered(hub);
  hub.set_turn_reply({{"username", "u"}, {"credential", "c"}, {"urls", "stun:s:1,turn:t:2"}});
  EXPECT_EQ(turn_ice_urls(hub.url(), ident), (std::vector<std::string>{"stun:s:1", "turn:u:c@t:2"}));
  // Here urls is a list instead of a comma-separated string. The caller gets an empty list, the
  // same as for the 401 below, so it can't tell the two apart.
  hub.set_turn_reply({{"urls", {"turn:t:2"}}});
  EXPECT_TRUE(turn_ice_urls(hub.url(), ident).empty());
  hub.override_reply("POST", "/api/v2/signaling/turn_creds", 401, "{}");
  EXPECT_TRUE(turn_ice_urls(hub.url(), ident).empty());
}

TEST(HubRestTest, PushRepliesAndRefusals) {
  FakeHub hub;
  DeskIdent ident = registered(hub);
  // The blank subtitle and the absent category are both left out, so the body recorded by the hub
  // has three keys.
  PushResult sent = hub_push_device(hub.url(), ident, "dev-9", "Title", "Body", std::string("   "), std::nullopt);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent.reply, (util::Json{{"ok", true}}));
  EXPECT_EQ(util::parse_json(hub.requests().back().body),
            (util::Json{{"device_id", "dev-9"}, {"title", "Title"}, {"body", "Body"}}));

  hub.override_reply("POST", "/api/v1/push/notify", 403, "forbidden");
  PushResult refused = hub_push_device(hub.url(), ident, "d", "t", "b", std::nullopt, std::nullopt);
  EXPECT_FALSE(refused.ok());
  // A 403 is told apart from other failures by having no error text: the result is not ok, yet
  // error is empty.
  EXPECT_EQ(refused.error, std::nullopt);
  // Other statuses do give an error, made of the status and the reply body with its surrounding
  // white space trimmed.
  hub.override_reply("POST", "/api/v1/push/notify", 500, "  busy \n");
  EXPECT_EQ(hub_push_device(hub.url(), ident, "d", "t", "b", std::nullopt, std::nullopt).error,
            "hub push failed (500): busy");
  hub.override_reply("POST", "/api/v1/push/notify", 200, "{oops");
  EXPECT_THAT(*hub_push_device(hub.url(), ident, "d", "t", "b", std::nullopt, std::nullopt).error, HasSubstr("parse"));
}

// The secret travels in the query string, which is why the tests check that neither error texts
// nor logs repeat the URL.
std::string desk_ws_url(FakeHub& hub, const DeskIdent& ident) {
  return ws_base(hub.url()) + "/api/v2/signaling/ws?role=desktop&desk_id=" + ident.desk_id + "&secret=" + ident.secret;
}

// Reads frames for up to a second until one has the type.
boost::asio::awaitable<std::optional<util::Json>> next_of_type(Ws& ws, std::string type) {
  // A hundred waits of 10 ms make up the second. Frames of other types are read and thrown away,
  // so a caller can't ask for them afterwards.
  for (int i = 0; i < 100 && !ws.closed; ++i) {
    std::optional<util::Json> frame = co_await ws.recv(std::chrono::milliseconds(10));
    if (frame && frame->value("type", "") == type) co_return frame;
  }
  // A time-out and a closed socket both end here; callers that care look at ws.closed.
  co_return std::nullopt;
}

TEST(HubSocketTest, ConnectFailuresSayWhatKindAndHideTheUrl) {
  FakeHub hub;
  DeskIdent ident = registered(hub);
  boost::asio::io_context io;
  DeskIdent wrong = ident;
  wrong.secret = "guess";
  util::Result<std::unique_ptr<Ws>> refused = run_on(io, connect_ws(desk_ws_url(hub, wrong), {}));
  ASSERT_FALSE(refused.ok());
  // The upgrade was answered, so the error gives the HTTP status; the closed port below never gets
  // that far and reports an IO error instead.
  EXPECT_EQ(refused.error(), "HTTP error: 401 Unauthorized");
  util::Result<std::unique_ptr<Ws>> closed_port = run_on(io, connect_ws("ws://127.0.0.1:1/x?secret=abc", {}));
  EXPECT_THAT(closed_port.error(), StartsWith("IO error: "));
  EXPECT_THAT(closed_port.error(), Not(HasSubstr("abc")));
  // An https scheme and a missing host both count as URL errors, apart from HTTP and IO failures.
  EXPECT_THAT(run_on(io, connect_ws("https://127.0.0.1/", {})).error(), StartsWith("URL error: "));
  EXPECT_THAT(run_on(io, connect_ws("ws:///path", {})).error(), StartsWith("URL error: "));
}

TEST(HubSocketTest, FramesBothWaysAndTheEndsOfAConnection) {
  FakeHub hub;
  DeskIdent ident = registered(hub);
  // One context serves the whole test, because the socket's pending work stays on it between calls
  // to run_on; a fresh context per call would leave that work behind.
  boost::asio::io_context io;
  util::Result<std::unique_ptr<Ws>> ws = run_on(io, connect_ws(desk_ws_url(hub, ident), {}));
  ASSERT_TRUE(ws.ok()) << ws.error();
  EXPECT_TRUE(run_on(io, (*ws)->send({{"type", "ping"}})).ok());
  EXPECT_TRUE(run_on(io, next_of_type(**ws, "pong")).has_value());
  hub.send_to_desk(ident.desk_id, {{"type", "device_renamed"}, {"dev_id", "d"}, {"name", "n"}});
  EXPECT_TRUE(run_on(io, next_of_type(**ws, "device_renamed")).has_value());

  // A text frame that is not JSON is dropped; a binary frame holding JSON counts like a text one.
  hub.send_raw_to_desk(ident.desk_id, "not json", false);
  hub.send_raw_to_desk(ident.desk_id, R"({"type":"bye","from":"d"})", true);
  std::optional<util::Json> first;
  // recv returns nothing for a wait without a frame, so it is repeated. Taking the first frame of
  // whatever type, rather than using next_of_type, shows that the invalid text sent before it was
  // not delivered.
  for (int i = 0; i < 100 && !first; ++i) first = run_on(io, (*ws)->recv(std::chrono::milliseconds(10)));
  EXPECT_EQ(first, (util::Json{{"type", "bye"}, {"from", "d"}}));

  ::testing::internal::CaptureStderr();
  hub.close_desk_connections();
  // No frame has the type "never", so this keeps reading until the socket is marked closed or the
  // second is over.
  run_on(io, next_of_type(**ws, "never"));
  EXPECT_TRUE((*ws)->closed);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[chan] hub ws close frame received\n");

  util::Result<std::unique_ptr<Ws>> again = run_on(io, connect_ws(desk_ws_url(hub, ident), {}));
  ASSERT_TRUE(again.ok());
  ::testing::internal::CaptureStderr();
  // Without a close frame the log line begins differently, so the two ways a connection ends can
  // be told apart.
  hub.drop_desk_connections();
  run_on(io, next_of_type(**again, "never"));
  EXPECT_TRUE((*again)->closed);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("[chan] hub ws stream"));
}

// A phone's events, posted from another thread, end a long wait for a hub frame at once; once
// disarmed, they leave the next wait alone.
TEST(HubSocketTest, PhoneActivityEndsTheWaitForAHubFrame) {
  using namespace std::chrono_literals;
  FakeHub hub;
  DeskIdent ident = registered(hub);
  boost::asio::io_context io;
  util::Result<std::unique_ptr<Ws>> ws = run_on(io, connect_ws(desk_ws_url(hub, ident), {}));
  ASSERT_TRUE(ws.ok()) << ws.error();
  // Shared, because the thread's lambda holds it as well as the test.
  auto activity = std::make_shared<PhoneActivity>();
  // The callback is tied to the context's executor, so wake() runs on the thread that runs the
  // context and not on the one that calls notify().
  activity->arm(io.get_executor(), [&] { (*ws)->wake(); });
  std::thread phone([activity] {
    std::this_thread::sleep_for(50ms);
    activity->notify();
  });
  const auto start = std::chrono::steady_clock::now();
  // A woken recv returns nothing, just like one that timed out; the elapsed time below is what
  // distinguishes them.
  EXPECT_EQ(run_on(io, (*ws)->recv(60s)), std::nullopt);
  phone.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // woken, not timed out
  // Waking the wait does not use up the notification: it stays queued until clear().
  EXPECT_TRUE(activity->queued());
  EXPECT_FALSE((*ws)->closed);

  activity->disarm();
  // Cleared first, so the last check proves that a notify with nobody armed is still remembered.
  activity->clear();
  activity->notify();  // nobody waits: nothing is posted
  // poll() runs whatever is ready without blocking and returns how many handlers ran; 0 means
  // notify() posted nothing.
  EXPECT_EQ(io.poll(), 0u);
  EXPECT_TRUE(activity->queued());
}

// A controller on the fake hub, with its own executor, a fake clock for the time rules and fake
// peer connections.
struct HubRig : Rig {
  FakeHub hub;
  boost::asio::io_context io;

  // Builds the controller itself rather than through make(), which would wire in the fake hub API
  // and connector. The identity path lies in the temporary folder, so it goes away with the rig.
  HubRig() {
    ChanOpts options = opts();
    options.hub = hub.url();
    options.identity_path = dir / "channel.json";
    util::Result<std::unique_ptr<Chan>> made = Chan::create(options, backend, hub_deps());
    EXPECT_TRUE(made.ok()) << (made ? "" : made.error());
    chan = std::move(*made);
  }
  // The members io and hub are destroyed before the destructor of Rig runs, so the controller,
  // whose socket uses io, has to go here while both still exist.
  ~HubRig() { chan.reset(); }

  // The real hub client and WebSocket; fake peers and clock.
  ChanDeps hub_deps() {
    return {.hub = rest_hub_api(), .connect_ws = connect_ws, .peers = peers, .now = [this] { return clock.now; }};
  }

  // Ticks (10 ms apart in real time) until `done` holds; false after 5 s.
  bool tick_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      // Ticks before looking at `done`, so at least one tick has run on success. The real sleep
      // gives the hub's thread time to act, while the controller's own clock stands still.
      run_on(io, chan->tick());
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(ChanOverHubTest, PairsAPhoneThroughTheHubAndUnpairsIt) {
  HubRig rig;
  rig.chan->recovery_done = true;
  util::Result<std::string> key = run_on(rig.io, rig.chan->new_pairing_key());
  ASSERT_TRUE(key.ok()) << key.error();
  // Asking for a key is enough to open the desk's signalling socket; no tick has run yet.
  EXPECT_EQ(rig.hub.desk_connections(), 1);
  std::optional<std::string> pair_id = rig.hub.request_pairing(*key, "Pixel 9");
  ASSERT_TRUE(pair_id.has_value());
  // The options switch auto_approve on, so ticking alone takes the hub's pair_request frame
  // through approval to a known phone.
  ASSERT_TRUE(rig.tick_until([&] { return !rig.chan->phones.empty(); }));
  std::string dev_id = rig.chan->phones.begin()->first;
  EXPECT_EQ(rig.hub.approved_device(*pair_id), dev_id);
  EXPECT_EQ(rig.chan->phones[dev_id].name, "Pixel 9");
  EXPECT_THAT(rig.backend->names(), ElementsAre("pair_request", "paired"));
  // The marker file is there while a phone is known and must be gone again after the last one is
  // unpaired.
  EXPECT_TRUE(std::filesystem::exists(rig.dir / kPhonesSeenMarker));

  ASSERT_TRUE(run_on(rig.io, rig.chan->unpair_phone(dev_id)).ok());
  EXPECT_TRUE(rig.hub.devices_of(rig.chan->ident.desk_id).empty());
  EXPECT_FALSE(std::filesystem::exists(rig.dir / kPhonesSeenMarker));
  // With no phone left the controller gives up its hub socket during a later tick, and the hub
  // notices on its own thread, hence the wait.
  ASSERT_TRUE(rig.tick_until([&] { return rig.hub.desk_connections() == 0; }));
}

TEST(ChanOverHubTest, IdentityIsKeptAcrossStarts) {
  HubRig rig;
  std::string saved = *util::read_file(rig.dir / "channel.json");
  EXPECT_EQ(parse_desk_ident(saved)->desk_id, rig.chan->ident.desk_id);
  // Counted after the first start, which registered the desk. If the second start failed to read
  // the saved identity, its registration would show up as an extra request.
  size_t requests = rig.hub.requests().size();
  ChanOpts options = rig.opts();
  options.hub = rig.hub.url();
  options.identity_path = rig.dir / "channel.json";
  util::Result<std::unique_ptr<Chan>> again = Chan::create(options, rig.backend, rig.hub_deps());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->ident.desk_id, rig.chan->ident.desk_id);
  std::vector<FakeHub::Request> after = rig.hub.requests();
  ASSERT_EQ(after.size(), requests + 1);  // the keepalive settings only
  EXPECT_EQ(after.back().target, "/hub/api/v2/signaling/config");
}

TEST(ChanOverHubTest, ReconnectsWhenTheHubDropsTheLink) {
  HubRig rig;
  // Added on the hub behind the controller's back, before the first tick, so the controller can
  // learn of it from the hub alone.
  rig.hub.add_device(rig.chan->ident.desk_id, "Known phone");
  ASSERT_TRUE(rig.tick_until([&] { return rig.chan->connected; }));
  EXPECT_EQ(rig.chan->phones.size(), 1u);  // recovered from the hub's list
  ::testing::internal::CaptureStderr();
  rig.hub.drop_desk_connections();
  // The outcomes are kept in variables and judged after the capture of stderr has ended; an ASSERT
  // here would return with the capture still running.
  bool noticed = rig.tick_until([&] { return rig.chan->ws->closed; });
  // The controller reads its time from this clock, which moves only when told, so the 3 s backoff
  // must be stepped over by hand or the ticks below would wait for it in vain.
  rig.clock.advance(3);
  bool back = rig.tick_until([&] { return rig.chan->connected && rig.hub.desk_connections() == 1; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(noticed);
  EXPECT_TRUE(back);
  // The two lines have to follow each other directly: one attempt, which succeeds.
  EXPECT_THAT(err, HasSubstr("[chan] hub ws closed — connecting… (backoff 3s)\n[chan] hub ws connected\n"));
  EXPECT_THAT(err, Not(HasSubstr(rig.chan->ident.secret)));
}

TEST(ChanOverHubTest, SignallingIsRelayedBetweenPhoneAndPeerConnection) {
  HubRig rig;
  std::string dev_id = rig.hub.add_device(rig.chan->ident.desk_id, "Phone");
  ASSERT_TRUE(rig.tick_until([&] { return rig.chan->connected; }));
  // The same client plays the phone, on the rig's context but with a role and device id of its own
  // and no secret.
  util::Result<std::unique_ptr<Ws>> phone =
      run_on(rig.io, connect_ws(ws_base(rig.hub.url()) + "/api/v2/signaling/ws?role=phone&dev_id=" + dev_id, {}));
  ASSERT_TRUE(phone.ok()) << phone.error();
  ASSERT_TRUE(run_on(rig.io, (*phone)->send({{"type", "offer"}, {"sdp", "v=0 phone offer"}})).ok());
  ASSERT_TRUE(rig.tick_until([&] { return !rig.peers->made.empty(); }));
  EXPECT_EQ(rig.peer_of_last().descriptions[0].first, "v=0 phone offer");
  // Pushed straight into the queue instead of through post(), so no wakeup follows and the next
  // tick has to find it.
  rig.peer_of_last().events.push_back(event::LocalDescription{"v=0 desk answer", "answer"});
  ASSERT_TRUE(rig.tick_until([&] { return rig.peer_of_last().events.empty(); }));
  std::optional<util::Json> answer = run_on(rig.io, next_of_type(**phone, "answer"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["sdp"], "v=0 desk answer");
  // The hub fills in "from" with the id of the desk whose socket the frame came in on.
  EXPECT_EQ((*answer)["from"], rig.chan->ident.desk_id);
}

TEST(ChanOverHubTest, GoingAwayReachesTheHubForEveryKnownPhone) {
  HubRig rig;
  std::string dev_id = rig.hub.add_device(rig.chan->ident.desk_id, "Phone");
  ASSERT_TRUE(rig.tick_until([&] { return rig.chan->connected; }));
  // The result is 0 although the phone is told through the hub, so it doesn't count notices sent
  // over the signalling socket.
  EXPECT_EQ(run_on(rig.io, rig.chan->announce_going_away("restart for update")), 0u);
  // No tick is needed any more; the loop just gives the hub's thread up to a second to record the
  // close frame.
  for (int i = 0; i < 100 && rig.hub.desk_close_frames() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rig.hub.desk_close_frames(), 1);
  std::vector<util::Json> frames = rig.hub.frames_from_desks();
  ASSERT_FALSE(frames.empty());
  // Frames are kept in order of arrival, so finding the notice last shows that no other frame
  // followed it before the close.
  util::Json last = frames.back();
  EXPECT_EQ(last["type"], "desk_going_away");
  EXPECT_EQ(last["to"], dev_id);
  // The longer text passed in, "restart for update", reaches the phone as plain "restart".
  EXPECT_EQ(last["reason"], "restart");
  // The frame carries its kind twice, under "type" and under "t".
  EXPECT_EQ(last["t"], "desk_going_away");
}

}  // namespace
}  // namespace dc::chan::testing

// The phone registry: recovery from the hub's list, unpairing, restarts, the phones-seen marker
// and the cached ICE server list.
#include <gtest/gtest.h>

#include "dc/src/chan/ident_files.h"
#include "fakes.h"
#include "util/fs.h"

namespace dc::chan::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The identity path has to be in the options before the Chan is made. It lies in the rig's own
// directory, the same one in which marker() looks for the phones-seen file.
struct RegistryRig : Rig {
  RegistryRig() {
    ChanOpts options = opts();
    options.identity_path = dir / "channel.json";
    make(options);
  }
  std::filesystem::path marker() const { return dir / kPhonesSeenMarker; }
};

TEST(RegistryTest, RecoveryMergesTheHubsListIntoTheRegistry) {
  RegistryRig rig;
  rig.chan->phones["p1"] = Chan::fresh_phone("p1", "Kept name", "2020-01-01T00:00:00Z");
  rig.chan->phones["local"] = Chan::fresh_phone("local", "", std::nullopt);
  rig.api->devices = std::vector<DeviceInfo>{{"p1", "", std::nullopt}, {"p2", "Pixel", "2026-01-01T00:00:00Z"}};
  // Counts the devices in the hub's list, including p1 which was already registered. The registry
  // ends up with three, because a phone the hub doesn't mention (`local`) is kept.
  EXPECT_EQ(*rig.chan->recover_known_phones(), 2u);
  EXPECT_EQ(rig.chan->phones.size(), 3u);
  // The hub sent an empty name and no pairing time for p1; neither may overwrite what is stored
  // locally.
  EXPECT_EQ(rig.chan->phones["p1"].name, "Kept name");
  EXPECT_EQ(rig.chan->phones["p1"].paired_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(rig.chan->phones["p2"].name, "Pixel");
  EXPECT_EQ(devices_json(rig.chan->phone_names()).find("\"secret\""), std::string::npos);
}

TEST(RegistryTest, MarkerIsWrittenOnceWhenPhonesFirstAppear) {
  RegistryRig rig;
  rig.chan->sync_known_marker();
  EXPECT_FALSE(std::filesystem::exists(rig.marker()));
  rig.chan->phones["p1"] = Chan::fresh_phone("p1", "", std::nullopt);
  rig.chan->sync_known_marker();
  EXPECT_TRUE(rig.chan->held_open);
  EXPECT_EQ(*util::read_file(rig.marker()), "1");
  // Deleting the file behind the registry's back shows that held_open, not the file's presence,
  // decides whether to write.
  std::filesystem::remove(rig.marker());
  rig.chan->sync_known_marker();  // already held open: nothing written
  EXPECT_FALSE(std::filesystem::exists(rig.marker()));
}

// Follows one unpairing through all the state it touches: the registry entry, the peer connection,
// held_open with its marker file, the backend event and the call to the hub.
TEST(RegistryTest, UnpairingTheLastPhoneDeletesTheMarker) {
  RegistryRig rig;
  rig.ready_phone("p1");
  rig.chan->sync_known_marker();
  ASSERT_TRUE(run(rig.chan->unpair_phone("p1")).ok());
  EXPECT_TRUE(rig.chan->phones.empty());
  EXPECT_TRUE(rig.peer_of_last().dropped);
  EXPECT_FALSE(rig.chan->held_open);
  EXPECT_FALSE(std::filesystem::exists(rig.marker()));
  EXPECT_THAT(rig.backend->names(), ElementsAre("unpaired"));
  EXPECT_THAT(rig.api->unpairs, ElementsAre("p1"));
}

TEST(RegistryTest, UnpairingAnUnknownPhoneStillReportsIt) {
  RegistryRig rig;
  // The event is sent for an id missing from the registry too, so the backend hears of the
  // unpairing either way.
  ASSERT_TRUE(run(rig.chan->unpair_phone("ghost")).ok());
  EXPECT_THAT(rig.backend->names(), ElementsAre("unpaired"));
  EXPECT_EQ(rig.backend->events[0].dev_id, "ghost");
}

TEST(RegistryTest, HubUnpairFailureChangesNothing) {
  RegistryRig rig;
  rig.ready_phone("p1");
  rig.api->unpair_reply = util::Error{"/api/v2/signaling/desktop/unpair: status code 404"};
  util::Status status = run(rig.chan->unpair_phone("p1"));
  EXPECT_EQ(status.error(), "/api/v2/signaling/desktop/unpair: status code 404");
  // The hub's refusal has to be known before anything local is touched: the connection stays up
  // and the backend gets no event.
  EXPECT_NE(rig.chan->phones["p1"].peer, nullptr);
  EXPECT_TRUE(rig.backend->events.empty());
}

// A request relayed from the phone differs from a local one when the hub call fails: the
// connection is dropped anyway, but the registry record stays and the backend hears nothing.
TEST(RegistryTest, RelayedUnpairWithAHubFailureKeepsOnlyTheRecord) {
  RegistryRig rig;
  rig.chan->recovery_done = true;
  rig.ready_phone("p1");
  FakeWsState& ws = rig.connect();
  rig.api->unpair_reply = util::Error{"/api/v2/signaling/desktop/unpair: boom"};
  ws.incoming.push_back(util::Json{{"type", "unpair"}, {"from", "p1"}});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  rig.tick();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[chan] relay unpair from p1\n");
  EXPECT_THAT(err, HasSubstr("[chan] unpair p1: hub unpair failed: /api/v2/signaling/desktop/unpair: boom — local "
                             "session only\n"));
  EXPECT_EQ(rig.chan->phones.count("p1"), 1u);
  EXPECT_EQ(rig.chan->phones["p1"].peer, nullptr);

  rig.api->unpair_reply = util::Json::object();
  ws.incoming.push_back(util::Json{{"type", "unpair"}, {"from", "ghost"}});  // not registered: still unpaired
  rig.tick();
  // The hub was asked both times, but the single "unpaired" event belongs to the second request,
  // whose hub call succeeded.
  EXPECT_THAT(rig.api->unpairs, ElementsAre("p1", "ghost"));
  EXPECT_THAT(rig.backend->names(), ElementsAre("unpaired"));
}

TEST(RegistryTest, UnpairingTheLastPhoneLetsTheNextTickCloseTheHubLink) {
  RegistryRig rig;
  rig.chan->recovery_done = true;
  rig.ready_phone("p1");
  rig.chan->sync_known_marker();
  rig.tick();
  ASSERT_TRUE(rig.chan->connected);
  ASSERT_TRUE(run(rig.chan->unpair_phone("p1")).ok());
  // With no phone registered and the marker gone, there is nothing left to hold the hub link open
  // for, so the tick drops it.
  rig.tick();
  EXPECT_EQ(rig.chan->ws, nullptr);
}

TEST(RegistryTest, MarkRestartingReportsOnceAndKeepsTheDueTime) {
  RegistryRig rig;
  rig.ready_phone("p1");
  run(rig.chan->mark_restarting("p1"));
  const Instant due = *rig.chan->phones["p1"].restart.due;
  // Moves the clock so that a second call which reset the due time to now would be noticed.
  // Postponing it on every report could keep a restart from ever coming due.
  rig.clock.advance(5);
  ::testing::internal::CaptureStderr();
  run(rig.chan->mark_restarting("p1"));
  // An unknown id is ignored without a log line or an event.
  run(rig.chan->mark_restarting("ghost"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rig.chan->phones["p1"].restart.due, due);
  EXPECT_THAT(rig.backend->names(), ElementsAre("phone_restarting"));
}

TEST(RegistryTest, IceServersAreCachedFor48MinutesUnlessEmpty) {
  RegistryRig rig;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(rig.chan->turn_ice_urls_cached().empty());
  rig.chan->turn_ice_urls_cached();
  EXPECT_EQ(rig.api->turn_fetches, 2);  // an empty list is fetched again
  rig.api->turn_urls = {"turn:u:p@h:3478"};
  rig.chan->turn_ice_urls_cached();
  // 48 minutes are 2880 seconds. At an age of 2879 the list still comes from the cache; one more
  // second reaches the limit, which already counts as expired and causes the fourth fetch.
  rig.clock.advance(2879);
  EXPECT_EQ(rig.chan->turn_ice_urls_cached(), rig.api->turn_urls);
  EXPECT_EQ(rig.api->turn_fetches, 3);
  rig.clock.advance(1);
  rig.chan->turn_ice_urls_cached();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.api->turn_fetches, 4);
  EXPECT_THAT(err, HasSubstr("[chan] turn_ice_urls 0ms urls=1\n"));
  EXPECT_EQ(err.find("u:p"), std::string::npos);  // credentials never reach the log
}

}  // namespace
}  // namespace dc::chan::testing

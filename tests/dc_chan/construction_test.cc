// Building the controller and opening pairing windows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "dc/src/chan/ident_files.h"
#include "fakes.h"
#include "util/fs.h"

namespace dc::chan::testing {
namespace {

using ::testing::HasSubstr;

TEST(ConstructionTest, WithoutIdentityFileEveryStartIsANewDesk) {
  Rig rig;
  Chan& first = rig.make();
  EXPECT_EQ(first.ident.desk_id, "desk-1-1");
  EXPECT_EQ(first.ws_url, "wss://hub.test/hub/api/v2/signaling/ws?role=desktop&desk_id=desk-1-1&secret=s3cret");
  EXPECT_FALSE(first.held_open);
  EXPECT_EQ(first.identity_dir, std::nullopt);
  EXPECT_EQ(rig.api->last_machine_id, std::nullopt);
  EXPECT_EQ(first.ws, nullptr);  // no connection is made at construction
  // The rig holds one controller: making the second ends the first.
  Chan& second = rig.make();
  // The last number moves from 1 to 2 because, with no identity file to read, the second start
  // registers again.
  EXPECT_EQ(second.ident.desk_id, "desk-1-2");
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "channel.json"));
}

TEST(ConstructionTest, FirstStartRegistersAndSavesLaterStartsReadTheFile) {
  Rig rig;
  ChanOpts opts = rig.opts();
  opts.identity_path = rig.dir / "home" / "channel.json";
  rig.make(opts);
  EXPECT_EQ(rig.api->registrations, 1);
  // The machine token lies beside the identity file, in a folder that did not exist before, and is
  // the same value that was sent with the registration.
  std::string token = *util::read_file(rig.dir / "home" / "machine.json");
  EXPECT_EQ(rig.api->last_machine_id, token);
  std::string saved = *util::read_file(*opts.identity_path);
  struct stat st {};
  ::stat(opts.identity_path->c_str(), &st);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Chan& again = rig.make(opts);
  EXPECT_EQ(rig.api->registrations, 1);
  EXPECT_EQ(again.ident.desk_id, "desk-1-1");
  EXPECT_EQ(*util::read_file(*opts.identity_path), saved);
  EXPECT_EQ(*util::read_file(rig.dir / "home" / "machine.json"), token);
}

TEST(ConstructionTest, BrokenIdentityFailsEveryStartAndStaysAsItWas) {
  Rig rig;
  ChanOpts opts = rig.opts();
  opts.identity_path = rig.dir / "channel.json";
  std::ofstream(*opts.identity_path) << "{\"desk_id\": ";
  // A second start shows that the first neither repaired nor replaced the file. Registering anew
  // here would give the desk another id without anyone noticing.
  for (int start = 0; start < 2; ++start) {
    util::Result<std::unique_ptr<Chan>> made = Chan::create(opts, rig.backend, rig.deps());
    ASSERT_FALSE(made.ok());
    EXPECT_THAT(made.error(), HasSubstr("parse error"));
  }
  EXPECT_EQ(*util::read_file(*opts.identity_path), "{\"desk_id\": ");
  EXPECT_EQ(rig.api->registrations, 0);
}

TEST(ConstructionTest, AnIdentityFileThatIsNotTextIsReplacedByANewRegistration) {
  Rig rig;
  ChanOpts opts = rig.opts();
  opts.identity_path = rig.dir / "channel.json";
  // The byte 0xff cannot occur in UTF-8, so this file is not text at all. Unlike the cut-off JSON
  // in the test above, it is replaced instead of failing the start.
  std::ofstream(*opts.identity_path) << "{\"desk_id\":\"\xff\"}";
  Chan& chan = rig.make(opts);
  EXPECT_EQ(rig.api->registrations, 1);
  EXPECT_EQ(parse_desk_ident(*util::read_file(*opts.identity_path))->desk_id, chan.ident.desk_id);
}

TEST(ConstructionTest, RegistrationFailureEndsConstruction) {
  Rig rig;
  rig.api->register_reply = util::Error{"/api/v2/signaling/desktop/register: status code 503"};
  util::Result<std::unique_ptr<Chan>> made = Chan::create(rig.opts(), rig.backend, rig.deps());
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "/api/v2/signaling/desktop/register: status code 503");
}

TEST(ConstructionTest, KeepaliveLineShowsHubValuesWithEnvironmentOverrides) {
  Rig rig;
  // The hub says 2 retries and the environment says 5. Only that value is overridden, while 60 and
  // 10 still come from the hub.
  rig.api->keepalive = {.idle_s = 60, .interval_s = 10, .retries = 2};
  ::setenv("KNB_KEEPALIVE_RETRIES", "5", 1);
  ::testing::internal::CaptureStderr();
  Chan& chan = rig.make();
  std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("KNB_KEEPALIVE_RETRIES");
  EXPECT_THAT(err, HasSubstr("[chan] tcp keepalive config idle=60s interval=10s retries=5\n"));
  EXPECT_EQ(chan.keepalive.retries, 5u);
}

TEST(ConstructionTest, UploadsFolderFailureIsLoggedWithTheQuotedPath) {
  Rig rig;
  std::ofstream(rig.dir / "file") << "x";
  ChanOpts opts = rig.opts();
  // The parent is a regular file, so the folder cannot be created under it. Construction still
  // succeeds, and the quote in the name must appear escaped in the log.
  opts.uploads_dir = rig.dir / "file" / "up\"loads";
  ::testing::internal::CaptureStderr();
  rig.make(opts);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[chan] uploads dir \"" + (rig.dir / "file").string() + "/up\\\"loads\": "));
}

TEST(ConstructionTest, PhonesSeenMarkerHoldsTheLinkOpenFromTheStart) {
  Rig rig;
  ChanOpts opts = rig.opts();
  opts.identity_path = rig.dir / "channel.json";
  // The first start finds no marker and saves an identity, which the second start then reads with
  // the marker beside it.
  EXPECT_FALSE(rig.make(opts).held_open);
  std::filesystem::create_directory(rig.dir / kPhonesSeenMarker);  // any kind of entry counts
  Chan& chan = rig.make(opts);
  EXPECT_TRUE(chan.held_open);
  EXPECT_EQ(chan.marker_path(), rig.dir / kPhonesSeenMarker);
}

TEST(PairingTest, KeyLifetimeIsClampedAndTheWindowIsTwiceIt) {
  struct Case {
    util::Json ttl;
    uint64_t expected;
  };
  // Whole numbers below 30 are raised to 30. Negative, fractional, textual and absent values fall
  // back to 300.
  for (const Case& c : {Case{10, 30}, Case{0, 30}, Case{45, 45}, Case{-5, 300}, Case{45.5, 300}, Case{"120", 300},
                        Case{nullptr, 300}}) {
    Rig rig;
    Chan& chan = rig.make();
    // A null case stands for a reply that has no "ttl" member at all.
    rig.api->pairing_reply = c.ttl.is_null() ? util::Json{{"key", "K"}} : util::Json{{"key", "K"}, {"ttl", c.ttl}};
    ::testing::internal::CaptureStderr();
    util::Result<std::string> key = run(chan.new_pairing_key());
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, "K");
    // With a ttl of 10 the key lasts 30 seconds and the window 60; with 45 they are 45 and 90.
    EXPECT_EQ(chan.pairing_deadline, rig.clock.now + std::chrono::seconds(2 * c.expected)) << c.ttl;
    EXPECT_THAT(err, HasSubstr("[chan] pairing window open — key valid " + std::to_string(c.expected) +
                               "s (ttl), window " + std::to_string(2 * c.expected) + "s\n"));
    EXPECT_THAT(err, ::testing::Not(HasSubstr("K\n")));  // the key itself is never logged
  }
}

TEST(PairingTest, ReplyWithoutKeyStillOpensTheWindow) {
  Rig rig;
  Chan& chan = rig.make();
  rig.api->pairing_reply = util::Json{{"ttl", 60}};
  // A missing key is not an error: the caller gets an empty string, so success alone does not
  // prove there is a key to show.
  EXPECT_EQ(*run(chan.new_pairing_key()), "");
  EXPECT_TRUE(chan.pairing_deadline.has_value());
}

TEST(PairingTest, ConnectsOnlyWhenTheLinkIsDown) {
  Rig rig;
  Chan& chan = rig.make();
  // The first connection attempt fails with this text, which must reach the caller behind the
  // friendlier prefix, and no window may be left open.
  rig.connector.failures = {"IO error: Connection refused"};
  util::Result<std::string> failed = run(chan.new_pairing_key());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Pairing isn't available on this network — IO error: Connection refused");
  EXPECT_TRUE(chan.connect_failed);
  EXPECT_FALSE(chan.pairing_deadline.has_value());

  // Moving the clock makes the check of last_rx meaningful: the value has to be set by the new
  // connection, not left from an earlier moment.
  rig.clock.advance(500);
  ASSERT_TRUE(run(chan.new_pairing_key()).ok());
  EXPECT_EQ(rig.connector.attempts, 2);
  EXPECT_EQ(chan.last_rx, rig.clock.now);  // a fresh link is not taken for a silent one
  ASSERT_TRUE(run(chan.new_pairing_key()).ok());
  // The link is up by now, so the third key is fetched without another attempt.
  EXPECT_EQ(rig.connector.attempts, 2);

  rig.api->pairing_reply = util::Error{"/api/v2/signaling/pairings: status code 429"};
  // The successful calls above left a deadline. Clearing it lets the last check show that a
  // refused key opens no window.
  rig.chan->pairing_deadline.reset();
  util::Result<std::string> refused = run(chan.new_pairing_key());
  EXPECT_EQ(refused.error(), "/api/v2/signaling/pairings: status code 429");
  EXPECT_FALSE(chan.pairing_deadline.has_value());
}

}  // namespace
}  // namespace dc::chan::testing

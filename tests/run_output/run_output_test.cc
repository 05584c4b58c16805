/*
 * Exercises the spool of run outputs on real files under a temporary HOME. A run is a pair of
 * files sharing its id, a log and an owner record that names the device. The tests write such
 * pairs with chosen ages, or let write_spool make them, then read, delete or sweep them and
 * compare what is left in the folder. Reads go by run id and device, deletions by run id, and the
 * sweep by age, number, total size and file name.
 */
#include "run_output/run_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "util/base64.h"
#include "util/fs.h"

namespace run_output {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty home of its own. The code under test finds the spool through HOME,
// while the helpers here write to spool_ directly, so both have to name the same folder.
class RunOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/knb-spool-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    ASSERT_EQ(::setenv("HOME", home_.c_str(), 1), 0);
    spool_ = home_ / ".knobulate" / "run-output";
  }
  void TearDown() override { fs::remove_all(home_); }

  // Not called from SetUp, so that a test can also start without a spool folder.
  void make_spool() { fs::create_directories(spool_); }

  // Writes a file in the spool and dates its last change `age_secs` seconds back.
  void put(const std::string& name, const std::string& content, int64_t age_secs = 0) {
    make_spool();
    // The unnamed stream closes at the end of this statement. Its data is on file before the age
    // is set; a later flush would make the file new again.
    std::ofstream(spool_ / name, std::ios::binary) << content;
    set_age(spool_ / name, age_secs);
  }
  // A failed ASSERT in here returns from this helper only; the calling test goes on with the
  // failure recorded.
  static void set_age(const fs::path& path, int64_t age_secs) {
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    struct timespec times[2] = {{now - age_secs, 0}, {now - age_secs, 0}};
    // The flag dates a symbolic link itself and not the file it points to.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // A run's log and owner record, both `age_secs` old.
  void put_run(const std::string& id, const std::string& log, const std::string& dev_id = "phone-1",
               int64_t age_secs = 0) {
    put(id + ".log", log, age_secs);
    put(id + ".owner", owner_record(dev_id, "phone", id, log.size()), age_secs);
  }
  // A set makes the comparison independent of the order in which the folder lists its entries. The
  // folder must exist, since this form of directory_iterator throws if it cannot open it.
  std::set<std::string> spool_names_on_disk() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(spool_)) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path home_;
  fs::path spool_;
};

// Builds the expected line from the counts, for tests whose numbers are checked separately.
std::string sweep_line(const SweepCounts& c) {
  return "[run-output] sweep: scanned=" + std::to_string(c.scanned) + " deleted=" + std::to_string(c.deleted) +
         " bytes=" + std::to_string(c.bytes) + " orphans=" + std::to_string(c.orphans) + "\n";
}

// Sweeps and returns the counts together with what the sweep wrote on stdout.
std::pair<SweepCounts, std::string> sweep_capturing_stdout() {
  testing::internal::CaptureStdout();
  SweepCounts counts = sweep_run_output();
  // The counts are taken before the capture ends, so the text holds just what was printed between
  // the two capture calls.
  return {counts, testing::internal::GetCapturedStdout()};
}

TEST_F(RunOutputTest, SpoolFolderIsInTheProgramFolder) { EXPECT_EQ(run_output_dir(), spool_); }

TEST(SpoolNamesTest, OnlyShortPlainIdsMakeNames) {
  // 62 letters plus "-" and "_" make 64 characters, the longest id accepted; the list of bad ids
  // below has one of 65.
  const std::string longest = std::string(62, 'a') + "-_";
  auto names = spool_names(longest);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->first, longest + ".log");
  EXPECT_EQ(names->second, longest + ".owner");
  EXPECT_TRUE(spool_names("Run_01-x"));
  EXPECT_TRUE(spool_names("0"));

  // The last id holds a NUL byte and needs its explicit length of 3, as the constructor would
  // otherwise stop at "a". Accepting it would be risky because a C path call ends the name there
  // too.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string(".."),
                                 std::string("a/b"), std::string("/abs"), std::string("caf\xc3\xa9"),
                                 std::string("a b"), std::string("a\\b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(spool_names(bad)) << bad;
  }
}

TEST(OwnerRecordTest, IsCompactJsonInFieldOrder) {
  // The fraction of a second may be absent or have 3, 6 or 9 digits. The rest is matched
  // literally, so a changed key order or an added space fails.
  const std::regex shape(
      R"re(\{"at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00","dev_id":"phone-1","invoked_by":"phone","run_id":"r1","size":123456\})re");
  EXPECT_TRUE(std::regex_match(owner_record("phone-1", "phone", "r1", 123456), shape));
  // A run without a device keeps the dev_id key with a JSON null; the key is not left out.
  const std::string no_device = owner_record(std::nullopt, "phone", "r2", 0);
  EXPECT_NE(no_device.find(R"("dev_id":null,"invoked_by":"phone","run_id":"r2","size":0})"), std::string::npos)
      << no_device;
}

TEST_F(RunOutputTest, AtomicWriteReplacesTheFileWholeWithMode0600) {
  make_spool();
  const fs::path target = spool_ / "r1.log";
  ASSERT_TRUE(atomic_write(target, "first"));
  ASSERT_TRUE(atomic_write(target, std::string(200000, 'x')));
  EXPECT_EQ(*util::read_file(target), std::string(200000, 'x'));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(spool_names_on_disk(), std::set<std::string>{"r1.log"});  // no temporary file left
}

TEST_F(RunOutputTest, AtomicWriteFailuresReportTheErrorAndLeaveTheTarget) {
  make_spool();
  // A folder in the way of the rename: the error comes back and the temporary file is removed.
  fs::create_directories(spool_ / "r1.log" / "inside");
  // rename cannot put a plain file over a folder, which gives EISDIR, number 21 on Linux.
  auto blocked = atomic_write(spool_ / "r1.log", "data");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(spool_names_on_disk(), std::set<std::string>{"r1.log"});

  // A folder that does not exist: the temporary file cannot even be made.
  auto missing = atomic_write(spool_ / "nowhere" / "r2.log", "data");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A write cut short (here by the file-size limit) leaves the temporary file behind for the sweep,
// under ".{name}.{pid}.{seq}.tmp" with a counter that grows by one per call.
TEST_F(RunOutputTest, InterruptedWriteLeavesANamedTemporaryFile) {
  make_spool();
  ASSERT_TRUE(atomic_write(spool_ / "r1.log", "old"));
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG where the signal would otherwise
  // end the process. Just the soft limit is lowered, so the process may raise it again without
  // privileges.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Of the ten bytes written below, four fit; the attempt to write the rest fails.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto first = atomic_write(spool_ / "r1.log", "0123456789");
  // The byte 0xFF is not valid UTF-8, and the temporary file of such a target is named with
  // "spool" in place of the target's name.
  auto second = atomic_write(spool_ / std::string("\xff.log"), "0123456789");
  // The limit goes back before any result is asserted. A failing ASSERT leaves the test at once
  // and would otherwise keep the limit on for later file writes in this process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "File too large (os error 27)");
  ASSERT_FALSE(second);
  EXPECT_EQ(*util::read_file(spool_ / "r1.log"), "old");

  std::set<std::string> names = spool_names_on_disk();
  ASSERT_EQ(names.size(), 3u);
  names.erase("r1.log");
  const std::string pid = std::to_string(::getpid());
  std::smatch first_match, second_match;
  // The set is sorted and ".r1" comes before ".spool", so the first name belongs to the first
  // write and the last to the second.
  const std::string first_name = *names.begin(), second_name = *names.rbegin();
  ASSERT_TRUE(std::regex_match(first_name, first_match, std::regex(R"(\.r1\.log\.)" + pid + R"(\.(\d+)\.tmp)")))
      << first_name;
  ASSERT_TRUE(std::regex_match(second_name, second_match, std::regex(R"(\.spool\.)" + pid + R"(\.(\d+)\.tmp)")))
      << second_name;
  // The two writes had different targets, yet the numbers are consecutive: the counter is shared
  // and not kept per target.
  EXPECT_EQ(std::stoull(second_match[1]), std::stoull(first_match[1]) + 1);
  EXPECT_EQ(*util::read_file(spool_ / first_name), "0123");
}

TEST_F(RunOutputTest, WriteSpoolMakesAPrivateFolderThenTheLogAndItsOwner) {
  ASSERT_TRUE(write_spool("r1", "phone-1", "phone Pixel", "merged output"));
  struct stat st {};
  ASSERT_EQ(::stat(spool_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*util::read_file(spool_ / "r1.log"), "merged output");
  auto owner = util::parse_json(*util::read_file(spool_ / "r1.owner"));
  ASSERT_TRUE(owner);
  EXPECT_EQ((*owner)["dev_id"], "phone-1");
  EXPECT_EQ((*owner)["invoked_by"], "phone Pixel");
  // The size is the byte count of "merged output": 6 + 1 + 6 = 13.
  EXPECT_EQ((*owner)["size"], 13);
  // The result is a canonical path, so the expected one is resolved as well; a link somewhere
  // above the temporary folder would make the plain paths differ.
  EXPECT_EQ(owned_log_in(spool_, "r1", "phone-1"), fs::canonical(spool_ / "r1.log"));
  EXPECT_EQ(owned_log_in(spool_, "r1", "phone-2"), std::nullopt);

  EXPECT_EQ(write_spool("../r2", "phone-1", "x", "y").error(), "invalid run_id");
  fs::remove_all(spool_);
  // A plain file under the folder's name makes the folder impossible to create, so the write has
  // to report an error.
  std::ofstream(spool_) << "a file where the folder belongs";
  EXPECT_FALSE(write_spool("r3", "phone-1", "x", "y"));
}

TEST_F(RunOutputTest, ASpoolOfAnotherDeviceIsForeign) {
  put_run("mine", "log", "phone-1");
  put("half.log", "a log without its owner record");
  put("broken.log", "log");
  put("broken.owner", "not json");
  put_run("theirs", "log", "phone-2");
  struct Case {
    std::string run_id;
    bool foreign;
  };
  // Foreign means that files exist which cannot be shown to belong to the asking device. An id
  // with no files, or one that is no valid id, is therefore not foreign, while a log with a
  // lacking or unreadable owner record is.
  const Case cases[] = {{"mine", false}, {"missing", false}, {"../mine", false},
                        {"half", true},  {"broken", true},   {"theirs", true}};
  for (const Case& c : cases) EXPECT_EQ(foreign_spool_in(spool_, c.run_id, "phone-1"), c.foreign) << c.run_id;
}

TEST_F(RunOutputTest, OwnerReadsTheLogInChunks) {
  std::string log(300000, '\0');
  // The pattern repeats every 253 bytes, which does not divide the chunk size: 131072 leaves a
  // remainder of 18. A chunk read from the wrong multiple of 131072 thus gives different data.
  for (size_t i = 0; i < log.size(); ++i) log[i] = static_cast<char>(i % 253);
  put_run("run-1", log, "phone-1");

  auto whole_first = read_run_output("run-1", "phone-1", std::nullopt, std::nullopt);
  ASSERT_TRUE(whole_first) << whole_first.error();
  // Without offset and length the read starts at 0 and gives one chunk of 131072 bytes, which
  // leaves 168928 of the 300000 unread, hence no eof.
  EXPECT_EQ((*whole_first)["data"], util::base64_encode(log.substr(0, 131072)));
  EXPECT_EQ((*whole_first)["eof"], false);
  EXPECT_EQ((*whole_first)["size"], 300000);
  EXPECT_FALSE(whole_first->contains("mime"));

  // 262144 is two chunks in, so 37856 bytes are left. The read stops at the end of the log and
  // reports eof.
  auto last = read_run_output("run-1", "phone-1", 262144, 500000);  // more than a chunk is never given
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["data"], util::base64_encode(log.substr(262144)));
  EXPECT_EQ((*last)["eof"], true);

  // Here the log has more than enough bytes, so the chunk limit alone cuts the answer. Offset 1
  // also shows that offsets need not be multiples of the chunk size.
  auto clamped = read_run_output("run-1", "phone-1", 1, 500000);
  ASSERT_TRUE(clamped);
  EXPECT_EQ((*clamped)["data"], util::base64_encode(log.substr(1, 131072)));
}

// All refusals give the same text, so an answer does not tell whether the run is absent, broken or
// owned by another device.
TEST_F(RunOutputTest, EveryRefusalIsNotFound) {
  // No spool folder at all.
  auto before = read_run_output("r1", "phone-1", std::nullopt, std::nullopt);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "not found");

  put_run("r1", "output", "phone-1");
  // This is called for the log; the next line replaces its owner record by one with a null device.
  // Neither an empty device nor the text "null" may match that.
  put_run("nulldev", "output", "");
  put("nulldev.owner", R"({"at":"2026-01-01T00:00:00+00:00","dev_id":null,"run_id":"nulldev","size":6})");
  put("nodev.log", "output");
  put("nodev.owner", R"({"run_id":"nodev"})");
  put("numdev.log", "output");
  // The device is the number 7 here, and a request by "7" must not match it through conversion to
  // text.
  put("numdev.owner", R"({"dev_id":7})");
  put("notjson.log", "output");
  put("notjson.owner", "dev_id=phone-1");
  put("array.log", "output");
  put("array.owner", R"(["phone-1"])");
  put("nolog.owner", owner_record("phone-1", "phone", "nolog", 6));
  put("nothing.log", "output");
  // A name that would climb out of the folder, with a matching owner record where it would land.
  std::ofstream(home_ / ".knobulate" / "x.owner") << owner_record("phone-1", "phone", "x", 6);
  std::ofstream(home_ / ".knobulate" / "x.log") << "secret";

  struct Case {
    std::string run_id, device;
  };
  const Case cases[] = {
      {"r1", "phone-2"},      {"r1", ""},          {"r1", "PHONE-1"},      {"nulldev", ""},        {"nulldev", "null"},
      {"nodev", ""},          {"numdev", "7"},     {"notjson", "phone-1"}, {"array", "phone-1"},   {"nolog", "phone-1"},
      {"nothing", "phone-1"}, {"../x", "phone-1"}, {"", "phone-1"},        {"missing", "phone-1"},
  };
  for (const Case& c : cases) {
    auto answer = read_run_output(c.run_id, c.device, std::nullopt, std::nullopt);
    ASSERT_FALSE(answer) << c.run_id << " by " << c.device;
    EXPECT_EQ(answer.error(), "not found") << c.run_id << " by " << c.device;
  }
  // The owner still gets the log, so the refusals above do not come from a setup in which nothing
  // can be read.
  EXPECT_TRUE(read_run_output("r1", "phone-1", std::nullopt, std::nullopt));
}

TEST_F(RunOutputTest, LogMustResolveInsideTheSpoolFolder) {
  make_spool();
  std::ofstream(home_ / "outside.txt") << "private";
  fs::create_symlink(home_ / "outside.txt", spool_ / "out.log");
  // The owner record matches the device, which leaves the link's target outside the folder as the
  // reason for the refusal.
  put("out.owner", owner_record("phone-1", "phone", "out", 7));
  auto outside = read_run_output("out", "phone-1", std::nullopt, std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "not found");

  // A link that stays inside the folder is followed.
  put("real.data", "inside");
  // A relative target is resolved from the folder of the link, so this leads to real.data beside
  // it.
  fs::create_symlink("real.data", spool_ / "in.log");
  put("in.owner", owner_record("phone-1", "phone", "in", 6));
  auto inside = read_run_output("in", "phone-1", std::nullopt, std::nullopt);
  ASSERT_TRUE(inside);
  EXPECT_EQ((*inside)["data"], util::base64_encode("inside"));
  EXPECT_EQ((*inside)["eof"], true);
}

TEST_F(RunOutputTest, DeleteSpoolInRemovesBothFilesOfValidIdsOnly) {
  put_run("r1", "log");
  put("r2.owner", "{}");
  put("keep.log", "log");
  // This file lies exactly where "../victim" would lead, so a deletion that joined the id
  // unchecked would take it.
  std::ofstream(home_ / ".knobulate" / "victim.log") << "x";

  EXPECT_TRUE(delete_spool_in(spool_, "r1"));
  EXPECT_TRUE(delete_spool_in(spool_, "r2"));  // one of the two is enough
  EXPECT_FALSE(delete_spool_in(spool_, "r1"));
  EXPECT_FALSE(delete_spool_in(spool_, "../victim"));
  EXPECT_FALSE(delete_spool_in(spool_, ""));
  EXPECT_TRUE(fs::exists(home_ / ".knobulate" / "victim.log"));
  EXPECT_EQ(spool_names_on_disk(), std::set<std::string>{"keep.log"});
}

TEST_F(RunOutputTest, DeleteSpooledOutputsCountsRecordsThatHadFiles) {
  put_run("a", "log");
  put_run("b", "log");
  put("c.log", "log");
  const std::vector<std::string> lines = {
      R"({"run_id":"a","button_id":"x","output":"..."})",
      R"({"run_id":"none-spooled"})",
      "not json",
      R"({"button_id":"x"})",
      R"({"run_id":42})",
      R"({"run_id":"../c"})",
      R"(["b"])",
      R"({"run_id":"b"})",
      R"({"run_id":"b"})",  // already gone the second time
  };
  // Counted are "a" and the first "b". The other lines have no files, no usable id or are no JSON
  // object; they are passed over without ending the loop.
  EXPECT_EQ(delete_spooled_outputs(spool_, lines), 2u);
  EXPECT_EQ(spool_names_on_disk(), std::set<std::string>{"c.log"});
}

TEST_F(RunOutputTest, SweepOfAMissingFolderDoesNothing) {
  auto [counts, out] = sweep_capturing_stdout();
  EXPECT_EQ(counts, SweepCounts{});
  EXPECT_EQ(out, "");
}

TEST_F(RunOutputTest, SweepDropsRunsOlderThanSevenDays) {
  put_run("old", std::string(4321, 'o'), "phone-1", 8 * 86400);
  put_run("fresh", "f", "phone-1", 6 * 86400);
  auto [counts, out] = sweep_capturing_stdout();
  // The counts are scanned, deleted, bytes and orphans. Deleted counts runs, so the log and its
  // owner record make 1, and bytes holds the size of the log alone.
  EXPECT_EQ(counts, (SweepCounts{2, 1, 4321, 0}));
  EXPECT_EQ(out, "[run-output] sweep: scanned=2 deleted=1 bytes=4321 orphans=0\n");
  EXPECT_EQ(spool_names_on_disk(), (std::set<std::string>{"fresh.log", "fresh.owner"}));
}

TEST_F(RunOutputTest, SweepKeepsAtMost200Runs) {
  // The ages run from 1000 to 1200 seconds, far below seven days, so the number of runs alone
  // decides. The oldest, run200, is the one over the limit.
  for (int i = 0; i < 201; ++i) put_run("run" + std::to_string(i), "xy", "phone-1", 1000 + i);
  auto [counts, out] = sweep_capturing_stdout();
  EXPECT_EQ(counts, (SweepCounts{201, 1, 2, 0}));
  EXPECT_EQ(out, sweep_line(counts));
  std::set<std::string> names = spool_names_on_disk();
  // 200 runs with two files each.
  EXPECT_EQ(names.size(), 400u);
  EXPECT_FALSE(names.contains("run200.log"));
  EXPECT_FALSE(names.contains("run200.owner"));

  // Exactly 200 is within the limit.
  auto [again, quiet] = sweep_capturing_stdout();
  EXPECT_EQ(again, (SweepCounts{200, 0, 0, 0}));
  EXPECT_EQ(quiet, "");
}

TEST_F(RunOutputTest, SweepKeepsLogsWithin200MiB) {
  // 150 logs of 2 MiB are 300 MiB. The newest 100 fill the limit of 200 MiB exactly and stay; the
  // other 50 go.
  constexpr uint64_t kTwoMiB = 2 * 1024 * 1024;
  for (int i = 0; i < 150; ++i) {
    std::string id = "run" + std::to_string(i);
    // The owner record says size 0 and is not updated after the resize, so the expected bytes can
    // come only from the size of the log file.
    put_run(id, "", "phone-1", 1000 + i);
    fs::resize_file(spool_ / (id + ".log"), kTwoMiB);  // sparse: size without the disk space
    // Resizing changes the modification time, so the age has to be set again.
    set_age(spool_ / (id + ".log"), 1000 + i);
  }
  auto [counts, out] = sweep_capturing_stdout();
  EXPECT_EQ(counts, (SweepCounts{150, 50, 50 * kTwoMiB, 0}));
  EXPECT_EQ(out, sweep_line(counts));
  std::set<std::string> names = spool_names_on_disk();
  EXPECT_EQ(names.size(), 200u);
  for (int i = 0; i < 150; ++i) EXPECT_EQ(names.contains("run" + std::to_string(i) + ".log"), i < 100) << i;
}

TEST_F(RunOutputTest, SweepRemovesLoneFilesOnlyAfterTheGraceTime) {
  // The ages of 400 and 200 seconds lie on either side of the grace time. The new files stay, as a
  // lone file may belong to a write that is not finished yet.
  put("lone-old.log", "x", 400);
  put("lone-new.log", "x", 200);
  put("owner-old.owner", "{}", 400);
  put("owner-new.owner", "{}", 200);
  put(".r9.log.123.4.tmp", "partial", 400);
  put(".r9.log.123.5.tmp", "partial", 200);
  // Past the grace time as well, but complete, so it is no orphan.
  put_run("paired", "x", "phone-1", 400);
  // Names that are no run's files, however old, stay.
  put("notes.txt", "x", 400);
  put("x.tmp", "x", 400);
  put(".hidden", "x", 400);
  put("bad.id.log", "x", 400);
  put(".bad.owner", "x", 400);
  put(std::string(".\xff.tmp"), "x", 400);
  // A link is never a run's file, whatever its name; its target is never touched.
  std::ofstream(home_ / "target.log") << "x";
  fs::create_symlink(home_ / "target.log", spool_ / "link.log");
  fs::create_directories(spool_ / "dir.log");

  auto [counts, out] = sweep_capturing_stdout();
  // Scanned are the regular ".log" files: lone-old, lone-new, paired and bad.id.
  EXPECT_EQ(counts, (SweepCounts{4, 0, 0, 3}));
  // The orphans are lone-old.log, owner-old.owner and the older temporary file. They count neither
  // as deleted nor in bytes, and are enough to make the sweep print its line.
  EXPECT_EQ(out, "[run-output] sweep: scanned=4 deleted=0 bytes=0 orphans=3\n");
  EXPECT_EQ(spool_names_on_disk(),
            (std::set<std::string>{"lone-new.log", "owner-new.owner", ".r9.log.123.5.tmp", "paired.log", "paired.owner",
                                   "notes.txt", "x.tmp", ".hidden", "bad.id.log", ".bad.owner",
                                   std::string(".\xff.tmp"), "link.log", "dir.log"}));
  EXPECT_TRUE(fs::exists(home_ / "target.log"));
}

TEST_F(RunOutputTest, QuietSweepWritesNoLine) {
  put_run("a", "x", "phone-1", 10);
  put_run("b", "y", "phone-1", 3 * 86400);
  // Far older than seven days, but the age limit applies to run files, so it neither goes nor
  // causes a line.
  put("readme", "x", 30 * 86400);
  auto [counts, out] = sweep_capturing_stdout();
  EXPECT_EQ(counts, (SweepCounts{2, 0, 0, 0}));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace run_output

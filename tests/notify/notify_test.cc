/*
 * Exercises the stored list of desktop notifications, from the exact JSON text on disk to several
 * threads changing it at once. Entries go in through add or save, or as hand-written text, and are
 * read back through load, parse_list or the file itself. The fixture points HOME at a fresh folder
 * before each test, because the path of the list is derived from it. Where an operation has
 * nothing to change, the tests compare inode numbers to show that the file was left alone. The
 * last test covers banners, which depend on an app object that is set once per process.
 */
#include "notify/notify.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "util/fs.h"
#include "util/time.h"

namespace notify {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh HOME; each test runs in its own process, so setenv touches no other.
class NotifyTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and home_ can be
  // taken from the string only after the call. HOME must be set before the first use of path().
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "knb-notify-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
  }
  // Owner permissions are put back first, since the contents of a folder without write permission
  // cannot be removed. Errors go into ignored, so a folder that does not exist does not make the
  // cleanup throw.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(home_ / ".knobulate", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(home_, ignored);
  }

  // A read failure is returned as text, so a comparison with the expected content fails and shows
  // the reason.
  std::string file_text() {
    auto text = util::read_file(path());
    return text ? *text : std::string("<unreadable: ") + text.error() + ">";
  }
  // Creates the folder because a test may write before anything has been saved. The stream is a
  // temporary that closes at the end of the statement, so the text is on disk before the next call
  // reads it.
  void write_file(const std::string& text) {
    fs::create_directories(home_ / ".knobulate");
    std::ofstream(path(), std::ios::binary) << text;
  }
  // Saving puts a new file in the place of the old one, which changes the inode number; an equal
  // number before and after means that nothing was written. 0 stands for a missing file.
  ino_t file_inode() {
    struct stat st {};
    return ::stat(path().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // The optional fields stay unset and the time is fixed, so two entries made from the same id
  // compare equal.
  static DesktopNotification entry(std::string id, bool read = false) {
    return DesktopNotification{.id = id,
                               .title = "title " + id,
                               .body = "body " + id,
                               .created_at = "2024-06-01T09:30:00+00:00",
                               .read = read};
  }
  static std::vector<std::string> ids(const std::vector<DesktopNotification>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  }

  fs::path home_;
};

TEST_F(NotifyTest, PathIsInTheProgramFolder) { EXPECT_EQ(path(), home_ / ".knobulate" / "notifications.json"); }

TEST_F(NotifyTest, AddPutsNewEntriesFirstInTheStoredShape) {
  // The program folder does not exist yet, so the first add has to create it.
  ASSERT_FALSE(fs::exists(home_ / ".knobulate"));
  DesktopNotification first = *add("Backup", "exit Some(1)", std::nullopt, std::nullopt, std::nullopt);
  DesktopNotification second =
      *add("Scheduled run failed: Sync", "timed out after 30s", "every day at 09:30", "sync", "cat-1");

  // This is the shape of a random UUID: the third group starts with the version digit 4, and the
  // fourth with 8, 9, a or b for the variant.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto* e : {&first, &second}) {
    EXPECT_TRUE(std::regex_match(e->id, uuid)) << e->id;
    EXPECT_FALSE(e->read);
    // Without this check, a text shorter than six characters would make the unsigned subtraction
    // below wrap around and substr throw.
    ASSERT_GE(e->created_at.size(), 6u);
    EXPECT_EQ(e->created_at.substr(e->created_at.size() - 6), "+00:00");
    auto when = util::parse_rfc3339(e->created_at);
    ASSERT_TRUE(when.has_value()) << e->created_at;
    // The margin of five minutes in either direction leaves room for a slow run while still
    // catching a wrong time zone offset.
    EXPECT_LT(std::chrono::abs(*when - std::chrono::system_clock::now()), std::chrono::minutes(5));
  }
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(second.subtitle, "every day at 09:30");
  EXPECT_EQ(second.button_id, "sync");
  EXPECT_EQ(second.category_id, "cat-1");

  // The text is compared byte for byte: two spaces of indentation, a fixed key order, the newest
  // entry first, and no line break after the closing bracket. Fields that are not set are left
  // out, so the first entry has no subtitle, button_id or category_id.
  EXPECT_EQ(file_text(),
            "[\n"
            "  {\n"
            "    \"id\": \"" +
                second.id +
                "\",\n"
                "    \"title\": \"Scheduled run failed: Sync\",\n"
                "    \"body\": \"timed out after 30s\",\n"
                "    \"subtitle\": \"every day at 09:30\",\n"
                "    \"button_id\": \"sync\",\n"
                "    \"category_id\": \"cat-1\",\n"
                "    \"created_at\": \"" +
                second.created_at +
                "\",\n"
                "    \"read\": false\n"
                "  },\n"
                "  {\n"
                "    \"id\": \"" +
                first.id +
                "\",\n"
                "    \"title\": \"Backup\",\n"
                "    \"body\": \"exit Some(1)\",\n"
                "    \"created_at\": \"" +
                first.created_at +
                "\",\n"
                "    \"read\": false\n"
                "  }\n"
                "]");
  // The entries returned by add equal the stored ones, so a caller can go on using their id and
  // time without loading the list again.
  EXPECT_EQ(load(), (std::vector<DesktopNotification>{second, first}));
  EXPECT_EQ(unread_count(), 2u);
}

TEST_F(NotifyTest, EmptyListIsWrittenAsEmptyArrayWithoutTemporaryLeftovers) {
  ASSERT_TRUE(save({}));
  EXPECT_EQ(file_text(), "[]");
  ASSERT_TRUE(save({entry("a")}));
  std::vector<std::string> names;
  // The whole folder is listed after two saves, so any helper file left beside the list would show
  // up.
  for (const auto& item : fs::directory_iterator(home_ / ".knobulate")) names.push_back(item.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"notifications.json"});
}

TEST_F(NotifyTest, AddKeepsAtMost300DroppingTheOldest) {
  std::vector<DesktopNotification> full;
  for (int i = 0; i < 300; ++i) full.push_back(entry("e" + std::to_string(i)));  // e0 newest
  ASSERT_TRUE(save(full));
  // 301 entries are one too many, so the oldest, e299, falls off the end and e298 becomes the
  // last.
  DesktopNotification added = *add("new", "body", std::nullopt, std::nullopt, std::nullopt);
  auto list = load();
  ASSERT_EQ(list.size(), 300u);
  EXPECT_EQ(list.front(), added);
  EXPECT_EQ(list[1].id, "e0");
  EXPECT_EQ(list.back().id, "e298");

  // A longer list (written by hand) is cut back to 300 as well.
  full.resize(0);
  for (int i = 0; i < 305; ++i) full.push_back(entry("f" + std::to_string(i)));
  // save itself sets no limit and all 305 entries are kept. The cut happens in add: the new entry
  // plus f0 to f298 make 300.
  ASSERT_TRUE(save(full));
  EXPECT_EQ(load().size(), 305u);
  ASSERT_TRUE(add("newer", "body", std::nullopt, std::nullopt, std::nullopt));
  list = load();
  ASSERT_EQ(list.size(), 300u);
  EXPECT_EQ(list.back().id, "f298");
}

TEST_F(NotifyTest, ReadsNullOptionalsAsAbsentAndTheArrayForm) {
  // An entry may be an object with its keys in any order, or an array of its fields by position,
  // where a missing eighth element means unread. Unknown keys are skipped even when repeated. The
  // time is not checked on reading, so "c" is accepted.
  write_file(R"([
    {"id": "a", "title": "T", "body": "B", "subtitle": null, "button_id": null, "category_id": null,
     "created_at": "2024-06-01T09:30:00.120+00:00", "read": true, "extra": {"x": 1, "x": 2}, "extra": 3},
    {"read": false, "created_at": "c", "body": "B2", "title": "T2", "id": "b", "subtitle": "S"},
    ["c", "T3", "B3", "S3", null, "K3", "2024-06-01T09:30:00+00:00", true],
    ["d", "T4", "B4", null, "btn", null, "2024-06-01T09:30:00+00:00"]
  ])");
  auto list = load();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0],
            (DesktopNotification{
                .id = "a", .title = "T", .body = "B", .created_at = "2024-06-01T09:30:00.120+00:00", .read = true}));
  EXPECT_EQ(list[1], (DesktopNotification{.id = "b", .title = "T2", .body = "B2", .subtitle = "S", .created_at = "c"}));
  EXPECT_EQ(list[2], (DesktopNotification{.id = "c",
                                          .title = "T3",
                                          .body = "B3",
                                          .subtitle = "S3",
                                          .category_id = "K3",
                                          .created_at = "2024-06-01T09:30:00+00:00",
                                          .read = true}));
  EXPECT_EQ(
      list[3],
      (DesktopNotification{
          .id = "d", .title = "T4", .body = "B4", .button_id = "btn", .created_at = "2024-06-01T09:30:00+00:00"}));
  // "b" leaves read out of its object and "d" ends before the eighth element; both count as
  // unread.
  EXPECT_EQ(unread_count(), 2u);

  // Written back, the null keys are gone rather than written as null.
  ASSERT_TRUE(save(list));
  EXPECT_EQ(file_text().find("null"), std::string::npos) << file_text();
  EXPECT_EQ(load(), list);
}

TEST_F(NotifyTest, InvalidListsAreRefusedWithTheirErrors) {
  const std::string good = R"({"id": "g", "title": "T", "body": "B", "created_at": "c"})";
  struct Case {
    std::string text, error;
  };
  // One bad entry spoils the whole list, as the first row shows with a good entry before it.
  // Optional fields accept null but read does not. In the array form seven or eight elements are
  // accepted, so six and nine are refused, each with its own message. The last row holds the byte
  // FF, which cannot occur in UTF-8 and makes the whole text invalid JSON.
  const Case cases[] = {
      {"[" + good + R"(, {"id": "x", "body": "B", "created_at": "c"}])", "missing field `title`"},
      {R"([{"title": "T", "body": "B", "created_at": "c"}])", "missing field `id`"},
      {R"([{"id": "x", "title": "T", "body": "B"}])", "missing field `created_at`"},
      {R"([{"id": "x", "title": "T", "title": "U", "body": "B", "created_at": "c"}])", "duplicate field `title`"},
      {R"([{"id": "x", "title": "T", "body": "B", "created_at": "c", "read": false, "read": true}])",
       "duplicate field `read`"},
      {R"([{"id": "x", "title": 5, "body": "B", "created_at": "c"}])", "invalid type: integer `5`, expected a string"},
      {R"([{"id": "x", "title": "T", "body": "B", "created_at": "c", "read": "yes"}])",
       "invalid type: string \"yes\", expected a boolean"},
      {R"([{"id": "x", "title": "T", "body": "B", "created_at": "c", "read": null}])",
       "invalid type: null, expected a boolean"},
      {R"([{"id": "x", "title": "T", "body": "B", "created_at": "c", "subtitle": 1}])",
       "invalid type: integer `1`, expected a string"},
      {R"([["x", "T", "B", null, null, "c"]])",
       "invalid length 6, expected struct DesktopNotification with 8 elements"},
      {R"([["x", "T", "B", null, null, null, "c", false, 1]])", "invalid length 9, expected fewer elements in array"},
      {R"(["x"])", "invalid type: string \"x\", expected struct DesktopNotification"},
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"", "invalid JSON"},
      {"[" + good, "invalid JSON"},
      {"[" + good + "] x", "invalid JSON"},
      {"[{\"id\": \"x\", \"title\": \"bad \xFF\", \"body\": \"B\", \"created_at\": \"c\"}]", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto list = parse_list(c.text);
    ASSERT_FALSE(list.ok()) << c.text;
    EXPECT_EQ(list.error(), c.error) << c.text;
    // The same text is also read from disk, because load hides what parse_list reports: a faulty
    // file looks like an empty list, and unread_count gives 0.
    write_file(c.text);
    EXPECT_TRUE(load().empty()) << c.text;
    EXPECT_EQ(unread_count(), 0u);
  }
  // A duplicate that is not an entry's field, or deeper down, is no fault.
  auto list = parse_list(R"([{"id": "x", "title": "T", "body": "B", "created_at": "c", "k": 1, "k": 2,
                              "deep": {"id": 1, "id": 2}}])");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->size(), 1u);
}

TEST_F(NotifyTest, ABrokenFileIsReplacedByTheNextAdd) {
  write_file(R"([{"id": "x", "body": "B", "created_at": "c", "read": false}])");
  // add builds on what load returns, and that is an empty list for a broken file. The old content
  // is therefore lost with this write and not kept or repaired.
  DesktopNotification added = *add("new", "body", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(load(), std::vector<DesktopNotification>{added});
}

TEST_F(NotifyTest, MarkReadCountsOnlyEntriesItChanged) {
  ASSERT_TRUE(save({entry("a"), entry("b", true), entry("c"), entry("d")}));
  ino_t before = file_inode();
  EXPECT_EQ(mark_read({}), 0u);
  EXPECT_EQ(mark_read({"b", "zzz"}), 0u);  // already read, unknown
  EXPECT_EQ(file_inode(), before) << "nothing changed, so nothing was written";

  // The result counts changed entries, not ids: "b" was read before and the second "a" finds its
  // entry already marked, which leaves "a" and "c".
  EXPECT_EQ(mark_read({"a", "b", "c", "a"}), 2u);
  EXPECT_NE(file_inode(), before);
  auto list = load();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(list[0].read && list[1].read && list[2].read);
  EXPECT_FALSE(list[3].read);
  EXPECT_EQ(unread_count(), 1u);
}

TEST_F(NotifyTest, MarkAllReadAndClearRead) {
  ASSERT_TRUE(save({entry("a"), entry("b", true), entry("c"), entry("d", true)}));
  ino_t before = file_inode();
  EXPECT_EQ(clear_read(), 2u);
  EXPECT_EQ(ids(load()), (std::vector<std::string>{"a", "c"}));

  // The number has to be taken again, since the clear_read above has just replaced the file.
  before = file_inode();
  EXPECT_EQ(clear_read(), 0u);
  EXPECT_EQ(file_inode(), before) << "no read entries, so nothing was written";

  EXPECT_EQ(mark_all_read(), 2u);
  EXPECT_EQ(unread_count(), 0u);
  before = file_inode();
  EXPECT_EQ(mark_all_read(), 0u);
  EXPECT_EQ(file_inode(), before);

  // "a" and "c" have been marked read in the meantime, so both go. The file stays and holds an
  // empty array; it is not deleted.
  EXPECT_EQ(clear_read(), 2u);
  EXPECT_EQ(file_text(), "[]");
}

TEST_F(NotifyTest, OperationsOnAMissingFileSeeAnEmptyList) {
  EXPECT_TRUE(load().empty());
  EXPECT_EQ(unread_count(), 0u);
  EXPECT_EQ(mark_read({"a"}), 0u);
  EXPECT_EQ(mark_all_read(), 0u);
  EXPECT_EQ(clear_read(), 0u);
  EXPECT_FALSE(fs::exists(path())) << "nothing changed, so nothing was written";
}

TEST_F(NotifyTest, OnlyAddReportsAFailedWrite) {
  // The program folder's place is taken by a file: nothing can be written.
  std::ofstream(home_ / ".knobulate") << "not a folder";
  util::Result<DesktopNotification> added = add("t", "b", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(added);
  // The system's own error text and number are passed on; 20 is ENOTDIR on Linux, since a path
  // cannot lead through a plain file.
  EXPECT_EQ(added.error(), "failed to save notifications.json: Not a directory (os error 20)");
  EXPECT_TRUE(load().empty());
  // The list reads as empty here, so there is nothing to mark. The function returns a plain count
  // and has no way to tell this from a failure.
  EXPECT_EQ(mark_all_read(), 0u);
}

TEST_F(NotifyTest, AFailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(save({entry("a")}));
  // A file size limit makes the write fail even for root (this test has its own process).
  std::signal(SIGXFSZ, SIG_IGN);
  // An entry takes far more than 16 bytes, so the write runs into the limit. Going over it
  // normally ends the process with SIGXFSZ; with that signal ignored, the write fails with EFBIG
  // instead, which is 27 on Linux. The hard limit is lowered too, and a process without privileges
  // cannot raise it again, so nothing larger can be written afterwards.
  struct rlimit limit {
    16, 16
  };
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  util::Result<DesktopNotification> added = add("t", "b", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "failed to save notifications.json: File too large (os error 27)");
  // The old entry survives because the new text does not go over the existing file, which would
  // have been cut short before the write failed.
  EXPECT_EQ(ids(load()), std::vector<std::string>{"a"});
}

TEST_F(NotifyTest, ConcurrentWritersLoseNothing) {
  ASSERT_TRUE(save({entry("old-read", true), entry("old-unread")}));
  // 8 x 25 = 200 new entries and the two already stored stay below the limit of 300, so a missing
  // entry cannot be blamed on the cut made by add.
  constexpr int kThreads = 8, kPerThread = 25;
  std::vector<std::vector<std::string>> added(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The outer
    // vector already has its full size and each thread appends to its own element, so added needs
    // no lock.
    threads.emplace_back([t, &added] {
      for (int i = 0; i < kPerThread; ++i) {
        auto e = *add("t" + std::to_string(t), std::to_string(i), std::nullopt, std::nullopt, std::nullopt);
        added[t].push_back(e.id);
        // This marks i = 0, 5, 10, 15 and 20, five entries per thread, which the other thread may
        // remove at any moment.
        if (i % 5 == 0) mark_read({e.id});
      }
    });
  }
  // Readers and whole-list changes at the same time.
  std::thread other([] {
    for (int i = 0; i < 20; ++i) {
      (void)unread_count();
      (void)load();
      (void)clear_read();  // only removes entries that some thread already marked read
    }
  });
  // All threads must have ended before added and the final list are looked at.
  for (auto& th : threads) th.join();
  other.join();

  auto list = load();
  std::set<std::string> stored;
  for (const auto& e : list) stored.insert(e.id);
  // This entry was there from the start and is not marked read by any thread, so losing it would
  // mean that one writer had overwritten another's change.
  EXPECT_TRUE(stored.count("old-unread"));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      if (i % 5 == 0) continue;  // marked read, may have been cleared
      EXPECT_TRUE(stored.count(added[t][i])) << "lost t" << t << " #" << i;
    }
    // Each thread's entries keep their order: newest first.
    std::vector<std::string> order;
    // A thread adds its entries one after another and each goes to the front, so the numbers in
    // the bodies must fall from one to the next. Cleared entries leave gaps but do not change the
    // order.
    for (const auto& e : list) {
      if (e.title == "t" + std::to_string(t)) order.push_back(e.body);
    }
    for (size_t k = 1; k < order.size(); ++k) EXPECT_GT(std::stoi(order[k - 1]), std::stoi(order[k]));
  }
  // The old unread entry plus 8 x (25 - 5) = 160 makes 161. A lost mark_read would raise the
  // number and a lost add would lower it.
  EXPECT_EQ(unread_count(), 1u + kThreads * (kPerThread - kPerThread / 5));
}

// Stands in for the desktop's banners.
class RecordingBanners : public platform::Banners {
 public:
  // Both views are copied into strings, since the text they point to need not outlive the call.
  void show(std::string_view title, std::string_view text) override {
    shown.emplace_back(std::string(title), std::string(text));
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

TEST_F(NotifyTest, BannersAppearOnlyOnceTheAppIsSet) {
  // The app is state of the whole process and can be set only once, so the check without an app
  // has to come before set_app.
  DesktopNotification e = entry("a");
  e.subtitle = "every day at 09:30";

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  show_banner(e);  // no app: nothing at all
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  auto recorder = std::make_shared<RecordingBanners>();
  set_app(recorder);
  set_app(std::make_shared<RecordingBanners>());  // set once; later calls change nothing

  // A subtitle goes on a line of its own above the body. An empty one is treated like an absent
  // one, so the second and third banners are the same and do not start with a blank line.
  show_banner(e);
  e.subtitle = "";
  show_banner(e);
  e.subtitle.reset();
  show_banner(e);
  using Shown = std::vector<std::pair<std::string, std::string>>;
  // All three banners are in the first recorder, which shows that the second set_app did not
  // replace it.
  EXPECT_EQ(recorder->shown,
            (Shown{{"title a", "every day at 09:30\nbody a"}, {"title a", "body a"}, {"title a", "body a"}}));
  EXPECT_TRUE(load().empty()) << "a banner does not touch the list";
}

}  // namespace
}  // namespace notify

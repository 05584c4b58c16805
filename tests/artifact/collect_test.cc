/*
 * Drives the move of a run's output file into the button's history folder, from the declared path
 * to the stored name. The collecting tests write a file, call collect_artifact and check the
 * result, the history folder and whether the source is still there. The result has three forms: an
 * error, a success holding nothing, and a success holding a staged file, so ok() is checked before
 * has_value(). The later tests call unique_artifact_name and move_file directly, including moves
 * between file systems, where a rename is impossible and the file is copied.
 */
#include "artifact/collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "artifact/temp_home.h"
#include "util/os_error.h"
#include "util/time.h"

namespace artifact {
namespace {

using namespace artifact::testing;

// Passing nullopt leaves the output undeclared, which is different from declaring a null value.
model::ButtonDef button_with_output(std::optional<yaml::Value> output_path) {
  model::ButtonDef button;
  button.id = "b1";
  button.command = "true";
  button.output_path = std::move(output_path);
  return button;
}

// The parse result is dereferenced unchecked, so pass well-formed times.
util::SystemTime at(const char* text) { return *util::parse_rfc3339(text); }

void set_mtime(const fs::path& path, util::SystemTime when) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // Splitting by division works for times from 1970 on; an earlier fraction would give a negative
  // nanosecond part, which utimensat rejects.
  const struct timespec time = {static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
  const struct timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class CollectTest : public TempHomeTest {
 protected:
  util::Result<std::optional<StagedArtifact>> collect(std::optional<yaml::Value> output_path,
                                                      const model::ParamValues& values = {},
                                                      std::string_view run_id = "r-1") {
    return collect_artifact(bundle_, button_with_output(std::move(output_path)), values, run_id, home_);
  }
};

TEST_F(CollectTest, NothingDeclaredIsNothingToCollect) {
  // None of these is plain, non-blank text: absent, null, a number, a boolean, empty, blank, a
  // list, and a tagged string. They count as nothing declared, not as errors.
  const std::vector<std::optional<yaml::Value>> declared = {
      std::nullopt,
      yaml::Value(),
      yaml::Value(5),
      yaml::Value(true),
      yaml::Value(""),
      yaml::Value("  \t "),
      yaml::Value(yaml::Sequence{yaml::Value("~/a.png")}),
      yaml::Value("!path", yaml::Value("~/a.png")),
  };
  // The last two values mention this file, so it would vanish if either were taken as a path.
  write_text(home_ / "a.png", "png");
  for (const auto& value : declared) {
    auto result = collect(value);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->has_value());
  }
  EXPECT_FALSE(fs::exists(history_));
  EXPECT_TRUE(fs::exists(home_ / "a.png"));
}

TEST_F(CollectTest, MovesTheFileIntoHistoryUnderStampRunIdAndName) {
  const fs::path source = home_ / "out" / "report.PDF";
  write_text(source, "%PDF-1.7 twelve");
  set_mtime(source, at("2026-12-14T18:52:47.25Z"));

  // Rounded down because the stamp has whole seconds: a start at 47.9 and a stamp of 47 would
  // otherwise look out of order.
  const util::SystemTime before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto result = collect(yaml::Value("~/out/report.PDF"));
  const util::SystemTime after = std::chrono::system_clock::now();
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  const StagedArtifact& staged = **result;

  std::smatch match;
  // ASSERT stops the test on a mismatch, since the next lines take the stamp from the match.
  ASSERT_TRUE(std::regex_match(staged.artifact.file, match, std::regex(R"((\d{8}T\d{6}Z)-r-1-report\.PDF)")))
      << staged.artifact.file;
  std::string stamp = match[1];
  // Rebuilds a parseable time from fixed positions: 20261214T185247Z becomes 2026-12-14T18:52:47Z,
  // skipping the T at index 8.
  std::string rfc = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "T" +
                    stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2) + "Z";
  EXPECT_GE(at(rfc.c_str()), before);
  EXPECT_LE(at(rfc.c_str()), after);

  EXPECT_EQ(staged.artifact.orig, source.string());
  // %PDF-1.7 is 8 bytes, the space 1 and twelve 6.
  EXPECT_EQ(staged.artifact.size, 15u);
  EXPECT_EQ(staged.artifact.mtime, "2026-12-14T18:52:47Z");
  EXPECT_EQ(staged.path, history_ / staged.artifact.file);
  EXPECT_EQ(read_text(staged.path), "%PDF-1.7 twelve");
  EXPECT_FALSE(fs::exists(source));
}

TEST_F(CollectTest, ResolvesRenderedPathsFromHomeBundleOrRoot) {
  struct Case {
    std::string declared;
    fs::path file;  // where the output is written before collection
    std::string stored_suffix;
  };
  const model::ParamValues values = {{"name", "data"}, {"dir", "sub dir"}};
  // In the first row the blanks around the path are trimmed, ~ becomes the home folder and
  // {{name}} becomes data, giving out/data.csv under home.
  const std::vector<Case> cases = {
      {"  ~/out/{{name}}.csv \n", home_ / "out" / "data.csv", "-r-1-data.csv"},
      {"out/{{name}}.txt", bundle_ / "out" / "data.txt", "-r-1-data.txt"},  // relative: the bundle folder
      {home_.string() + "/{{dir}}/x.log", home_ / "sub dir" / "x.log", "-r-1-x.log"},
      {"~/{{missing}}plain.md", home_ / "plain.md", "-r-1-plain.md"},  // an unknown placeholder is empty
  };
  for (const Case& c : cases) {
    // The declared text doubles as the content, so reading it back proves that this row's file was
    // stored.
    write_text(c.file, c.declared);
    auto result = collect(yaml::Value(c.declared), values);
    ASSERT_TRUE(result.ok()) << c.declared << ": " << result.error();
    ASSERT_TRUE(result->has_value()) << c.declared;
    EXPECT_TRUE((*result)->artifact.file.ends_with(c.stored_suffix)) << (*result)->artifact.file;
    EXPECT_EQ((*result)->artifact.orig, c.file.string());
    EXPECT_EQ(read_text((*result)->path), c.declared);
    EXPECT_FALSE(fs::exists(c.file));
  }
}

// A name with no dot at all is accepted, unlike one ending in a dot, which is refused below.
TEST_F(CollectTest, FileWithoutExtensionIsCollected) {
  write_text(home_ / "out" / "README", "read me");
  auto result = collect(yaml::Value("~/out/README"));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE((*result)->artifact.file.ends_with("-r-1-README")) << (*result)->artifact.file;
  EXPECT_EQ(read_text((*result)->path), "read me");
}

// Every refusal leaves the source in place and puts nothing into the history folder.
TEST_F(CollectTest, RefusalsNameTheResolvedPathAndLeaveTheFile) {
  // A second temporary folder. The ~/../ row reaches it by its bare name, so it must have the same
  // parent as the home folder.
  const fs::path outside = make_temp_dir();
  ASSERT_FALSE(outside.empty());
  write_text(outside / "x.png", "outside");
  const std::string home = home_.string();

  struct Case {
    std::string declared;
    std::function<void()> prepare;
    std::string error;
    fs::path stays;  // a file that must still be there afterwards
  };
  // Messages show the path as resolved but not normalised, so /../ and link names stay in them,
  // while an extension is shown in lower case: RUN.SH reports .sh.
  const std::vector<Case> cases = {
      {"~/missing.png", [] {}, "output not found: " + home + "/missing.png", {}},
      {"~", [] {}, "output is not a regular file: " + home, {}},  // "~" is the home folder itself
      {"~/folder.png",
       [&] { fs::create_directories(home_ / "folder.png"); },
       "output is not a regular file: " + home + "/folder.png",
       {}},
      {"~/link.png",
       [&] {
         write_text(home_ / "real.png", "real");
         fs::create_symlink(home_ / "real.png", home_ / "link.png");
       },
       "output is not a regular file: " + home + "/link.png", home_ / "real.png"},
      {"~/run.sh", [&] { write_text(home_ / "run.sh", "echo"); }, "output format excluded: .sh", home_ / "run.sh"},
      {"~/RUN.SH", [&] { write_text(home_ / "RUN.SH", "echo"); }, "output format excluded: .sh", home_ / "RUN.SH"},
      {"~/page.html", [&] { write_text(home_ / "page.html", "<p>"); }, "output format excluded: .html",
       home_ / "page.html"},
      {"~/letter.docx", [&] { write_text(home_ / "letter.docx", "doc"); }, "output format excluded: .docx",
       home_ / "letter.docx"},
      {"~/name.", [&] { write_text(home_ / "name.", "dot"); }, "output format excluded: .", home_ / "name."},
      {(outside / "x.png").string(), [] {}, "output outside $HOME: " + (outside / "x.png").string(), outside / "x.png"},
      {"~/../" + outside.filename().string() + "/x.png", [] {},
       "output outside $HOME: " + home + "/../" + outside.filename().string() + "/x.png", outside / "x.png"},
      {"~/away/x.png", [&] { fs::create_directory_symlink(outside, home_ / "away"); },
       "output outside $HOME: " + home + "/away/x.png", outside / "x.png"},
  };
  for (const Case& c : cases) {
    // Prepared just before its own collection; what earlier rows created stays in place.
    c.prepare();
    auto result = collect(yaml::Value(c.declared));
    ASSERT_FALSE(result.ok()) << c.declared;
    EXPECT_EQ(result.error(), c.error) << c.declared;
    if (!c.stays.empty()) {
      EXPECT_TRUE(fs::exists(c.stays)) << c.stays;
    }
    // The checks come before the history folder is created, so a refusal does not even leave an
    // empty one.
    EXPECT_FALSE(fs::exists(history_)) << c.declared;
  }
  // This folder is not under the home folder, so the test removes it itself.
  fs::remove_all(outside);
}

// The program folder holds the bearer token, the hub identity and the settings. A rendered
// output path must not move them (or another button's files) into a downloadable history.
TEST_F(CollectTest, RefusesProgramFolderFilesOutsideTheOwnBundle) {
  write_text(knobulate_ / "desktop_token", "secret-token");
  write_text(knobulate_ / "channel.json", R"({"desk_id":"d","secret":"s"})");
  write_text(knobulate_ / "settings.json", "{}");
  write_text(knobulate_ / "buttons" / "b2" / "out.png", "other button");
  // Gives the program folder a second name, which a comparison of path text would miss.
  fs::create_directory_symlink(knobulate_, home_ / "alias");
  const std::string prefix = "output in ~/.knobulate outside this button's folder: ";

  struct Case {
    std::string declared;
    model::ParamValues values;
    std::string shown;
    fs::path file;
  };
  // Four routes to a forbidden file: written out, put in by a parameter, through a link, and by
  // climbing from the bundle b1 to its neighbour b2.
  const std::vector<Case> cases = {
      {"~/.knobulate/desktop_token", {}, home_.string() + "/.knobulate/desktop_token", knobulate_ / "desktop_token"},
      {"~/{{f}}",
       {{"f", ".knobulate/channel.json"}},
       home_.string() + "/.knobulate/channel.json",
       knobulate_ / "channel.json"},
      {"~/alias/settings.json", {}, home_.string() + "/alias/settings.json", knobulate_ / "settings.json"},
      {"../{{other}}/out.png",
       {{"other", "b2"}},
       (bundle_ / "../b2/out.png").string(),
       knobulate_ / "buttons" / "b2" / "out.png"},
  };
  for (const Case& c : cases) {
    // Comparing content catches a file that was emptied or rewritten as well as one that was
    // moved.
    const std::string before = read_text(c.file);
    auto result = collect(yaml::Value(c.declared), c.values);
    ASSERT_FALSE(result.ok()) << c.declared;
    EXPECT_EQ(result.error(), prefix + c.shown);
    EXPECT_EQ(read_text(c.file), before) << c.file;
  }
  EXPECT_FALSE(fs::exists(history_));

  // A file the button's own command left in its bundle folder is still collected.
  write_text(bundle_ / "made-here.txt", "mine");
  auto own = collect(yaml::Value("~/.knobulate/buttons/b1/made-here.txt"));
  ASSERT_TRUE(own.ok()) << own.error();
  ASSERT_TRUE(own->has_value());
  EXPECT_EQ(read_text((*own)->path), "mine");
}

// The button's own records are never taken: moving button.yml into the history would delete the
// button, whatever a caller's parameter value says.
TEST_F(CollectTest, RefusesTheButtonsOwnRecords) {
  write_text(bundle_ / "button.yml", "id: b1\n");
  write_text(bundle_ / "status.json", "{}");
  write_text(bundle_ / "tail.log", "tail");
  // A stored artifact is a record too: collecting it again would take it away from the name it was
  // stored under.
  write_text(history_ / "20260101T000000Z-r-old.png", "earlier artifact");
  const std::string prefix = "output is one of this button's own records: ";
  const std::pair<std::string, fs::path> cases[] = {
      {"button.yml", bundle_ / "button.yml"},
      {"{{f}}", bundle_ / "status.json"},
      {"./tail.log", bundle_ / "tail.log"},
      {"history/20260101T000000Z-r-old.png", history_ / "20260101T000000Z-r-old.png"},
  };
  for (const auto& [declared, file] : cases) {
    const std::string before = read_text(file);
    auto result = collect(yaml::Value(declared), {{"f", "status.json"}});
    ASSERT_FALSE(result.ok()) << declared;
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
    EXPECT_EQ(read_text(file), before) << file;
  }
}

// The program folder is recognised by its canonical path, also when HOME itself is a link.
TEST_F(CollectTest, RefusesTheTokenWhenHomeIsReachedThroughALink) {
  // Home is now reachable by two paths. The call below gets the link as home while the output
  // names the real folder, so comparing the texts would not place the token inside the program
  // folder; comparing resolved paths does.
  const fs::path link = home_.parent_path() / (home_.filename().string() + "-link");
  fs::create_directory_symlink(home_, link);
  ASSERT_EQ(::setenv("HOME", link.c_str(), 1), 0);
  write_text(knobulate_ / "desktop_token", "secret-token");

  auto result =
      collect_artifact(link / ".knobulate" / "buttons" / "b1",
                       button_with_output(yaml::Value(home_.string() + "/.knobulate/desktop_token")), {}, "r-1", link);
  // Removed before the first ASSERT so that a failure does not leave the link behind; this deletes
  // the link, not the home folder.
  fs::remove(link);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "output in ~/.knobulate outside this button's folder: " + home_.string() + "/.knobulate/desktop_token");
  EXPECT_EQ(read_text(knobulate_ / "desktop_token"), "secret-token");
}

TEST_F(CollectTest, HistoryFolderThatCannotBeCreated) {
  // A plain file holds the name, so creating the folder fails, and it does so before the source is
  // moved.
  write_text(history_, "a file where the folder belongs");
  write_text(home_ / "a.png", "png");
  auto result = collect(yaml::Value("~/a.png"));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("history dir: ")) << result.error();
  EXPECT_TRUE(result.error().ends_with(")")) << result.error();
  EXPECT_TRUE(fs::exists(home_ / "a.png"));
}

// Builds a file whose real location is deeper than the longest path the system resolves, reached
// through two links, so that its own metadata can be read but its canonical path cannot.
TEST_F(CollectTest, OutputWhoseCanonicalPathCannotBeWorkedOut) {
  // 25 nested names of 200 characters plus a slash each make 5025 bytes, above Linux's PATH_MAX of
  // 4096.
  const std::string part(200, 'd');
  const fs::path deep = home_ / "deep";
  fs::create_directory(deep);
  // Folders are made relative to an open descriptor because the full path in the end becomes too
  // long to pass.
  int dir = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(dir, part.c_str(), 0755), 0);
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
    ASSERT_GE(dir, 0);
  }
  const int file = ::openat(dir, "x.png", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(dir);
  fs::path first = deep;
  std::string second;
  // The chain is split so that each link's text fits: 12 levels are 2412 bytes beyond deep, and 13
  // levels with 12 slashes between them are 2612.
  for (int i = 0; i < 12; ++i) first /= part;
  for (int i = 0; i < 13; ++i) second += (i ? "/" : "") + part;
  ASSERT_EQ(::symlink(first.c_str(), (home_ / "l1").c_str()), 0);
  // The target of l2 is relative, so it continues from the folder the link lies in, at level 12.
  ASSERT_EQ(::symlink(second.c_str(), (first / "l2").c_str()), 0);

  auto result = collect(yaml::Value("~/l1/l2/x.png"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "output not accessible: " + home_.string() + "/l1/l2/x.png (" + util::os_error_text(ENAMETOOLONG) + ")");
}

using UniqueArtifactNameTest = TempHomeTest;

TEST_F(UniqueArtifactNameTest, StampTagAndNumberedCollisions) {
  const fs::path dir = history_;
  fs::create_directories(dir);
  // The .9 is dropped, so the stamp reads 185247Z.
  const util::SystemTime now = *util::parse_rfc3339("2026-12-14T18:52:47.9Z");

  EXPECT_EQ(unique_artifact_name(dir, "r-1", "report.PDF", now), "20261214T185247Z-r-1-report.PDF");
  // The run id keeps ASCII letters, digits, _ and -, so a b/c.ü_-9 shrinks to abc_-9; ../ shrinks
  // to nothing, leaving two dashes in a row.
  EXPECT_EQ(unique_artifact_name(dir, "a b/c.ü_-9", "x.png", now), "20261214T185247Z-abc_-9-x.png");
  EXPECT_EQ(unique_artifact_name(dir, "../", "x.png", now), "20261214T185247Z--x.png");

  std::string taken = "20261214T185247Z-r-1-report.PDF";
  write_text(dir / taken, "1");
  // Numbering starts at 2, since the unnumbered file counts as the first, and goes up until a name
  // is free.
  EXPECT_EQ(unique_artifact_name(dir, "r-1", "report.PDF", now), "20261214T185247Z-r-1-report-2.PDF");
  write_text(dir / "20261214T185247Z-r-1-report-2.PDF", "2");
  EXPECT_EQ(unique_artifact_name(dir, "r-1", "report.PDF", now), "20261214T185247Z-r-1-report-3.PDF");

  // Without an extension the number goes at the end; a multi-dot name numbers before its last dot.
  write_text(dir / "20261214T185247Z-r-1-README", "1");
  EXPECT_EQ(unique_artifact_name(dir, "r-1", "README", now), "20261214T185247Z-r-1-README-2");
  write_text(dir / "20261214T185247Z-r-1-a.tar.gz", "1");
  EXPECT_EQ(unique_artifact_name(dir, "r-1", "a.tar.gz", now), "20261214T185247Z-r-1-a.tar-2.gz");

  // A dangling link takes its name too, so nothing is ever created through it.
  fs::create_symlink(dir / "nowhere", dir / "20261214T185247Z-r-1-x.png");
  EXPECT_EQ(unique_artifact_name(dir, "r-1", "x.png", now), "20261214T185247Z-r-1-x-2.png");
}

TEST_F(UniqueArtifactNameTest, LongNamesAreCutTo80CharactersKeepingTheExtension) {
  // The folder is not created here, so no name is taken and the cut is seen alone.
  const fs::path dir = history_;
  const util::SystemTime now = *util::parse_rfc3339("2026-12-14T18:52:47Z");
  const std::string prefix = "20261214T185247Z-r-";

  const std::string stem115(115, 's');
  // The limit covers the original name, not the stamp and run id: .json takes 5 of the 80
  // characters and leaves 75 for the stem.
  EXPECT_EQ(unique_artifact_name(dir, "r", stem115 + ".json", now), prefix + std::string(75, 's') + ".json");

  const std::string exactly80 = std::string(76, 'e') + ".png";
  // 76 plus the 4 of .png is exactly 80, so nothing is cut.
  EXPECT_EQ(unique_artifact_name(dir, "r", exactly80, now), prefix + exactly80);

  // Characters, not bytes: 100 two-byte letters keep 76 of them.
  std::string accents, kept;
  for (int i = 0; i < 100; ++i) accents += "é";
  for (int i = 0; i < 76; ++i) kept += "é";
  EXPECT_EQ(unique_artifact_name(dir, "r", accents + ".png", now), prefix + kept + ".png");

  // An extension that leaves no room for the stem: the name's first 80 characters.
  const std::string long_extension = std::string(10, 'n') + "." + std::string(85, 'x');
  // The extension with its dot is 86 characters, so the result is 10 n, the dot and 69 x.
  EXPECT_EQ(unique_artifact_name(dir, "r", long_extension, now), prefix + long_extension.substr(0, 80));
  // No extension at all.
  EXPECT_EQ(unique_artifact_name(dir, "r", std::string(120, 'z'), now), prefix + std::string(80, 'z'));
}

// Moves between two file systems (the temporary folder and /dev/shm) take the copy path.
class CrossDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat tmp_info, shm_info;
    // Different device numbers mean rename cannot work between the two, which is what these tests
    // need. A skip here also keeps the test body from running.
    if (::stat("/tmp", &tmp_info) != 0 || ::stat("/dev/shm", &shm_info) != 0 || tmp_info.st_dev == shm_info.st_dev) {
      GTEST_SKIP() << "needs /tmp and /dev/shm on different file systems";
    }
    disk_ = make_temp_dir("/tmp");
    memory_ = make_temp_dir("/dev/shm");
    ASSERT_FALSE(disk_.empty());
    ASSERT_FALSE(memory_.empty());
    ASSERT_EQ(::setenv("HOME", disk_.c_str(), 1), 0);
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown runs after a skip or a failed setup too, when a folder may not have been made; the
    // error_code overload reports file system errors without throwing.
    if (!disk_.empty()) fs::remove_all(disk_, ec);
    if (!memory_.empty()) fs::remove_all(memory_, ec);
  }
  fs::path disk_;
  fs::path memory_;
};

TEST_F(CrossDeviceTest, CollectsByCopyingAndRemovingTheSource) {
  // Replaces the home set in SetUp: the source must be under HOME in memory while the bundle lies
  // on disk.
  ASSERT_EQ(::setenv("HOME", memory_.c_str(), 1), 0);
  const fs::path source = memory_ / "out" / "shot.png";
  write_text(source, "png bytes");
  ::chmod(source.c_str(), 0640);
  // Not created beforehand, so the collection has to make the history folder together with its
  // parent.
  const fs::path bundle = disk_ / "bundle";

  auto result = collect_artifact(bundle, button_with_output(yaml::Value("~/out/shot.png")), {}, "r-1", memory_);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->path.parent_path(), bundle / "history");
  EXPECT_EQ(read_text((*result)->path), "png bytes");
  // The copy takes over the source's mode 0640 instead of a default.
  EXPECT_EQ(fs::status((*result)->path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ((*result)->artifact.size, 9u);
  EXPECT_FALSE(fs::exists(source));
}

TEST_F(CrossDeviceTest, CopyNeverWritesThroughALinkAtTheDestination) {
  const fs::path source = memory_ / "new.png";
  write_text(source, "new");
  const fs::path victim = disk_ / "victim.txt";
  write_text(victim, "keep me");
  const fs::path destination = disk_ / "history-name.png";
  fs::create_symlink(victim, destination);

  util::Status moved = move_file(source, destination);
  ASSERT_FALSE(moved.ok());
  // ELOOP is what open reports for a link under O_NOFOLLOW. The copy stops there, before a byte is
  // written and before the source is removed.
  EXPECT_EQ(moved.error(), "move failed: " + util::os_error_text(ELOOP));
  EXPECT_EQ(read_text(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(destination));
  EXPECT_EQ(read_text(source), "new");

  // A dangling link is refused the same way instead of creating its target.
  fs::remove(destination);
  fs::create_symlink(disk_ / "created-elsewhere.png", destination);
  EXPECT_FALSE(move_file(source, destination).ok());
  EXPECT_FALSE(fs::exists(disk_ / "created-elsewhere.png"));
}

TEST_F(CrossDeviceTest, SomethingOtherThanAFileIsNotCopied) {
  fs::create_directory(memory_ / "folder.png");
  const fs::path destination = disk_ / "out.png";
  util::Status moved = move_file(memory_ / "folder.png", destination);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "move failed: " + util::os_error_text(EINVAL));
  EXPECT_TRUE(fs::is_directory(memory_ / "folder.png"));
  EXPECT_FALSE(fs::exists(destination));
}

// Reading the process's own memory file from offset 0 fails part-way (an unmapped address), so
// the copy has already created its destination when it fails.
using MoveFileTest = TempHomeTest;

TEST_F(MoveFileTest, FailedCopyLeavesNoPartialFile) {
  const fs::path dir = history_;
  fs::create_directories(dir);
  // /proc is its own file system, so this takes the copy path too. The half-written file has to
  // go, or it would look like a stored artifact.
  util::Status moved = move_file("/proc/self/mem", dir / "mem.log");
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(moved.error().starts_with("move failed: ")) << moved.error();
  EXPECT_FALSE(fs::exists(dir / "mem.log"));
}

TEST_F(MoveFileTest, RenameWithinOneFileSystem) {
  const fs::path dir = history_;
  fs::create_directories(dir);
  write_text(dir / "a.txt", "a");
  ASSERT_TRUE(move_file(dir / "a.txt", dir / "b.txt").ok());
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_EQ(read_text(dir / "b.txt"), "a");

  util::Status missing = move_file(dir / "missing.txt", dir / "c.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "move failed: " + util::os_error_text(ENOENT));
}

// A source on a file system that refuses removal (/proc): the copy stays and so does the source.
TEST_F(MoveFileTest, SourceThatCannotBeRemovedAfterTheCopy) {
  const fs::path dir = history_;
  fs::create_directories(dir);
  // /proc files report size 0 although they have content, so the copy must read to the end and not
  // rely on the size.
  util::Status moved = move_file("/proc/self/status", dir / "status.txt");
  ASSERT_FALSE(moved.ok());
  // A different prefix tells a leftover source apart from a failed copy, where the destination is
  // gone.
  EXPECT_TRUE(moved.error().starts_with("move unlink failed: ")) << moved.error();
  EXPECT_TRUE(moved.error().find("(os error ") != std::string::npos) << moved.error();
  EXPECT_NE(read_text(dir / "status.txt").find("Name:"), std::string::npos);
  EXPECT_TRUE(fs::exists("/proc/self/status"));
}

}  // namespace
}  // namespace artifact

// The first-use steps: reading settings.json, setting an unparsable one aside, and migrating the
// one-value files of earlier versions with their one-time backup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>

#include "settings/settings.h"
#include "support/temp_home.h"
#include "util/fs.h"
#include "util/time.h"

namespace settings {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Returns an empty list for a folder that is missing, because the error code replaces the
// exception. Directory order is unspecified, so the paths are sorted to let tests compare whole
// lists.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) found.push_back(it->path());
  std::sort(found.begin(), found.end());
  return found;
}

// Formats a time in UTC in the same form as the stamps in backup names; for example, 0 gives
// "19700101-000000".
std::string stamp_at(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buffer[32];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &tm));
}

// These tests call load_or_migrate directly with a path rather than going through snapshot(), so
// one test can run the first-use steps several times on a changed folder.
class FirstUseTest : public ::testing::Test {
 protected:
  fs::path program_dir() const { return home_.program_dir(); }
  fs::path settings_path() const { return program_dir() / "settings.json"; }

  // Runs the first-use steps and returns what they wrote to stderr.
  std::string first_use(Settings& result) {
    // The capture encloses just this one call. GetCapturedStderr ends it, so the next call starts
    // with an empty log.
    CaptureStderr();
    result = load_or_migrate(settings_path());
    return GetCapturedStderr();
  }

  // The file on disk, read back; fails the test when it is not a valid settings file.
  Settings on_disk() const {
    auto read = parse_settings(*util::read_file(settings_path()));
    EXPECT_TRUE(read) << read.error();
    return read ? *read : Settings{};
  }

  test_support::TempHome home_;
};

TEST_F(FirstUseTest, FirstStartWritesTheDefaultsSilently) {
  Settings s;
  EXPECT_EQ(first_use(s), "");
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.device_name, "");
  EXPECT_EQ(s.bind_scope, store::BindScope::Loopback);
  EXPECT_FALSE(s.autostart_requested);
  EXPECT_EQ(s.binary_path, "");
  EXPECT_TRUE(std::regex_match(s.updated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << s.updated_at;
  // Checks the value as well as the shape: the stamp must parse and lie within 60 seconds of now,
  // which a local time labelled "Z" would miss in most zones.
  auto saved_at = util::parse_rfc3339(s.updated_at);
  ASSERT_TRUE(saved_at);
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *saved_at), std::chrono::seconds(60));

  // The record returned and the file agree byte for byte, time stamp included.
  EXPECT_EQ(*util::read_file(settings_path()), settings_text(s));
  EXPECT_EQ(entries(program_dir()), std::vector<fs::path>{settings_path()});  // no backup folder
}

TEST_F(FirstUseTest, ReadsAnExistingFileWithoutRewritingIt) {
  // The "updated_at" value is not a time, yet it is read as plain text and returned unchanged.
  const std::string text = R"({"device_name": "Desk", "bind_scope": "global", "updated_at": "then"})";
  home_.write(".knobulate/settings.json", text);
  // A settings.json that parses ends the matter: this older name is neither used nor backed up.
  home_.write(".knobulate/device_name", "legacy name");
  Settings s;
  EXPECT_EQ(first_use(s), "");  // no version key: version 0, no warning
  EXPECT_EQ(s.version, 0u);
  EXPECT_EQ(s.device_name, "Desk");
  EXPECT_EQ(s.bind_scope, store::BindScope::Global);
  EXPECT_EQ(s.updated_at, "then");
  EXPECT_EQ(*util::read_file(settings_path()), text);
  EXPECT_FALSE(fs::exists(program_dir() / ".legacy"));
}

TEST_F(FirstUseTest, NewerVersionWarnsAndUsesKnownFields) {
  const std::string text = R"({"version": 3, "device_name": "Desk", "colour": "teal"})";
  home_.write(".knobulate/settings.json", text);
  Settings s;
  EXPECT_EQ(first_use(s), "[settings] settings.json version=3 (this app is 1) — using known fields only\n");
  EXPECT_EQ(s.version, 3u);
  EXPECT_EQ(s.device_name, "Desk");
  // Reading alone leaves the file as it was, so keys unknown to this version survive until
  // something is saved.
  EXPECT_EQ(*util::read_file(settings_path()), text);
}

TEST_F(FirstUseTest, UnparsableFileIsSetAsideAndReplacedFromTheLegacyValues) {
  struct Case {
    std::string content;
    std::string error;
  };
  // One case for each way of failing: a value outside the allowed words, no content at all, a lone
  // Latin-1 byte that is not UTF-8, and a repeated key. The scope words are case-sensitive here,
  // whereas the one-value file may say "LAN".
  const Case cases[] = {
      {R"({"bind_scope": "LAN"})",
       "unknown variant `LAN`, expected one of `loopback`, `lan`, `global` (key `bind_scope`)"},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"{\"device_name\": \"caf\xE9\"}", "stream did not contain valid UTF-8"},
      {R"({"version": 1, "version": 1})", "duplicate field `version`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Starts each case from an empty folder. A set-aside copy from the case before would break the
    // count of one, and its backup of the same "lan" file would suppress the backup line.
    fs::remove_all(program_dir());
    home_.write(".knobulate/settings.json", c.content);
    home_.write(".knobulate/bind_scope", "lan\n");

    Settings s;
    std::string log = first_use(s);

    // The old file is kept under its name with ".bad-" and a UTC stamp.
    std::vector<fs::path> aside;
    for (const fs::path& entry : entries(program_dir()))
      if (entry.filename().string().starts_with("settings.json.bad-")) aside.push_back(entry);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0].filename().string(), std::regex(R"(settings\.json\.bad-\d{8}-\d{6})")));
    EXPECT_EQ(*util::read_file(aside[0]), c.content);

    // Splits the log at the backup message, whose path carries a stamp not known beforehand. Only
    // the part in front is compared in full. The message must be there, since substr throws when
    // find gives npos.
    std::string backup_line = log.substr(log.find("[settings] legacy sources backed up to "));
    EXPECT_EQ(log.substr(0, log.size() - backup_line.size()), "[settings] failed to parse settings.json (" + c.error +
                                                                  ") — falling back to legacy; corrupt copy kept at " +
                                                                  aside[0].string() + "\n");

    // A fresh file from the one-value files and defaults.
    EXPECT_EQ(s.version, 1u);
    // Lan can only come from the one-value file, since the default is loopback.
    EXPECT_EQ(s.bind_scope, store::BindScope::Lan);
    EXPECT_EQ(on_disk(), s);
  }
}

TEST_F(FirstUseTest, SetAsideThatFailsLeavesTheNoteOut) {
  home_.write(".knobulate/settings.json", "[");
  // Folders with content in the way of both possible names: neither a rename nor a copy works.
  std::time_t now = std::time(nullptr);
  // The clock may move on to the next second before load_or_migrate picks a name, so both stamps
  // are blocked.
  for (std::time_t t : {now, now + 1})
    fs::create_directories(program_dir() / ("settings.json.bad-" + stamp_at(t)) / "taken");
  Settings s;
  std::string log = first_use(s);
  // Only the start of the message is compared. The "[" is at column 1 and the input ends after it,
  // hence column 2.
  EXPECT_TRUE(log.starts_with("[settings] failed to parse settings.json (parse error at line 1, column 2")) << log;
  // The line ends without naming a kept copy. Nothing follows it either, because there are no
  // one-value files to back up or migrate.
  EXPECT_TRUE(log.ends_with(") — falling back to legacy\n")) << log;
}

TEST_F(FirstUseTest, LegacyValuesAreTakenOverAndBackedUpOnce) {
  // 100 characters after the blanks; the first 64 are kept as they are, control character included.
  std::string name = "\x01";
  while (name.size() < 100) name += static_cast<char>('a' + name.size() % 26);
  // Trimming stops at the control character, which is not white space. What is kept is that
  // character and the next 63 letters.
  home_.write(".knobulate/device_name", "  " + name + "\n");
  // The blank and the line break are trimmed, and the capitals are accepted.
  home_.write(".knobulate/bind_scope", " LAN\n");
  // An empty file is enough: its presence sets the flag, not its content.
  home_.write(".knobulate/autostart_v1", "");

  Settings s;
  std::string log = first_use(s);
  std::vector<fs::path> backups = entries(program_dir() / ".legacy");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(backups[0].filename().string(), std::regex(R"(settings-migration-\d{8}-\d{6})")));
  EXPECT_EQ(log, "[settings] legacy sources backed up to " + backups[0].string() +
                     "\n[settings] migrated legacy values into settings.json\n");
  for (const char* file : {"device_name", "bind_scope", "autostart_v1"}) {
    // The backup holds the raw bytes, with the blanks and the full 100 characters, not the cleaned
    // values that go into the record.
    EXPECT_EQ(*util::read_file(backups[0] / file), *util::read_file(program_dir() / file)) << file;
  }

  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.device_name, name.substr(0, 64));
  EXPECT_EQ(s.bind_scope, store::BindScope::Lan);
  EXPECT_TRUE(s.autostart_requested);
  EXPECT_EQ(on_disk(), s);

  // settings.json gone again, one-value files unchanged: no second backup.
  fs::remove(settings_path());
  // Without settings.json the migration runs again and gives the same values. The earlier backup
  // is recognised by its content, so the backup line is absent this time.
  EXPECT_EQ(first_use(s), "[settings] migrated legacy values into settings.json\n");
  EXPECT_EQ(entries(program_dir() / ".legacy"), backups);
  EXPECT_EQ(s.device_name, name.substr(0, 64));
}

TEST_F(FirstUseTest, AnEarlierBackupCountsOnlyWhenItHoldsTheSameBytes) {
  home_.write(".knobulate/device_name", "new name");
  home_.write(".knobulate/.legacy/settings-migration-20200101-000000/device_name", "old name");
  home_.write(".knobulate/.legacy/other-20200101-000000/device_name", "new name");  // wrong prefix
  Settings s;
  std::string log = first_use(s);
  // The two folders planted above plus a new one. The first has the right prefix but other bytes,
  // the second the right bytes but another prefix, so neither counts as a backup.
  EXPECT_EQ(entries(program_dir() / ".legacy").size(), 3u);
  EXPECT_TRUE(log.starts_with("[settings] legacy sources backed up to ")) << log;

  // A matching folder with further files in it is a backup all the same.
  fs::remove_all(program_dir());
  home_.write(".knobulate/device_name", "new name");
  home_.write(".knobulate/.legacy/settings-migration-20200101-000000/device_name", "new name");
  home_.write(".knobulate/.legacy/settings-migration-20200101-000000/notes", "anything");
  // The missing backup line shows that the extra "notes" file did not spoil the match.
  EXPECT_EQ(first_use(s), "[settings] migrated legacy values into settings.json\n");
  EXPECT_EQ(entries(program_dir() / ".legacy").size(), 1u);
}

TEST_F(FirstUseTest, UnusableLegacyValuesAreIgnored) {
  // Three values that give nothing: a name that is blank after trimming, a scope that is not a
  // known word, and a link whose target is missing.
  home_.write(".knobulate/device_name", " \n\t");
  home_.write(".knobulate/bind_scope", "public");
  fs::create_directories(program_dir());
  fs::create_symlink(program_dir() / "missing-target", program_dir() / "autostart_v1");

  Settings s;
  std::string log = first_use(s);
  EXPECT_TRUE(log.starts_with("[settings] legacy sources backed up to ")) << log;
  // The sources are backed up even though none of them gives a value, but the migration line
  // appears only when something was taken over.
  EXPECT_EQ(log.find("migrated"), std::string::npos) << log;
  EXPECT_EQ(s.device_name, "");
  EXPECT_EQ(s.bind_scope, store::BindScope::Loopback);
  EXPECT_FALSE(s.autostart_requested);  // a link counts only when its target exists

  fs::remove_all(program_dir());
  home_.write(".knobulate/device_name", "caf\xE9");  // not UTF-8
  home_.write(".knobulate/target", "");
  // The same kind of link as before, now with an existing target, sets the flag, while the name
  // that is not UTF-8 is dropped without affecting it.
  fs::create_symlink(program_dir() / "target", program_dir() / "autostart_v1");
  first_use(s);
  EXPECT_EQ(s.device_name, "");
  EXPECT_TRUE(s.autostart_requested);
}

TEST_F(FirstUseTest, FailedSaveKeepsTheBuiltRecordInMemory) {
  fs::create_directories(settings_path() / "in-the-way");  // unreadable as a file, and cannot be replaced
  home_.write(".knobulate/device_name", "Desk");
  Settings s;
  std::string log = first_use(s);
  // The failed save is the last thing reported, after whatever the read and the migration wrote
  // before it.
  EXPECT_TRUE(log.ends_with("\n[settings] failed to save settings.json: Is a directory (os error 21)\n")) << log;
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.device_name, "Desk");
  // The version and the name are filled in, but the time stamp stays empty because no save
  // succeeded.
  EXPECT_EQ(s.updated_at, "");
  // The failed save must leave the folder in its way, and what is inside it, untouched.
  EXPECT_TRUE(fs::is_directory(settings_path() / "in-the-way"));
}

}  // namespace
}  // namespace settings

// The process-wide settings and their setters, the identity, the bind scope in force and the
// device id. The settings are read once per process; each test case runs in its own process
// under ctest and prepares its home folder before the first settings call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "settings/bind.h"
#include "settings/device_id.h"
#include "settings/identity.h"
#include "settings/settings.h"
#include "store/hostname.h"
#include "support/temp_home.h"
#include "util/fs.h"
#include "util/text.h"

namespace settings {
namespace {

// The host name the identity shows when no device name is set.
std::string host() { return store::hostname(); }

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The tests change settings only through the public functions and files under home_, then compare
// snapshot(), the record in memory, with on_disk(), the record in the file. A test that passes
// both comparisons shows that the two moved together.
class CoreTest : public ::testing::Test {
 protected:
  // A KNB_BIND inherited from the shell would win over the saved scope in bind_scope(), so it has
  // to go before the test body makes its first call.
  void SetUp() override {
    ::unsetenv("KNB_BIND");
    ::unsetenv("HOSTNAME");
  }

  fs::path settings_path() const { return home_.program_dir() / "settings.json"; }

  // Parses the file itself and so bypasses the record in memory. The file must exist, since the
  // result of read_file is dereferenced at once. A parse error fails the test but still returns a
  // default record, so the caller's own comparisons run too.
  Settings on_disk() const {
    auto read = parse_settings(*util::read_file(settings_path()));
    EXPECT_TRUE(read) << read.error();
    return read ? *read : Settings{};
  }

  // Puts a folder where settings.json is, so that every later save fails.
  void break_saves() const {
    // Removing a missing file is no error, and create_directories makes the parents as well, so
    // this works before the first settings call as well as after it. The inner folder keeps the
    // obstacle from being empty, so a plain remove or rename can't clear it away.
    fs::remove(settings_path());
    fs::create_directories(settings_path() / "in-the-way");
  }

  test_support::TempHome home_;
};

TEST_F(CoreTest, ReadOnceAndWrittenThroughOnEveryChange) {
  home_.write(".knobulate/settings.json", R"({"version": 3, "device_name": "Desk", "colour": "teal"})");
  // The capture has to start before the first snapshot(), because that call reads the file and
  // prints the warning.
  CaptureStderr();
  EXPECT_EQ(snapshot().version, 3u);
  EXPECT_EQ(GetCapturedStderr(), "[settings] settings.json version=3 (this app is 1) — using known fields only\n");

  // Another program's edit is not seen, and the next change overwrites it.
  home_.write(".knobulate/settings.json", R"({"device_name": "Edited"})");
  // The record in memory is the source after the first read, so the file is not consulted again.
  EXPECT_EQ(snapshot().device_name, "Desk");

  // Changing one flag writes the whole record: the version drops from 3 to 1, the name goes back
  // to "Desk", and a new time stamp is set.
  mark_autostart();
  Settings now = snapshot();
  EXPECT_EQ(now.version, 1u);
  EXPECT_TRUE(now.autostart_requested);
  EXPECT_EQ(now.device_name, "Desk");
  EXPECT_FALSE(now.updated_at.empty());
  EXPECT_EQ(on_disk(), now);
  // The record has no field for "colour", so the key read at the start cannot come back with a
  // save.
  EXPECT_EQ(util::read_file(settings_path())->find("colour"), std::string::npos);
}

TEST_F(CoreTest, FailedSavesLeaveTheRecordInMemoryUnchanged) {
  // Loads the settings while saving still works. Otherwise the first-use save would fail as well
  // and add its own line to stderr.
  Settings before = snapshot();
  break_saves();

  auto named = set_device_name("Studio");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "Is a directory (os error 21)");

  auto scoped = set_bind_scope(store::BindScope::Lan);
  ASSERT_FALSE(scoped);
  EXPECT_EQ(scoped.error(), "Is a directory (os error 21)");

  // The two setters above hand their error back to the caller; mark_autostart prints it instead.
  CaptureStderr();
  mark_autostart();
  EXPECT_EQ(GetCapturedStderr(), "[settings] failed to save autostart marker: Is a directory (os error 21)\n");

  // The comparison covers the whole record, so a failed save must not leave behind a new name,
  // scope or flag.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(device_label(), host());
  EXPECT_EQ(bind_scope(), store::BindScope::Loopback);
  // Nothing but the folder in the way is left in the program folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.program_dir()), fs::directory_iterator()), 1);
}

TEST_F(CoreTest, DeviceNameIsTrimmedCutAndFiltered) {
  std::string seventy;  // the 3rd character a tab, the 65th a letter
  for (int i = 0; i < 70; ++i) seventy += i == 2 ? '\t' : static_cast<char>('a' + i % 26);
  // The cut to 64 characters comes before the filter. Indexes 0 to 63 include the tab at index 2,
  // which leaves 2 + 61 = 63 characters; the 65th is not pulled in to fill the gap.
  std::string sixty_three = seventy.substr(0, 2) + seventy.substr(3, 61);

  struct Case {
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {"  Studio Mac \n", "Studio Mac"},
      {seventy, sixty_three},
      {"a\u0080b\u009Fc\u00A0d\u007F", "abc\u00A0d"},  // C1 controls and DEL dropped, no-break space kept
      {"\u00A0 Ünïcödé  \u3000", "Ünïcödé"},           // Unicode white space trimmed
      {"x\u0001 ", "x"},                               // not trimmed again after filtering
      {" \u0001 y", " y"},                             // trimmed first, then filtered
  };
  for (const Case& c : cases) {
    auto info = set_device_name(c.name);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(snapshot().device_name, c.stored) << c.name;
    EXPECT_EQ(on_disk().device_name, c.stored);
    // The two differ in the last case: " y" is stored with its blank, while the label is "y".
    EXPECT_EQ(info->label, util::trim(c.stored));  // the label trims what is stored
    EXPECT_TRUE(info->custom);
    EXPECT_EQ(info->hostname, host());
  }
  EXPECT_EQ(sixty_three.size(), 63u);
}

TEST_F(CoreTest, BlankNameClearsAndControlOnlyNameIsRefused) {
  ASSERT_TRUE(set_device_name("Studio"));
  EXPECT_EQ(device_label(), "Studio");

  // U+2003 is an em space, so trimming leaves nothing. An empty result at this stage clears the
  // name, and the label falls back to the host name.
  auto cleared = set_device_name(" \t\u2003 ");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(cleared->label, host());
  EXPECT_FALSE(cleared->custom);
  EXPECT_EQ(snapshot().device_name, "");
  EXPECT_EQ(on_disk().device_name, "");

  ASSERT_TRUE(set_device_name("Studio"));
  // Comparing the raw bytes later shows that a refused name causes no save at all, not even one
  // with a new time stamp.
  std::string saved = *util::read_file(settings_path());
  // Something is left after trimming here, and only the filter empties it. That is what separates
  // a refused name from a blank one, which clears.
  for (std::string_view name : {"\u0001\u0002", " \u0007\u0085\u009B "}) {
    auto refused = set_device_name(name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid name");
  }
  EXPECT_EQ(snapshot().device_name, "Studio");
  EXPECT_EQ(*util::read_file(settings_path()), saved);
}

TEST_F(CoreTest, IdentityNamesTheRealHost) {
  DeviceInfo info = device_info();
  EXPECT_EQ(info, (DeviceInfo{host(), host(), false, "0.1.0", "linux"}));
  // Pins the key order and the compact form. The host name is pasted in unescaped, so the
  // expectation holds for names that JSON writes as they are.
  EXPECT_EQ(util::to_compact(to_json(info)), R"({"label":")" + host() + R"(","hostname":")" + host() +
                                                 R"(","custom":false,"app_version":"0.1.0","platform":"linux"})");

  auto named = set_device_name("Studio");
  ASSERT_TRUE(named) << named.error();
  // The setter returns the identity as it stands after the change, the same as a fresh
  // device_info().
  EXPECT_EQ(*named, (DeviceInfo{"Studio", host(), true, "0.1.0", "linux"}));
  EXPECT_EQ(device_info(), *named);
}

TEST_F(CoreTest, LabelOfAStoredNameIsTrimmedAndCut) {
  std::string long_name;
  for (int i = 0; i < 80; ++i) long_name += "ß";
  // Writing the file directly goes round the cleaning in set_device_name, so the label has to trim
  // and cut by itself. Each "ß" takes two bytes in UTF-8: the expected 64 characters are 128
  // bytes, and the blanks in front don't count towards them.
  home_.write(".knobulate/settings.json", R"({"device_name": "  )" + long_name + R"( "})");
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "ß";
  EXPECT_EQ(device_label(), expected);
  DeviceInfo info = device_info();
  EXPECT_EQ(info.label, expected);
  EXPECT_EQ(info.hostname, host());
  EXPECT_TRUE(info.custom);
}

TEST_F(CoreTest, RememberBinaryPathRecordsTheRunningExecutable) {
  std::string exe = fs::canonical("/proc/self/exe").string();
  CaptureStderr();
  remember_binary_path();
  EXPECT_EQ(GetCapturedStderr(), "[settings] binary_path = " + exe + "\n");
  EXPECT_EQ(snapshot().binary_path, exe);
  EXPECT_EQ(on_disk().binary_path, exe);

  // The same path again: no save and no line.
  fs::remove(settings_path());
  // With the file removed, any save would create it again, so its absence afterwards proves that
  // nothing was written.
  CaptureStderr();
  remember_binary_path();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(CoreTest, RememberBinaryPathKeepsAnotherExistingCopy) {
  fs::path other = home_.write("apps/knobulator-desktop", "binary");
  home_.write(".knobulate/settings.json", R"({"version": 1, "binary_path": ")" + other.string() + R"("})");
  std::string before = *util::read_file(settings_path());
  CaptureStderr();
  // The recorded path is not the running executable, but a file exists there, and that is enough
  // to keep it.
  remember_binary_path();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(snapshot().binary_path, other.string());
  EXPECT_EQ(*util::read_file(settings_path()), before);
}

TEST_F(CoreTest, RememberBinaryPathReplacesAPathThatIsGone) {
  home_.write(".knobulate/settings.json", R"({"binary_path": "/nonexistent/knobulator-desktop"})");
  CaptureStderr();
  // Nothing exists at the recorded path, so the running executable takes its place. The missing
  // version key adds no warning to the expected output.
  remember_binary_path();
  std::string exe = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(GetCapturedStderr(), "[settings] binary_path = " + exe + "\n");
  EXPECT_EQ(on_disk().binary_path, exe);
}

TEST_F(CoreTest, RememberBinaryPathReportsAFailedSave) {
  break_saves();
  CaptureStderr();
  remember_binary_path();
  // The first line comes from the first-use save of the defaults, which this call triggers; the
  // second comes from saving the path. Both meet the same folder.
  EXPECT_EQ(GetCapturedStderr(),
            "[settings] failed to save settings.json: Is a directory (os error 21)\n"
            "[settings] failed to record binary_path: Is a directory (os error 21)\n");
  EXPECT_EQ(snapshot().binary_path, "");
}

TEST_F(CoreTest, BindScopeFromTheEnvironmentWinsOverTheSavedOne) {
  // The saved scope is global so that rows where the variable counts as unset can be told from
  // those that yield lan or loopback.
  home_.write(".knobulate/settings.json", R"({"version": 1, "bind_scope": "global"})");
  EXPECT_EQ(bind_scope(), store::BindScope::Global);
  EXPECT_EQ(env_bind_raw(), std::nullopt);

  // The raw value is the trimmed text in its original case, or nullopt when the variable counts as
  // unset.
  struct Case {
    const char* value;
    std::optional<std::string> raw;
    store::BindScope scope;
  };
  const Case cases[] = {
      {" global ", "global", store::BindScope::Lan},  // not the words of parse: any other value is lan
      {"wan", "wan", store::BindScope::Lan},
      {"0.0.0.0", "0.0.0.0", store::BindScope::Global},
      {"127.0.0.1", "127.0.0.1", store::BindScope::Loopback},
      {"LOCALHOST", "LOCALHOST", store::BindScope::Loopback},
      {" loopback\t", "loopback", store::BindScope::Loopback},  // asking for loopback never gives lan
      {"LoopBack", "LoopBack", store::BindScope::Loopback},
      {"127.0.0.2", "127.0.0.2", store::BindScope::Lan},
      {"lan", "lan", store::BindScope::Lan},
      {"   ", std::nullopt, store::BindScope::Global},  // blank counts as unset: the saved scope
      {"", std::nullopt, store::BindScope::Global},
      {"lan\xFF", std::nullopt, store::BindScope::Global},  // not valid Unicode: unset
  };
  for (const Case& c : cases) {
    ::setenv("KNB_BIND", c.value, 1);
    EXPECT_EQ(env_bind_raw(), c.raw) << c.value;
    // The variable is looked up on each call, unlike the settings file, so one process can go
    // through all the rows.
    EXPECT_EQ(bind_scope(), c.scope) << c.value;
  }
}

TEST_F(CoreTest, SetBindScopeSavesWhateverTheEnvironmentSays) {
  ::setenv("KNB_BIND", "localhost", 1);
  ASSERT_TRUE(set_bind_scope(store::BindScope::Lan));
  EXPECT_EQ(snapshot().bind_scope, store::BindScope::Lan);
  EXPECT_EQ(on_disk().bind_scope, store::BindScope::Lan);
  // The save went through, but the variable still decides the scope in force until it is unset
  // below.
  EXPECT_EQ(bind_scope(), store::BindScope::Loopback);
  ::unsetenv("KNB_BIND");
  EXPECT_EQ(bind_scope(), store::BindScope::Lan);
}

TEST_F(CoreTest, DeviceIdIsTheDeskIdElseTheLabel) {
  home_.write(".knobulate/settings.json", R"({"device_name": "Studio"})");
  EXPECT_EQ(store::self_device_id(), "Studio");
  // Unlike settings.json, channel.json is read again on a later call: the new id is seen at once,
  // with its blanks trimmed.
  home_.write(".knobulate/channel.json", R"({"desk_id": "  d-1 ", "secret": "s", "name": "n"})");
  EXPECT_EQ(store::self_device_id(), "d-1");
  // A desk id that is a number is not used, so the id falls back to the label.
  home_.write(".knobulate/channel.json", R"({"desk_id": 7})");
  EXPECT_EQ(store::self_device_id(), "Studio");
  ASSERT_TRUE(set_device_name(""));
  EXPECT_EQ(store::self_device_id(), host());
}

TEST_F(CoreTest, ConcurrentChangesNeverInterleave) {
  std::vector<std::thread> threads;
  // Each of the 8 threads makes 10 name changes and 10 scope changes, so saves of different fields
  // compete for the same record and file.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0) {
          EXPECT_TRUE(set_device_name("writer " + std::to_string(t) + "-" + std::to_string(i)));
        } else {
          EXPECT_TRUE(set_bind_scope(t % 2 ? store::BindScope::Lan : store::BindScope::Global));
        }
        (void)snapshot();
      }
    });
  // The checks below read the file and the record in two separate steps, which agree only once no
  // thread is writing.
  for (std::thread& thread : threads) thread.join();
  // The file holds exactly the last record, and no temporary file is left.
  EXPECT_EQ(*util::read_file(settings_path()), settings_text(snapshot()));
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.program_dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace settings

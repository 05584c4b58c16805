// The phone's edits of the library, checked through what the library then lists.
#include "chan/phone_edits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "chan/phone_fixture.h"
#include "store/library.h"

namespace chan {
namespace {

using testing::PhoneTest;
using util::Json;

// The stored record of a button, as the library loads it.
std::optional<store::LoadedButton> stored(const std::string& id) {
  for (store::LoadedButton& button : store::load_all().buttons)
    if (button.def.id == id) return std::move(button);
  return std::nullopt;
}

// gtest builds a new fixture for each test, so a test starts with its own home folder and runner
// and has to write the buttons it needs.
class PhoneEditsTest : public PhoneTest {};

TEST_F(PhoneEditsTest, ErrorTextsOfTheirOwnChecks) {
  button("b", "command: x\n");
  struct Case {
    std::string method;
    Json params;
    std::string error;
  };
  // The rows also fix the order of the checks. button_edit_full looks at def before id, so an
  // empty request is told about params.def. An id or def of the wrong type counts as missing,
  // while a command of 5 is a type error of its own. In {{x}} {{ y }} {{x}} {{p}} with p declared,
  // the undefined names are listed in order of use, without their spaces and with the repeat: x,
  // y, x.
  const Case cases[] = {
      {"button_update", Json::object(), "unknown button id "},
      {"button_update", {{"id", "nope"}}, "unknown button id nope"},
      {"button_delete", {{"id", 5}}, "unknown button id "},
      {"button_move", {{"id", "nope"}, {"to", "x"}}, "unknown button id nope"},
      {"button_edit_full", Json::object(), "button_edit_full requires params.def"},
      {"button_edit_full", {{"id", "b"}, {"def", "x"}}, "button_edit_full requires params.def"},
      {"button_edit_full", {{"def", Json::object()}}, "button_edit_full requires params.id"},
      {"button_edit_full", {{"id", "nope"}, {"def", Json::object()}}, "unknown button id"},
      {"button_edit_full",
       {{"id", "b"}, {"def", {{"params", {{{"name", 5}}}}}}},
       "bad param: invalid type: integer `5`, expected a string"},
      {"button_create", {{"def", nullptr}}, "button_create requires params.def"},
      {"button_create", {{"def", {{"title", "  "}, {"command", "x"}}}}, "title required"},
      {"button_create", {{"def", {{"title", 5}, {"command", "x"}}}}, "title required"},
      {"button_create",
       {{"def", {{"title", "T"}, {"command", 5}}}},
       "bad def: invalid type: integer `5`, expected a string"},
      {"button_create", {{"def", {{"title", "T"}, {"command", " \n"}}}}, "command required"},
      {"button_create",
       {{"def", {{"title", "T"}, {"command", "{{x}} {{ y }} {{x}} {{p}}"}, {"params", {{{"name", "p"}}}}}}},
       "undefined params: x, y, x"},
      {"folder_create", {{"path", " "}}, "folder_create requires params.path"},
      {"folder_rename", {{"path", "a"}, {"name", "  "}}, "folder_rename requires params.name"},
      // The library's own texts pass unchanged.
      {"folder_delete", {{"path", ""}}, "cannot delete root"},
      {"folder_create", {{"path", "../up"}}, "invalid folder"},
      {"button_create", {{"folder", "../x"}, {"def", {{"title", "T"}, {"command", "x"}}}}, "invalid folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.method, c.params), c.error) << c.method << " " << c.params.dump();
}

// Blank text is not handled alike in all fields. A color of spaces and an icon that is no text
// leave the stored values alone, while a description of spaces is trimmed to "" and saved as that.
TEST_F(PhoneEditsTest, UpdateTrimsTextsAndSkipsBlanks) {
  button("b", "title: Old\ncolor: '#111111'\nicon: lucide:a\ncommand: x\n", "f");
  EXPECT_EQ(ok("button_update", {{"id", "b"},
                                 {"title", "  Nightly backup of photos "},
                                 {"color", "   "},
                                 {"icon", 7},
                                 {"description", "   "}}),
            (Json{{"folder", "f"}, {"ok", true}}));
  model::ButtonDef def = stored("b")->def;
  EXPECT_EQ(def.title, "Nightly backup of photos");
  EXPECT_EQ(def.color, "#111111");
  EXPECT_EQ(def.icon, "lucide:a");
  EXPECT_EQ(def.description, std::optional<std::string>(""));
}

// Leaving a key out and sending null differ: color_tr is not in def and stays, color_tl is null
// and is cleared.
TEST_F(PhoneEditsTest, EditFullAppliesTheFieldRules) {
  button("b",
         "title: T\ncommand: old\ncolor_tl: '#1'\ncolor_tr: '#2'\ntimeout: 9\nshow_log: true\nenabled: true\n"
         "history_limit: 7\noutput_path: keep.txt\nschedule: '0 9 * * *'\nschedule_enabled: true\n"
         "tags: [x]\nmystery: kept\nparam_groups:\n  - title: G\n");
  // Unusable values have a rule per field. show_log "true" is text and ends as false, and
  // schedule_enabled "yes" ends with no value. history_limit -3, output_path "" and the empty
  // param_groups are passed over, so 7, keep.txt and the group remain. With run_mode and runMode
  // both sent, "long" is saved.
  Json def = {{"title", ""},
              {"command", "new"},
              {"color_tl", nullptr},
              {"show_log", "true"},
              {"enabled", nullptr},
              {"timeout", -1},
              {"history_limit", -3},
              {"output_path", ""},
              {"size", 3},
              {"run_mode", "long"},
              {"runMode", "service"},
              {"schedule_enabled", "yes"},
              {"tags", {"b", 1, "a"}},
              {"param_groups", Json::array()},
              {"id", "other"}};
  EXPECT_EQ(ok("button_edit_full", {{"id", "b"}, {"def", def}}), (Json{{"ok", true}}));
  model::ButtonDef saved = stored("b")->def;
  EXPECT_EQ(saved.title, "");
  EXPECT_EQ(saved.command, "new");
  EXPECT_EQ(saved.color_tl, std::nullopt);
  EXPECT_EQ(saved.color_tr, std::optional<std::string>("#2"));
  EXPECT_FALSE(saved.show_log);
  EXPECT_TRUE(saved.enabled);
  EXPECT_EQ(saved.timeout, std::optional<int64_t>(-1));
  EXPECT_EQ(saved.history_limit, std::optional<yaml::Value>(yaml::Value(7)));
  EXPECT_EQ(saved.output_path, std::optional<yaml::Value>(yaml::Value("keep.txt")));
  EXPECT_EQ(saved.size, 3.0);
  EXPECT_EQ(saved.run_mode_text, std::optional<std::string>("long"));
  EXPECT_EQ(saved.schedule->expr, "0 9 * * *");
  EXPECT_EQ(saved.schedule_enabled, std::nullopt);
  EXPECT_EQ(saved.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(saved.param_groups.size(), 1u);
  EXPECT_EQ(saved.id, "b");
  EXPECT_EQ(saved.unknown_key_names(), std::vector<std::string>{"mystery"});
}

// A timeout is saved when it is an integer that fits int64_t, negative and zero included. The
// other values clear the field instead of failing the call, also 9223372036854775808, which is one
// above the largest int64_t.
TEST_F(PhoneEditsTest, EditFullTimeoutRule) {
  button("b", "command: x\ntimeout: 9\n");
  const std::pair<Json, std::optional<int64_t>> cases[] = {
      {Json(-1), -1},
      {Json(0), 0},
      {Json(1.5), std::nullopt},
      {Json("30"), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json(uint64_t{9223372036854775808u}), std::nullopt},
      {Json(int64_t{9223372036854775807}), int64_t{9223372036854775807}}};
  // The rows edit the same button, so each starts from what the row before left: 1.5 has a stored
  // 0 to clear.
  for (const auto& [value, expected] : cases) {
    ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", {{"timeout", value}}}}).ok());
    EXPECT_EQ(stored("b")->def.timeout, expected) << value.dump();
  }
  ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", {{"timeout", 4}}}}).ok());
  ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", {{"title", "t"}}}}).ok());
  EXPECT_EQ(stored("b")->def.timeout, std::optional<int64_t>(4));  // no key, no change
}

// The text is trimmed but not checked as a cron expression: " bad " is accepted and stored as
// "bad".
TEST_F(PhoneEditsTest, ScheduleNullClearsAndTextReplaces) {
  button("b", "command: x\nschedule: '0 9 * * *'\n");
  ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", {{"schedule", " bad "}}}}).ok());
  EXPECT_EQ(stored("b")->def.schedule->expr, "bad");
  ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", {{"schedule", nullptr}}}}).ok());
  EXPECT_EQ(stored("b")->def.schedule, std::nullopt);
}

// The list sent replaces the stored one, so gamma, which is not in it, is gone. A param that is
// sent is matched to a stored one, here through orig_name, and the keys it leaves out are filled
// from there: beta gets alpha's options, separator and min.
TEST_F(PhoneEditsTest, EditedParamsInheritWhatTheyDoNotCarry) {
  button("b",
         "command: x\nparams:\n"
         "  - name: alpha\n    sourceCommand: ls\n    options: [a, b]\n    separator: '='\n    min: 1\n"
         "  - name: gamma\n    description: gone soon\n");
  Json params = Json::array({
      Json{{"name", "beta"}, {"orig_name", "alpha"}, {"type", "string"}, {"source_command", nullptr}},
  });
  ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", {{"params", params}}}}).ok());
  std::vector<model::ParamDef> saved = stored("b")->def.params;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "beta");
  EXPECT_EQ(saved[0].source_command, std::nullopt);  // carried as null
  EXPECT_EQ(saved[0].options, (std::optional<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_EQ(saved[0].separator, std::optional<std::string>("="));
  EXPECT_EQ(saved[0].min, std::optional<double>(1));

  // Matched by its own name without orig_name; the positional form carries its leading fields.
  ASSERT_TRUE(call("button_edit_full",
                   {{"id", "b"}, {"def", {{"params", {Json::array({"beta", "string", nullptr, nullptr, nullptr})}}}}})
                  .ok());
  // One of the nulls among the five positions stands for options and clears them. The separator is
  // not among the five, so it is inherited, now from the beta that the first edit saved.
  saved = stored("b")->def.params;
  EXPECT_EQ(saved[0].options, std::nullopt);
  EXPECT_EQ(saved[0].separator, std::optional<std::string>("="));
}

// Text in place of a list is treated like an absent key and keeps p. An empty list is a real value
// and removes it.
TEST_F(PhoneEditsTest, ParamsAbsentKeepAndEmptyRemoves) {
  button("b", "command: x\nparams:\n  - name: p\n");
  ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", {{"params", "no"}}}}).ok());
  EXPECT_EQ(stored("b")->def.params.size(), 1u);
  ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", {{"params", Json::array()}}}}).ok());
  EXPECT_TRUE(stored("b")->def.params.empty());
}

// The edit is all or nothing: the new title is fine by itself, but a min that is no number fails
// the call before anything is stored.
TEST_F(PhoneEditsTest, BadParamSavesNothing) {
  button("b", "title: Old\ncommand: x\n");
  EXPECT_THAT(error("button_edit_full", {{"id", "b"}, {"def", {{"title", "New"}, {"params", {{{"min", "lots"}}}}}}}),
              ::testing::StartsWith("bad param: "));
  EXPECT_EQ(stored("b")->def.title, "Old");
}

TEST_F(PhoneEditsTest, EditFullLogsAfterSaving) {
  button("b", "command: x\n");
  ::testing::internal::CaptureStdout();
  // An empty def is a valid edit that carries no field, and it is logged like any other.
  ASSERT_TRUE(call("button_edit_full", {{"id", "b"}, {"def", Json::object()}}, "phone-2").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[chan] rpc button_edit_full dev=phone-2 id=b\n");
}

// ASCII letters are lowercased and digits kept. A run of anything else becomes one hyphen, and
// hyphens at the ends are dropped, so "Ünïcödé" gives n-c-d. If nothing is left, as for "!!!", the
// id is "button".
TEST(BaseIdTest, FromTitles) {
  const std::pair<const char*, const char*> cases[] = {{"Backup Photos!", "backup-photos"},
                                                       {"!!!", "button"},
                                                       {"Ünïcödé", "n-c-d"},
                                                       {"Дом", "button"},
                                                       {"A  b", "a-b"},
                                                       {"Über", "ber"},
                                                       {"x--y", "x-y"},
                                                       {"Deploy 2 Prod", "deploy-2-prod"}};
  for (const auto& [title, id] : cases) EXPECT_EQ(base_id_from_title(title), id) << title;
}

// Ids are unique in the whole library, not per folder: the first create takes backup-photos in f,
// so the next two, at the root, get -2 and -3. The id zzz in def is ignored, and {{x}} passes
// because def declares x.
TEST_F(PhoneEditsTest, CreateNumbersPastTakenIds) {
  Json def = {{"title", " Backup Photos! "}, {"command", "echo {{x}}"}, {"params", {{{"name", "x"}}}}, {"id", "zzz"}};
  EXPECT_EQ(ok("button_create", {{"folder", " f "}, {"def", def}}),
            (Json{{"folder", "f"}, {"id", "backup-photos"}, {"ok", true}}));
  EXPECT_EQ(ok("button_create", {{"def", def}})["id"], "backup-photos-2");  // taken in another folder
  EXPECT_EQ(ok("button_create", {{"def", def}})["id"], "backup-photos-3");
  std::optional<store::LoadedButton> first = stored("backup-photos");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->folder, "f");
  EXPECT_EQ(first->def.title, "Backup Photos!");
  EXPECT_EQ(first->def.command, "echo {{x}}");
}

// A free id has to be free on disk, not just among the buttons that load. The unreadable report
// bundle and the empty report-2 folder are no loaded buttons, yet both names count as taken, which
// leaves report-3.
TEST_F(PhoneEditsTest, CreateNeverTakesOverABrokenBundleOrAFolder) {
  const std::string unreadable = "id: report\ntitle: [oops\n";
  std::filesystem::path broken = home_.write(library() / "report" / "button.yml", unreadable);
  std::filesystem::create_directories(home_.root() / library() / "report-2");  // a folder, no bundle
  Json reply = ok("button_create", {{"def", {{"title", "Report"}, {"command", "x"}}}});
  EXPECT_EQ(reply["id"], "report-3");
  std::ifstream in(broken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), unreadable);
}

TEST_F(PhoneEditsTest, CreateLogsTheNewButton) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(call("button_create", {{"folder", " f "}, {"def", {{"title", "A"}, {"command", "x"}}}}, "p").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[chan] rpc button_create dev=p folder=f id=a\n");
}

// The reply repeats the target with its slashes, as the phone sent it, while the button is stored
// in the folder without them.
TEST_F(PhoneEditsTest, MoveAnswersTheTargetAsSent) {
  button("b", "command: x\n", "from");
  EXPECT_EQ(ok("button_move", {{"id", "b"}, {"to", "/to/"}}), (Json{{"from", "from"}, {"ok", true}, {"to", "/to/"}}));
  EXPECT_EQ(stored("b")->folder, "to");
}

// button() returns the path of button.yml, so its parent is the bundle's own folder, which has to
// go together with the file.
TEST_F(PhoneEditsTest, DeleteRemovesTheBundle) {
  std::filesystem::path yml = button("b", "command: x\n", "f");
  EXPECT_EQ(ok("button_delete", {{"id", "b"}}), (Json{{"ok", true}}));
  EXPECT_FALSE(std::filesystem::exists(yml.parent_path()));
}

// The calls build on each other: create, rename, delete. Unlike button_create, folder_create does
// not trim, so the folder on disk has the spaces of " a " in its name and the rename is given the
// same text.
TEST_F(PhoneEditsTest, FolderOperationsPassTheirTextsAsReceived) {
  EXPECT_EQ(ok("folder_create", {{"path", " a "}}), (Json{{"folder", " a "}, {"ok", true}}));
  const std::filesystem::path dir = home_.root() / library();
  EXPECT_TRUE(std::filesystem::exists(dir / " a " / "folder.yml"));
  EXPECT_EQ(ok("folder_rename", {{"path", " a "}, {"name", "b"}}), (Json{{"ok", true}}));
  EXPECT_TRUE(std::filesystem::exists(dir / "b"));
  EXPECT_EQ(ok("folder_delete", {{"path", "b"}}), (Json{{"ok", true}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

}  // namespace
}  // namespace chan

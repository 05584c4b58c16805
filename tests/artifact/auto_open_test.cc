/*
 * Exercises the decision to open a finished run's output by calling maybe_auto_open and looking at
 * which paths reach a recording opener. The fixture starts each test with an empty record, a
 * stored shot.png and a button that asks for opening; tests then vary the button, the caller label
 * or the file. The opener is shared by the whole process, so the recorder has to be registered
 * before a test offers another one.
 */
#include "artifact/auto_open.h"

#include <functional>
#include <vector>

#include "artifact/collect.h"
#include "artifact/temp_home.h"

namespace artifact {
namespace {

using namespace artifact::testing;

// The opener cell is process-wide and written once: every test registers the same recording
// opener (later registrations are discarded) and clears what it recorded.
std::vector<fs::path>& opened() {
  static std::vector<fs::path> paths;
  return paths;
}

void register_recorder() {
  // The lambda captures nothing and writes to a function-local static, so it stays valid however
  // long the process keeps it.
  set_auto_opener([](const fs::path& path) {
    opened().push_back(path);
    return util::Status{};
  });
}

class MaybeAutoOpenTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    register_recorder();
    opened().clear();
    write_text(history_ / "shot.png", "png");
  }

  static model::ButtonDef opening_button() {
    model::ButtonDef button;
    button.id = "b1";
    // A real boolean, not the text true; the cases below depend on that difference.
    button.output_auto_open = yaml::Value(true);
    return button;
  }
  StagedArtifact staged(const std::string& name) const {
    // Just the name and the stored path vary. The file itself is not created here, so a name that
    // no test wrote stands for a missing file.
    return StagedArtifact{Artifact{"/x/" + name, name, 3, ""}, history_ / name};
  }
};

TEST_F(MaybeAutoOpenTest, OpensAShortDesktopRunsOpenableFile) {
  maybe_auto_open("desktop", opening_button(), staged("shot.png"));
  EXPECT_EQ(opened(), std::vector<fs::path>{history_ / "shot.png"});
}

TEST_F(MaybeAutoOpenTest, EveryConditionMustHold) {
  write_text(history_ / "run.sh", "echo");
  write_text(history_ / "notes.txt", "text");
  write_text(history_ / "README", "text");
  // A folder and a link with an allowed extension show that the kind of file is judged apart from
  // its name.
  fs::create_directories(history_ / "folder.png");
  fs::create_symlink(history_ / "shot.png", history_ / "via-link.png");

  struct Case {
    std::string label;
    std::function<void(model::ButtonDef&)> change;
    std::string invoked_by;
    std::string file;
    bool opens;
  };
  const auto same = [](model::ButtonDef&) {};
  // The first five rows open, and each later row breaks one condition of an otherwise opening
  // call. The label is judged by its first whole word, ignoring case and leading blanks: api
  // desktop fails on api, and desktop-app is a different word.
  const std::vector<Case> cases = {
      {"from the window", same, "desktop", "shot.png", true},
      {"first word, any case", same, "  DeskTop window run", "shot.png", true},
      {"text file", same, "desktop", "notes.txt", true},
      {"stored path is a link to a file", same, "desktop", "via-link.png", true},
      {"explicit short mode", [](model::ButtonDef& b) { b.run_mode_text = "short"; }, "desktop", "shot.png", true},
      {"scheduler", same, "scheduler", "shot.png", false},
      {"api", same, "api desktop", "shot.png", false},
      {"desktop-like word", same, "desktop-app", "shot.png", false},
      {"no label", same, "", "shot.png", false},
      {"string true", [](model::ButtonDef& b) { b.output_auto_open = yaml::Value("true"); }, "desktop", "shot.png",
       false},
      {"false", [](model::ButtonDef& b) { b.output_auto_open = yaml::Value(false); }, "desktop", "shot.png", false},
      {"absent", [](model::ButtonDef& b) { b.output_auto_open.reset(); }, "desktop", "shot.png", false},
      {"tagged true", [](model::ButtonDef& b) { b.output_auto_open = yaml::Value("!b", yaml::Value(true)); }, "desktop",
       "shot.png", false},
      {"long mode", [](model::ButtonDef& b) { b.run_mode_text = "long"; }, "desktop", "shot.png", false},
      {"notify on done means long", [](model::ButtonDef& b) { b.notify_on_done = true; }, "desktop", "shot.png", false},
      {"service", [](model::ButtonDef& b) { b.run_mode_text = "service"; }, "desktop", "shot.png", false},
      {"refused format", same, "desktop", "run.sh", false},
      {"no extension", same, "desktop", "README", false},
      {"missing file", same, "desktop", "gone.png", false},
      {"folder", same, "desktop", "folder.png", false},
  };
  for (const Case& c : cases) {
    // Cleared per row, so a count of 1 belongs to this case and not to an earlier one.
    opened().clear();
    model::ButtonDef button = opening_button();
    c.change(button);
    maybe_auto_open(c.invoked_by, button, staged(c.file));
    EXPECT_EQ(opened().size(), c.opens ? 1u : 0u) << c.label;
  }
}

// As written in button.yml: only the unquoted boolean asks for opening.
TEST_F(MaybeAutoOpenTest, ReadsTheFlagAsWrittenInButtonYml) {
  // In YAML 1.2 True is a boolean, while yes is a plain string and 1 an integer.
  for (const auto& [line, opens] : std::vector<std::pair<std::string, bool>>{{"output_auto_open: true", true},
                                                                             {"output_auto_open: True", true},
                                                                             {"output_auto_open: \"true\"", false},
                                                                             {"output_auto_open: yes", false},
                                                                             {"output_auto_open: 1", false}}) {
    opened().clear();
    auto button = model::ButtonDef::from_yaml("id: b1\ncommand: make-chart\n" + line + "\n");
    ASSERT_TRUE(button.ok()) << line << ": " << button.error();
    maybe_auto_open("desktop", *button, staged("shot.png"));
    EXPECT_EQ(opened().size(), opens ? 1u : 0u) << line;
  }
}

TEST_F(MaybeAutoOpenTest, TheFirstRegisteredOpenerStays) {
  bool second_called = false;
  // SetUp has already registered the recorder, even when this test runs alone, so this lambda is
  // discarded. It refers to a local variable and would dangle if it were kept for later tests.
  set_auto_opener([&](const fs::path&) {
    second_called = true;
    return util::Status{};
  });
  maybe_auto_open("desktop", opening_button(), staged("shot.png"));
  EXPECT_FALSE(second_called);
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(MaybeAutoOpenTest, OpensWhatCollectionStored) {
  write_text(home_ / "out" / "chart.png", "png");
  model::ButtonDef button = opening_button();
  button.output_path = yaml::Value("~/out/chart.png");
  auto collected = collect_artifact(bundle_, button, {}, "r-1", home_);
  ASSERT_TRUE(collected.ok()) << collected.error();
  ASSERT_TRUE(collected->has_value());
  maybe_auto_open("desktop", button, **collected);
  // The opener must get the stored path in history, since collecting moved the file away from
  // ~/out.
  EXPECT_EQ(opened(), std::vector<fs::path>{(*collected)->path});
}

}  // namespace
}  // namespace artifact

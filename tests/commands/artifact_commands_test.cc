// Opening and revealing artifacts: every check in its order, links out of the history folder,
// bundle and library, and the opener's part.
#include "commands/artifact_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_call.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Gives each test the bundle tools/report with files of accepted, refused and absent extensions in
// its history folder, plus a file outside the library. The files are really there, so a refusal by
// type cannot be a missing file in disguise.
class ArtifactCommandsTest : public WindowCommandsTest {
 protected:
  ArtifactCommandsTest() {
    bundle_ = bundle("tools", "report", "command: 'true'\n");
    for (const char* name :
         {"report.pdf", "REPORT.PDF", "notes", "page.html", "pic.svg", "letter.docx", "run.sh", "name.", "data.YML"})
      home_.write(".knobulate/buttons/tools/report/history/" + std::string(name), "content");
    home_.write("outside/secret.txt", "secret");
  }

  // Both helpers return the rejection text, or "" when the call was accepted, so one comparison
  // covers success and failure.
  std::string open(const std::string& file, const std::string& folder = "tools", const std::string& id = "report") {
    return rejection_of("open_artifact", {{"folder", folder}, {"id", id}, {"file", file}});
  }
  std::string reveal(const std::string& file, const std::string& folder = "tools", const std::string& id = "report") {
    return rejection_of("reveal_artifact", {{"folder", folder}, {"id", id}, {"file", file}});
  }
  fs::path history() const { return bundle_ / "history"; }
  // The opener receives resolved paths, so expectations must be resolved too, or a link somewhere
  // above the home folder would make equal files look different. fs::canonical throws when the
  // file does not exist.
  fs::path real(const fs::path& path) const { return fs::canonical(path); }

  fs::path bundle_;
};

TEST_F(ArtifactCommandsTest, OpensAndRevealsAStoredFile) {
  EXPECT_EQ(open("report.pdf"), "");
  EXPECT_EQ(reveal("report.pdf"), "");
  EXPECT_EQ(open("REPORT.PDF"), "");
  EXPECT_EQ(open("data.YML"), "");
  // Extensions are matched without regard to case, while the path keeps the spelling on disk:
  // data.YML opens as application/x-yaml. Revealing passes no type along.
  EXPECT_THAT(opener_->calls, ElementsAre("open " + real(history() / "report.pdf").string() + " as application/pdf",
                                          "reveal " + real(history() / "report.pdf").string(),
                                          "open " + real(history() / "REPORT.PDF").string() + " as application/pdf",
                                          "open " + real(history() / "data.YML").string() + " as application/x-yaml"));
}

TEST_F(ArtifactCommandsTest, ChecksRunInOrderAndTheFirstFailureIsTold) {
  struct Case {
    std::string file;
    std::string folder, id;
    std::string opening, revealing;  // the rejections; "" when it passes
  };
  const std::string name = "invalid artifact name", type = "this file type cannot be opened", button = "unknown button",
                    missing = "artifact not found";
  // Several rows break two rules at once to pin the order. "a/b.png" in nowhere/none has a bad
  // name and no bundle, and the name is told; "letter.docx" there has a refused type and no
  // bundle, and the type is told.
  const std::vector<Case> cases = {
      // Names come first, whatever the bundle.
      {"../x.png", "tools", "report", name, name},
      {"a/b.png", "nowhere", "none", name, name},
      {"a\\b.png", "tools", "report", name, name},
      {"..", "tools", "report", name, name},
      {".", "tools", "report", name, name},
      {"x..png", "tools", "report", name, name},
      {"", "tools", "report", name, name},
      {"2026-01.jsonl", "tools", "report", name, name},
      {"2026-01.JSONL", "nowhere", "none", name, name},
      // Then the type: opening wants an accepted extension, revealing refuses only other ones.
      {"notes", "tools", "report", type, ""},
      {"page.html", "tools", "report", type, type},
      {"pic.svg", "tools", "report", type, type},
      {"run.sh", "tools", "report", type, type},
      {"letter.docx", "nowhere", "none", type, type},
      {"name.", "tools", "report", type, type},
      // Then the bundle.
      {"report.pdf", "nowhere", "report", button, button},
      {"report.pdf", "", "report", button, button},
      {"report.pdf", "tools", "", button, button},
      {"report.pdf", "../../outside", "x", button, button},
      {"report.pdf", "tools/report", "history", button, button},
      // Then the file.
      {"other.pdf", "tools", "report", missing, missing},
      {"nothing", "tools", "report", type, missing},
  };
  for (const Case& c : cases) {
    // Both commands run on each row because they differ on names without an extension: "notes"
    // cannot be opened but can be revealed, and "nothing" fails on its type when opened but as a
    // missing file when revealed.
    EXPECT_EQ(open(c.file, c.folder, c.id), c.opening) << "open " << c.folder << "/" << c.id << "/" << c.file;
    EXPECT_EQ(reveal(c.file, c.folder, c.id), c.revealing) << "reveal " << c.folder << "/" << c.id << "/" << c.file;
  }
  EXPECT_EQ(opener_->calls.size(), 1u);  // only the reveal of "notes" got through
}

TEST_F(ArtifactCommandsTest, LinksNeverLeadOutOfTheHistoryFolder) {
  fs::create_symlink(home_.root() / "outside/secret.txt", history() / "secret.txt");
  // This target lies in the same bundle and has an accepted extension, so being outside the
  // history folder is the only ground for refusal.
  fs::create_symlink(bundle_ / "button.yml", history() / "def.yml");
  fs::create_symlink(history() / "nowhere.txt", history() / "dangling.txt");
  fs::create_symlink(history() / "report.pdf", history() / "alias.pdf");
  // A folder with an accepted extension passes the name and type checks and must still be refused,
  // because only regular files count as artifacts.
  fs::create_directory(history() / "folder.txt");
  for (const char* file : {"secret.txt", "def.yml", "dangling.txt", "folder.txt"}) {
    EXPECT_EQ(open(file), "artifact not found") << file;
    EXPECT_EQ(reveal(file), "artifact not found") << file;
  }
  // A link to a file of the same history folder is that file.
  EXPECT_EQ(open("alias.pdf"), "");
  // The opener gets the resolved report.pdf, not alias.pdf: the path that was checked is the path
  // handed over.
  EXPECT_THAT(opener_->calls, ElementsAre("open " + real(history() / "report.pdf").string() + " as application/pdf"));
}

// Here the history folder itself is the link. The requested file can be reached in all three
// bundles, so a check that only compares the file with the resolved history folder would let them
// pass.
TEST_F(ArtifactCommandsTest, AHistoryFolderLinkedElsewhereIsNotTheBundles) {
  fs::path other = bundle("tools", "other", "command: 'true'\n");
  home_.write(".knobulate/buttons/tools/other/history/report.pdf", "theirs");
  home_.write("outside/history/report.pdf", "elsewhere");
  fs::path linked = bundle("", "linked", "command: 'true'\n");
  fs::create_symlink(home_.root() / "outside/history", linked / "history");
  fs::path borrowing = bundle("", "borrowing", "command: 'true'\n");
  fs::create_symlink(other / "history", borrowing / "history");
  fs::path itself = bundle("", "itself", "command: 'true'\n");
  // A relative link target counts from the folder holding the link, so history resolves to the
  // bundle itself and history/button.yml is the bundle's own definition.
  fs::create_symlink(".", itself / "history");

  EXPECT_EQ(open("report.pdf", "", "linked"), "artifact not found");
  EXPECT_EQ(open("report.pdf", "", "borrowing"), "artifact not found");
  EXPECT_EQ(open("button.yml", "", "itself"), "artifact not found");
  EXPECT_TRUE(opener_->calls.empty());
}

TEST_F(ArtifactCommandsTest, ABundleLinkedFromOutsideTheLibraryIsUnknown) {
  home_.write("outside/stray/button.yml", "id: stray\n");
  home_.write("outside/stray/history/report.pdf", "stray");
  // The linked bundle has a definition and a stored report, yet the answer is "unknown button":
  // the refusal comes at the bundle check, before the file is looked for.
  fs::create_symlink(home_.root() / "outside/stray", home_.root() / ".knobulate/buttons/stray");
  EXPECT_EQ(open("report.pdf", "", "stray"), "unknown button");
  EXPECT_EQ(reveal("report.pdf", "", "stray"), "unknown button");
  EXPECT_TRUE(opener_->calls.empty());
}

TEST_F(ArtifactCommandsTest, TheOpenersFailureIsTheCallsRejection) {
  // The command passes the opener's text on unchanged, for opening and revealing alike. Both files
  // have to pass every earlier check, or another text would come back.
  opener_->error = "no application opens it";
  EXPECT_EQ(open("report.pdf"), "no application opens it");
  EXPECT_EQ(reveal("notes"), "no application opens it");
}

}  // namespace
}  // namespace commands_test

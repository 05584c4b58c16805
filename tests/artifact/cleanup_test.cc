/*
 * Checks that history lines lead to the deletion of the files they name and of nothing else. Each
 * test builds lines with record_naming, passes them with a folder to delete_referenced_artifacts,
 * then compares the returned count or what is left on disk.
 */
#include "artifact/cleanup.h"

#include "artifact/temp_home.h"

namespace artifact {
namespace {

using namespace artifact::testing;

// The name is spliced in without escaping, so it must not hold quotes or backslashes.
std::string record_naming(const std::string& file) {
  return R"({"artifact":{"file":")" + file + R"(","mtime":"","orig":"/x","size":1},"run_id":"r"})";
}

class DeleteReferencedArtifactsTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    fs::create_directories(history_);
  }
};

TEST_F(DeleteReferencedArtifactsTest, RemovesOnlyRegularFilesNamedSafelyInsideTheFolder) {
  for (const char* name : {"a.png", "b.txt", "kept.png", "2026-03.jsonl"}) write_text(history_ / name, name);
  write_text(history_ / "sub" / "x.png", "nested");
  write_text(bundle_ / "outside.png", "bundle file");
  fs::create_directories(history_ / "folder.png");
  // One link points inside the folder and one outside, so both the links and their targets can be
  // checked.
  fs::create_symlink(history_ / "kept.png", history_ / "link.png");
  fs::create_symlink(bundle_ / "outside.png", history_ / "out-link.png");

  const std::vector<std::string> lines = {
      record_naming("a.png"),
      record_naming("b.txt"),
      record_naming("a.png"),  // already gone: not counted twice
      record_naming("missing.png"),
      record_naming("../outside.png"),  // unsafe names are refused before any path is built
      record_naming("sub/x.png"),
      record_naming("2026-03.jsonl"),
      record_naming("folder.png"),
      record_naming("link.png"),  // links are never removed (nor their targets)
      record_naming("out-link.png"),
      record_naming(""),
      R"({"artifact":{"file":5},"run_id":"r"})",
      R"({"artifact":"kept.png"})",
      R"({"run_id":"r"})",
      "not json",
      "",
  };
  // Two removals count: a.png and b.txt. kept.png survives because the one line that names it
  // directly has a string as its artifact, not an object.
  EXPECT_EQ(delete_referenced_artifacts(history_, lines), 2u);
  EXPECT_EQ(names_in(history_),
            (std::set<std::string>{"2026-03.jsonl", "folder.png", "kept.png", "link.png", "out-link.png", "sub"}));
  EXPECT_TRUE(fs::exists(history_ / "sub" / "x.png"));
  EXPECT_TRUE(fs::exists(bundle_ / "outside.png"));
}

TEST_F(DeleteReferencedArtifactsTest, HistoryFolderReachedThroughALink) {
  write_text(history_ / "a.png", "a");
  const fs::path alias = home_ / "history-alias";
  fs::create_directory_symlink(history_, alias);
  // The folder itself may be a link; the rule against links applies to the named file.
  EXPECT_EQ(delete_referenced_artifacts(alias, {record_naming("a.png")}), 1u);
  EXPECT_FALSE(fs::exists(history_ / "a.png"));
}

TEST_F(DeleteReferencedArtifactsTest, MissingFolderRemovesNothing) {
  EXPECT_EQ(delete_referenced_artifacts(home_ / "nowhere", {record_naming("a.png")}), 0u);
}

}  // namespace
}  // namespace artifact

/*
 * Table-driven checks of the helpers that judge a file by its name: the extension is cut out,
 * looked up in an accepted and a refused list, and turned into a media type. The list tests pass
 * bare extensions, while the openable and history checks pass whole names. The accepted list
 * drives both the list test and the media type test, so an extension added there needs a media
 * type as well. No file is touched; these are checks on strings.
 */
#include "artifact/formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace artifact {
namespace {

// A missing extension and an empty one are different answers: "name." gives "" while "README"
// gives no value, and comparing optionals keeps the two apart.
TEST(ExtensionOfTest, TakesTheTextAfterTheLastDotOfTheFileName) {
  struct Case {
    std::string path;
    std::optional<std::string> extension;
  };
  const std::vector<Case> cases = {
      {"report.PDF", "pdf"},
      {"/home/u/out/archive.Tar.GZ", "gz"},
      {"~/out/x.ÄB", "Äb"},  // only ASCII letters are lowered
      {"name.", ""},         // a final dot gives the empty extension
      {"..x", "x"},
      {"folder/b.png/", "png"},  // trailing separators name the same file
      {"\xff\xfe.png", "png"},   // only the extension has to be UTF-8
      {"README", std::nullopt},
      {".profile", std::nullopt},    // a leading dot alone is not an extension
      {"dir.d/file", std::nullopt},  // dots of folders do not count
      {"a/.hidden", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"x.\xff", std::nullopt},  // an extension that is not UTF-8 is none
  };
  for (const Case& c : cases) EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
}

const std::vector<std::string> kAccepted = {"png", "jpg",  "jpeg", "gif", "webp", "heic", "pdf", "txt", "md", "log",
                                            "csv", "json", "yaml", "yml", "xml",  "mp4",  "mov", "mp3", "m4a"};
const std::vector<std::string> kRefused = {"sh",  "py",  "zsh", "bash", "app", "dmg",  "pkg",  "jar",     "exe",
                                           "bat", "ps1", "lnk", "zip",  "svg", "scpt", "html", "command", "workflow"};

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the detour through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(ExtensionListsTest, AcceptedAndRefusedListsAreExactAndDisjoint) {
  for (const std::string& ext : kAccepted) {
    EXPECT_TRUE(is_allowed_extension(ext)) << ext;
    EXPECT_TRUE(is_allowed_extension(upper(ext))) << ext;
    EXPECT_FALSE(is_denied_extension(ext)) << ext;
  }
  for (const std::string& ext : kRefused) {
    EXPECT_TRUE(is_denied_extension(ext)) << ext;
    EXPECT_TRUE(is_denied_extension(upper(ext))) << ext;
    EXPECT_FALSE(is_allowed_extension(ext)) << ext;
  }
  // The lists do not cover everything between them: these are in neither. ".png" and "png " show
  // that a lookup strips no dot and no space.
  for (const std::string ext : {"", "jsonl", "docx", "htm", "tar", ".png", "png "}) {
    EXPECT_FALSE(is_allowed_extension(ext)) << ext;
    EXPECT_FALSE(is_denied_extension(ext)) << ext;
  }
}

TEST(MediaTypeTest, EveryAcceptedExtensionHasOneAndNothingElseDoes) {
  for (const std::string& ext : kAccepted) {
    std::optional<std::string_view> type = media_type_of(ext);
    ASSERT_TRUE(type.has_value()) << ext;
    EXPECT_EQ(media_type_of(upper(ext)), type) << ext;
  }
  EXPECT_EQ(media_type_of("pdf"), "application/pdf");
  EXPECT_EQ(media_type_of("JPG"), "image/jpeg");
  EXPECT_EQ(media_type_of("log"), "text/plain");
  for (const std::string ext : {"", "svg", "html", "sh", "jsonl", "docx"}) EXPECT_FALSE(media_type_of(ext)) << ext;
}

TEST(IsOpenableTest, NeedsAnAcceptedExtension) {
  EXPECT_TRUE(is_openable("20261214T185247Z-r-1-report.PDF"));
  EXPECT_TRUE(is_openable("notes.md"));
  EXPECT_FALSE(is_openable("run.sh"));
  EXPECT_FALSE(is_openable("page.html"));
  EXPECT_FALSE(is_openable("README"));
  // The extension here is present but empty, and the empty string is not on the accepted list.
  EXPECT_FALSE(is_openable("name."));
  EXPECT_FALSE(is_openable("letter.docx"));
}

TEST(SafeHistoryBasenameTest, RefusesSeparatorsParentStepsAndRecordFiles) {
  // Two dots are refused even inside a name, as in "a..b.png", and the jsonl ending in either
  // case. A name needs no extension to pass, and "2026-12.json" differs from a refused one by a
  // single letter.
  for (const std::string name :
       {"", ".", "..", "../x.png", "a..b.png", "sub/x.png", "sub\\x.png", "/x.png", "2026-12.jsonl", "old.JSONL"}) {
    EXPECT_FALSE(is_safe_history_basename(name)) << name;
  }
  for (const std::string name : {"x.png", "20261214T185247Z-r-1-report.PDF", "README", "a.b.c.txt", "2026-12.json"}) {
    EXPECT_TRUE(is_safe_history_basename(name)) << name;
  }
}

}  // namespace
}  // namespace artifact

/*
 * Builds small button libraries on disk in a temporary home and checks what the store reads back
 * from them. Fixture helpers write bundles, folder records and order files; a test then takes a
 * listing and compares its buttons, folders and problems. Single lookups, plain loads and the
 * directory list are held to the same walk, so its rules on links, depth and duplicates show up in
 * several tests. A listing is a snapshot, so files have to be written before the call that should
 * see them.
 */
#include "store/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/paths.h"
#include "support/temp_home.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The helpers write below .knobulate in the temporary home, the same tree that buttons_dir() and
// order_dir() lead to. A test member is built anew for each test, so no library carries over to
// the next.
class LibraryTest : public ::testing::Test {
 protected:
  // A bundle with a minimal button.yml (the id inside is ignored by the library).
  fs::path bundle(const std::string& folder, const std::string& id, const std::string& title = "") {
    // Without a title the id is used, so buttons written that way sort by title just as they sort
    // by id.
    return raw_bundle(folder, id, "id: whatever\ntitle: " + (title.empty() ? id : title) + "\n");
  }
  fs::path raw_bundle(const std::string& folder, const std::string& id, const std::string& yml) {
    // A root bundle must not gain an extra slash: folder "" and id "x" give "buttons/x", folder
    // "a" gives "buttons/a/x". The returned path is the bundle's directory, since parent_path
    // drops button.yml.
    std::string dir = "buttons/" + (folder.empty() ? "" : folder + "/") + id;
    return home.write(".knobulate/" + dir + "/button.yml", yml).parent_path();
  }
  void file(const std::string& relative, const std::string& content) { home.write(".knobulate/" + relative, content); }
  void order(const std::string& name, const std::string& content) { file("order/" + name, content); }

  // Joins folder and id with a colon, so one text checks both; a root button has an empty folder
  // and reads ":root-btn".
  static std::vector<std::string> ids(const std::vector<LoadedButton>& buttons) {
    std::vector<std::string> out;
    for (const LoadedButton& button : buttons) out.push_back(button.folder + ":" + button.def.id);
    return out;
  }
  static std::vector<std::string> paths(const std::vector<FolderInfo>& folders) {
    std::vector<std::string> out;
    for (const FolderInfo& folder : folders) out.push_back(folder.path);
    return out;
  }

  test_support::TempHome home;
};

TEST_F(LibraryTest, MissingOrEmptyRootGivesEmptyLists) {
  // Here the buttons directory does not exist yet; the second listing finds it present but empty.
  // Neither is a problem to report.
  Listing missing = load_all_with_problems();
  EXPECT_TRUE(missing.buttons.empty() && missing.folders.empty() && missing.broken.empty());
  fs::create_directories(buttons_dir());
  Listing empty = load_all_with_problems();
  EXPECT_TRUE(empty.buttons.empty() && empty.folders.empty() && empty.broken.empty());
}

TEST_F(LibraryTest, WalkRecognisesBundlesFoldersAndHiddenEntries) {
  bundle("", "root-btn");
  fs::path inside = bundle("tools", "ping");
  home.write(".knobulate/buttons/tools/ping/history/old/button.yml", "id: x\n");  // a bundle is never entered
  raw_bundle("tools/ping", "nested", "id: x\n");
  bundle("tools/.hidden", "secret");
  bundle("", ".dotted");
  bundle("plain", "inner");                    // folder without folder.yml
  file("buttons/folder.yml", "icon: root\n");  // the root never has a folder record
  file("buttons/tools/folder.yml", "icon: wrench\norder: 2\n");
  file("buttons/stray.txt", "not a folder");
  fs::create_directories(buttons_dir() / "tools" / "empty");

  Listing listing = load_all_with_problems();
  EXPECT_THAT(ids(listing.buttons), ElementsAre(":root-btn", "plain:inner", "tools:ping"));
  // A folder is recorded for its folder.yml, not for its contents: "plain" holds a button and
  // "empty" holds nothing, and neither gets a record.
  ASSERT_EQ(listing.folders.size(), 1u);
  EXPECT_EQ(listing.folders[0], (FolderInfo{"tools", "tools", "wrench", 2}));
  EXPECT_TRUE(listing.broken.empty());
  EXPECT_EQ(inside, bundle_dir("tools", "ping"));
}

TEST_F(LibraryTest, SymbolicLinksToFoldersAndBundlesAreFollowed) {
  home.write("elsewhere/shared/button.yml", "id: x\ntitle: Shared\n");
  home.write("elsewhere/folder.yml", "icon: link\n");
  fs::create_directories(buttons_dir());
  // The library sees the link's own name, so the folder is "linked" and not "elsewhere". The
  // bundle and folder.yml behind it are read as if they stood there.
  fs::create_directory_symlink(home.root() / "elsewhere", buttons_dir() / "linked");
  Listing listing = load_all_with_problems();
  EXPECT_THAT(ids(listing.buttons), ElementsAre("linked:shared"));
  EXPECT_THAT(paths(listing.folders), ElementsAre("linked"));
}

// Links that lead back up the tree had the walk read the same folders again at every level (two
// such links in the root made 510 false duplicates, three exhausted the memory). Each is listed
// once as a problem, in walk order, and every other listing sees the same.
TEST_F(LibraryTest, LinksLeadingBackUpAreReportedOnceAndNotEntered) {
  bundle("", "top");
  bundle("sub", "inner");
  bundle("sub/deeper", "deepest");
  file("buttons/sub/folder.yml", "icon: sub\n");
  // A relative target is resolved from the directory that holds the link. So "." here, ".." in sub
  // and "../.." in sub/deeper all lead to the buttons directory, which is why the four problems
  // below name the same root.
  for (const char* name : {"loop1", "loop2"}) fs::create_directory_symlink(".", buttons_dir() / name);
  fs::create_directory_symlink("..", buttons_dir() / "sub" / "up");
  fs::create_directory_symlink("../..", buttons_dir() / "sub" / "deeper" / "root");
  home.write("elsewhere/shared/button.yml", "id: x\n");  // a link elsewhere is still followed
  fs::create_directory_symlink(home.root() / "elsewhere", buttons_dir() / "sub" / "linked");

  Listing listing = load_all_with_problems();
  EXPECT_THAT(ids(listing.buttons), ElementsAre(":top", "sub:inner", "sub/deeper:deepest", "sub/linked:shared"));
  EXPECT_THAT(paths(listing.folders), ElementsAre("sub"));
  const std::string root = buttons_dir().string();
  // The record describes the link and not its target: its path, the folder it stands in and its
  // file name.
  auto loop = [](const fs::path& link, const std::string& folder, const std::string& back_to) {
    return BrokenBundle{link.string(), folder, link.filename().string(),
                        "symbolic link loop: leads back to " + back_to + ", a folder that holds it", "unreadable"};
  };
  // Problems come in walk order: the root's links first, then those in sub/deeper before "up",
  // because "deeper" sorts before "up".
  EXPECT_THAT(listing.broken, ElementsAre(loop(buttons_dir() / "loop1", "", root),  //
                                          loop(buttons_dir() / "loop2", "", root),
                                          loop(buttons_dir() / "sub" / "deeper" / "root", "sub/deeper", root),
                                          loop(buttons_dir() / "sub" / "up", "sub", root)));

  EXPECT_EQ(find_button("deepest")->folder, "sub/deeper");
  EXPECT_FALSE(find_button("loop1"));
  EXPECT_EQ(load_buttons_from(buttons_dir()).size(), 4u);
  // The list holds bundles as well as folders, starting with the root. In each directory the
  // bundles come before the subfolders: "top" precedes "sub" and "sub/inner" precedes
  // "sub/deeper", although plain name order would reverse both. The looping links are absent.
  EXPECT_EQ(
      library_dirs(buttons_dir()),
      (std::vector<fs::path>{buttons_dir(), buttons_dir() / "top", buttons_dir() / "sub", buttons_dir() / "sub/inner",
                             buttons_dir() / "sub/deeper", buttons_dir() / "sub/deeper/deepest",
                             buttons_dir() / "sub/linked", buttons_dir() / "sub/linked/shared"}));
}

// A huge button.yml (3 GB, sparse) stalled every listing while it was read whole. Definitions,
// folder.yml and order files are read up to 1 MiB; a larger button.yml is an unreadable bundle.
TEST_F(LibraryTest, OversizedLibraryFilesAreNotRead) {
  const std::string padding(kMaxDefinitionBytes, '#');
  // The padding is one long YAML comment, cut so that the file has exactly 1048576 bytes and still
  // parses. One more newline makes 1048577, so the two bundles differ only in being at the limit
  // or one byte over it.
  std::string at_limit = "id: x\ntitle: At limit\n#" + padding;
  at_limit.resize(kMaxDefinitionBytes);
  raw_bundle("", "at-limit", at_limit);
  raw_bundle("", "one-over", at_limit + "\n");
  fs::path sparse = raw_bundle("", "sparse", "id: x\n");
  // Growing the file this way writes no data, yet its reported size becomes 3 * 2^30 = 3221225472
  // bytes, the number in the message below.
  fs::resize_file(sparse / "button.yml", 3ull << 30);
  file("buttons/big/folder.yml", "icon: big\n");
  fs::resize_file(buttons_dir() / "big" / "folder.yml", 3ull << 30);
  bundle("big", "b");
  bundle("", "a-first", "A");
  std::string order_text = R"(["at-limit"])";
  // Spaces after the array leave the JSON valid, so size alone keeps it from being used. Were it
  // read, "at-limit" would come before "a-first".
  order_text.resize(kMaxDefinitionBytes + 1, ' ');
  order("_root.json", order_text);  // unread: the root's buttons go by title

  Listing listing = load_all_with_problems();
  EXPECT_THAT(ids(listing.buttons), ElementsAre(":a-first", ":at-limit", "big:b"));
  EXPECT_TRUE(listing.folders.empty()) << "an oversized folder.yml is unreadable: no folder record";
  // Only the two button.yml files count as problems; the oversized folder.yml and order file are
  // passed over without an entry.
  ASSERT_EQ(listing.broken.size(), 2u);
  EXPECT_EQ(listing.broken[0].name, "one-over");
  EXPECT_EQ(listing.broken[0].kind, "unreadable");
  EXPECT_EQ(listing.broken[0].error, "unreadable button.yml: file too large (1048577 bytes; the limit is 1048576)");
  EXPECT_EQ(listing.broken[1].name, "sparse");
  EXPECT_EQ(listing.broken[1].error, "unreadable button.yml: file too large (3221225472 bytes; the limit is 1048576)");
  EXPECT_FALSE(find_button("sparse"));
}

TEST_F(LibraryTest, DepthEightIsReadAndNineIsNot) {
  const std::string eight = "a/b/c/d/e/f/g/h";
  bundle(eight, "deep");
  bundle(eight + "/i", "too-deep");
  // A broken bundle at level nine would appear among the problems if the walk got there, so its
  // absence shows that the level is not visited, rather than filtered out of the buttons
  // afterwards.
  raw_bundle(eight + "/i", "broken-too-deep", "{{{");
  file("buttons/" + eight + "/folder.yml", "icon: eight\n");
  file("buttons/" + eight + "/i/folder.yml", "icon: nine\n");

  Listing listing = load_all_with_problems();
  EXPECT_THAT(ids(listing.buttons), ElementsAre(eight + ":deep"));
  EXPECT_THAT(paths(listing.folders), ElementsAre(eight));
  EXPECT_TRUE(listing.broken.empty());
}

TEST_F(LibraryTest, FolderYmlIconAndOrderKinds) {
  struct Case {
    std::string yml;
    std::optional<std::string> icon;
    std::optional<int64_t> order;
  };
  // Types are strict: an icon must be text, so 42 gives none while the quoted 'true' is kept, and
  // an order must be an integer, so neither 3.0 nor the quoted '3' counts. One unfit field does
  // not spoil the other: "icon: star" survives beside "order: 3.0".
  const std::vector<Case> cases = {
      {"icon: 42\norder: -2\n", std::nullopt, -2},
      {"icon: star\norder: 3.0\n", "star", std::nullopt},
      {"order: '3'\n", std::nullopt, std::nullopt},
      {"order: 9223372036854775808\n", std::nullopt, std::nullopt},  // beyond 64 signed bits
      {"icon: !fancy star\norder: !!int 7\n", "star", 7},            // tags are looked through
      {"icon: 'true'\nother: [1, 2]\n", "true", std::nullopt},
      {"- icon\n- order\n", std::nullopt, std::nullopt},  // not a mapping
      {"icon: [unclosed\n", std::nullopt, std::nullopt},  // not YAML: an empty document
      {"", std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The folders are f0 to f8, so name order equals case order and the index can be used on the
    // listing. With more than ten cases, f10 would sort before f2 and the pairs would no longer
    // match.
    file("buttons/f" + std::to_string(i) + "/folder.yml", cases[i].yml);
  }
  Listing listing = load_all_with_problems();
  // Even malformed or empty YAML gives a record, with both fields unset; having a readable
  // folder.yml is enough.
  ASSERT_EQ(listing.folders.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].yml);
    EXPECT_EQ(listing.folders[i].path, "f" + std::to_string(i));
    EXPECT_EQ(listing.folders[i].icon, cases[i].icon);
    EXPECT_EQ(listing.folders[i].order, cases[i].order);
  }
}

TEST_F(LibraryTest, UnreadableFolderYmlGivesNoRecordButTheButtonsLoad) {
  file("buttons/bad/folder.yml", "icon: caf\xE9\n");                 // not UTF-8: cannot be read as text
  fs::create_directories(buttons_dir() / "dir-yml" / "folder.yml");  // not a regular file
  bundle("bad", "still-here");
  Listing listing = load_all_with_problems();
  // This differs from malformed YAML, which still gives a record: here no text could be obtained
  // at all.
  EXPECT_TRUE(listing.folders.empty());
  EXPECT_THAT(ids(listing.buttons), ElementsAre("bad:still-here"));
}

TEST_F(LibraryTest, FoldersComeBeforeTheirSubfoldersInWalkOrderAndSortedByPath) {
  // Written out of order on purpose. Names compare byte by byte, so "A" comes before "a", and the
  // subfolders of "a" come before "b".
  for (const char* folder : {"b", "a", "a/z", "a/m", "A"}) file(std::string("buttons/") + folder + "/folder.yml", "");
  std::vector<BundleRef> bundles;
  std::vector<FolderInfo> folders;
  // Calling the walk directly shows its own order, before a listing can sort anything. It starts
  // at the root with depth 0 and appends to both vectors.
  walk(buttons_dir(), buttons_dir(), 0, bundles, folders);
  EXPECT_THAT(paths(folders), ElementsAre("A", "a", "a/m", "a/z", "b"));
  EXPECT_EQ(folders[2].name, "m");
}

TEST_F(LibraryTest, DuplicateIdsKeepTheFirstInWalkOrder) {
  fs::path in_root = bundle("", "x", "Root X");
  fs::path in_a = bundle("a", "x", "A X");
  fs::path in_b = bundle("b", "x", "B X");
  Listing listing = load_all_with_problems();
  ASSERT_THAT(ids(listing.buttons), ElementsAre(":x"));
  EXPECT_EQ(listing.buttons[0].def.title, "Root X");
  // Both losing bundles carry the same text, which names all three paths in walk order. The winner
  // is named there too but gets no problem entry of its own.
  const std::string message = "duplicate id \"x\": 3 bundles share this directory name: " + in_root.string() + ", " +
                              in_a.string() + ", " + in_b.string();
  EXPECT_THAT(listing.broken, ElementsAre(BrokenBundle{in_a.string(), "a", "x", message, "duplicate_id"},
                                          BrokenBundle{in_b.string(), "b", "x", message, "duplicate_id"}));
}

TEST_F(LibraryTest, DuplicateInEarlierFolderWinsEvenWhenItIsBroken) {
  bundle("b", "x", "B X");
  // The unclosed quote makes this file fail to parse. The id is claimed by position in the walk
  // before the contents matter, so the sound bundle in "b" is still the duplicate and no button
  // "x" is loaded.
  fs::path first = raw_bundle("a", "x", "title: 'never closed\n");
  Listing listing = load_all_with_problems();
  EXPECT_TRUE(listing.buttons.empty());
  ASSERT_EQ(listing.broken.size(), 2u);
  EXPECT_EQ(listing.broken[0].path, first.string());
  EXPECT_EQ(listing.broken[0].kind, "yaml_parse");
  EXPECT_EQ(listing.broken[1].folder, "b");
  EXPECT_EQ(listing.broken[1].kind, "duplicate_id");
  EXPECT_THAT(listing.broken[1].error,
              StartsWith("duplicate id \"x\": 2 bundles share this directory name: " + first.string() + ", "));
}

// find_button must name the same button as a listing would, reading only what it needs: the
// lookup is checked against load_all for every id of a library with the walk's tricky corners.
TEST_F(LibraryTest, FindButtonAgreesWithTheListing) {
  bundle("", "root-btn");
  bundle("b", "x", "B X");
  raw_bundle("a", "x", "title: 'never closed\n");  // the first x in walk order is broken
  bundle("", "twin", "Root twin");
  bundle("a", "twin", "Nested twin");  // the root's own bundles come before any folder's
  bundle("a/z", "deep-first", "Z");
  bundle("b", "deep-first", "B");                   // "a/z" is walked before "b"
  bundle("tools/ping/history", "inside-a-bundle");  // never read: a bundle is not entered
  bundle("tools", "ping");
  bundle("tools/.hidden", "secret");
  bundle("", ".dotted");
  bundle("a/b/c/d/e/f/g/h", "eight");
  bundle("a/b/c/d/e/f/g/h/i", "nine");
  home.write("elsewhere/shared/button.yml", "id: x\ntitle: Shared\n");
  fs::create_directory_symlink(home.root() / "elsewhere", buttons_dir() / "linked");
  fs::create_directories(buttons_dir() / "empty-folder");
  // Root entries named like a bundle that are not one: the walk goes on into them.
  bundle("same", "same", "In a folder of its name");
  fs::create_directories(buttons_dir() / "yml-dir" / "button.yml");
  bundle("yml-dir/deeper", "yml-dir", "Below a folder whose button.yml is a folder");
  // A root bundle reached through a link, and two names that read alike once ill-formed bytes
  // are marked: the walk takes whichever of them it lists first.
  fs::create_directory_symlink(buttons_dir() / "b" / "x", buttons_dir() / "alias");
  bundle("", "odd\xEF\xBF\xBD", "Well-formed");
  bundle("", "odd\xFF", "Ill-formed");

  // Nothing on disk changes after this, so each lookup below can be compared with this one
  // listing.
  const Library library = load_all();
  // Besides hidden, too deep and missing ids, this asks for texts that are no plain directory
  // name: empty, ".", ".." and paths with a slash. The last one is given its length so that the
  // zero byte and the "y" after it stay part of the id.
  std::vector<std::string> asked = {"x",
                                    "nine",
                                    "secret",
                                    ".dotted",
                                    "inside-a-bundle",
                                    "missing",
                                    "",
                                    ".",
                                    "..",
                                    "a/z",
                                    "linked",
                                    "empty-folder",
                                    "same",
                                    "yml-dir",
                                    "alias",
                                    "b/x",
                                    "odd\xEF\xBF\xBD",
                                    "odd\xFF",
                                    std::string("x\0y", 3)};
  // Adding every listed id checks the other direction too: what the listing shows must be found,
  // not just that unlisted ids are refused.
  for (const LoadedButton& listed : library.buttons) asked.push_back(listed.def.id);
  for (const std::string& id : asked) {
    SCOPED_TRACE(id);
    const LoadedButton* listed = nullptr;
    // Ids are unique in a listing because duplicates become problems, so at most one button
    // matches.
    for (const LoadedButton& button : library.buttons)
      if (button.def.id == id) listed = &button;
    std::optional<LoadedButton> found = find_button(id);
    ASSERT_EQ(found.has_value(), listed != nullptr);
    if (found) {
      // The JSON holds the folder and the definition, so a button with the right id from the wrong
      // place would be noticed.
      EXPECT_EQ(found->to_json(), listed->to_json());
    }
  }
  // Fixed answers for the tricky ids, since a lookup and a listing that were wrong in the same way
  // would still agree above.
  EXPECT_EQ(find_button("twin")->def.title, "Root twin");
  EXPECT_EQ(find_button("deep-first")->folder, "a/z");
  EXPECT_EQ(find_button("shared")->folder, "linked");
  EXPECT_EQ(find_button("eight")->folder, "a/b/c/d/e/f/g/h");
  EXPECT_EQ(find_button("same")->folder, "same");
  // The outer "yml-dir" has a directory named button.yml, which does not make it a bundle, so the
  // search goes on and finds the one two levels down.
  EXPECT_EQ(find_button("yml-dir")->folder, "yml-dir/deeper");
  // The id comes from the link's name and the title from the bundle it leads to, which is the "x"
  // in folder "b".
  EXPECT_EQ(find_button("alias")->def.title, "B X");
  EXPECT_FALSE(find_button("x")) << "a broken first bundle hides the later duplicate";
}

// The lookup reads the disk afresh: a bundle moved, edited or removed a moment ago is seen so.
TEST_F(LibraryTest, FindButtonSeesTheLibraryAsItIsNow) {
  fs::path first = bundle("", "mover", "Before");
  ASSERT_EQ(find_button("mover")->folder, "");
  fs::create_directories(buttons_dir() / "later");
  // The move changes the folder but not the id, so a remembered path would now point to nothing.
  fs::rename(first, buttons_dir() / "later" / "mover");
  EXPECT_EQ(find_button("mover")->folder, "later");
  // This rewrites button.yml in place; the folder stays the same and only the title tells old from
  // new.
  bundle("later", "mover", "After");
  ASSERT_TRUE(find_button("mover"));
  EXPECT_EQ(find_button("mover")->def.title, "After");
  fs::remove_all(buttons_dir() / "later");
  EXPECT_FALSE(find_button("mover"));
}

TEST_F(LibraryTest, ProblemKindsAndTheirTexts) {
  // The bundles fail at different stages: "not-utf8" when read as text, "unclosed" when parsed as
  // YAML, and "no-id", "a-list" and "bad-timeout" when the parsed document is turned into a
  // definition. The stage decides the kind and the start of the message.
  raw_bundle("", "no-id", "title: T\n");
  raw_bundle("", "a-list", "- id: x\n");
  raw_bundle("", "unclosed", "id: x\ntitle: \"never closed\n");
  raw_bundle("", "bad-timeout", "id: x\ntimeout: 30s\n");
  raw_bundle("", "not-utf8", "id: x\ntitle: caf\xE9\n");
  raw_bundle("", "fine", "id: something-else\ntags: [' Work ', work, '@home']\n");

  Listing listing = load_all_with_problems();
  ASSERT_EQ(listing.buttons.size(), 1u);
  EXPECT_EQ(listing.buttons[0].def.id, "fine");  // the directory's name, not the file's id
  // Tags are trimmed, lower-cased, freed of a leading "@", merged and sorted: " Work " and "work"
  // become one "work", and "@home" becomes "home", which then comes first.
  EXPECT_THAT(listing.buttons[0].def.tags, ElementsAre("home", "work"));

  // Keyed by name, so the checks below do not depend on the order of the problems.
  std::map<std::string, BrokenBundle> by_name;
  for (const BrokenBundle& broken : listing.broken) {
    // Problem texts must stay on one line, even where a parser's message would have several.
    EXPECT_EQ(broken.error.find('\n'), std::string::npos) << broken.error;
    by_name[broken.name] = broken;
  }
  ASSERT_EQ(by_name.size(), 5u);
  EXPECT_EQ(by_name["no-id"].kind, "def_invalid");
  EXPECT_THAT(by_name["no-id"].error, StartsWith("button def invalid: missing field `id`"));
  EXPECT_EQ(by_name["a-list"].kind, "def_invalid");
  EXPECT_THAT(by_name["a-list"].error,
              AllOf(StartsWith("button def invalid: invalid type: "), HasSubstr("expected struct ButtonDef")));
  EXPECT_EQ(by_name["unclosed"].kind, "yaml_parse");
  EXPECT_THAT(by_name["unclosed"].error, StartsWith("yaml parse failed: "));
  // "30s" is not a plain number, and the failed number conversion is reported in its own words
  // after the prefix.
  EXPECT_EQ(by_name["bad-timeout"].error, "button def invalid: invalid digit found in string");
  EXPECT_EQ(by_name["not-utf8"].kind, "unreadable");
  EXPECT_EQ(by_name["not-utf8"].error, "unreadable button.yml: stream did not contain valid UTF-8");
  EXPECT_EQ(by_name["not-utf8"].path, bundle_dir("", "not-utf8").string());
}

// A button.yml that is a regular file but cannot be read. Permissions do not bind root, so the
// file is a link to one that refuses every read: the first page of the reader's own memory.
TEST_F(LibraryTest, ButtonYmlThatCannotBeReadIsUnreadable) {
  fs::path dir = bundle("", "locked");
  // The regular file has to go first, because create_symlink fails when the name is already taken.
  fs::remove(dir / "button.yml");
  fs::create_symlink("/proc/self/mem", dir / "button.yml");
  Listing listing = load_all_with_problems();
  ASSERT_EQ(listing.broken.size(), 1u);
  EXPECT_EQ(listing.broken[0].kind, "unreadable");
  EXPECT_EQ(listing.broken[0].error, "unreadable button.yml: Input/output error (os error 5)");
}

TEST_F(LibraryTest, StandardTagThatDoesNotFitIsAYamlProblem) {
  raw_bundle("", "mistagged", "id: x\nowner: !!int abc\n");
  Listing listing = load_all_with_problems();
  ASSERT_EQ(listing.broken.size(), 1u);
  EXPECT_EQ(listing.broken[0].kind, "yaml_parse");
  // The position is that of the tag, counted from 1: "owner: " takes seven characters, so "!!int"
  // starts in column 8 of the second line.
  EXPECT_EQ(listing.broken[0].error, "yaml parse failed: invalid value \"abc\" for tag !!int at line 2 column 8");
}

TEST_F(LibraryTest, DisplayOrderFollowsOrderFileThenTitle) {
  bundle("a", "z", "Z");
  bundle("a", "a", "A");
  bundle("a", "m", "M");
  // Listed ids come first, in file order. "gone" has no bundle and the second "z" repeats the
  // first, so both are ignored; "a" is not listed and follows at the end, although its title sorts
  // first.
  order("a.json", R"(["z", "gone", "m", "z"])");
  EXPECT_THAT(ids(load_all().buttons), ElementsAre("a:z", "a:m", "a:a"));
}

TEST_F(LibraryTest, DisplayOrderByFolderThenTitleWithTiesInWalkOrder) {
  bundle("a", "one", "Same");
  bundle("A", "upper", "Upper");
  bundle("", "r2", "b");
  bundle("", "r1", "B");
  bundle("a", "two", "Same");
  bundle("a", "alpha", "Alpha");
  order("_root.json", R"([])");  // an empty list: every id unlisted
  // Folders come in byte order: the root, then "A", then "a". Within "a" the title Alpha leads,
  // and the two buttons titled Same keep their walk order, "one" before "two".
  EXPECT_THAT(ids(load_all().buttons), ElementsAre(":r1", ":r2", "A:upper", "a:alpha", "a:one", "a:two"));
}

TEST_F(LibraryTest, OrderFileNaming) {
  bundle("my/box", "y", "Y");
  bundle("my/box", "x", "X");
  bundle("my__box", "q", "Q");
  bundle("my__box", "p", "P");
  bundle("", "r1", "1");
  bundle("", "r2", "2");
  order("my__box.json", R"(["y"])");  // read as the order of my/box, never of my__box
  // None of these three sets the root's order: the first has the wrong case in its extension, the
  // second has no extension, and the third holds an object instead of an array. If one counted,
  // "r2" would come before "r1" below.
  order("_root.JSON", R"(["r2"])");
  order("root", R"(["r2"])");
  order("_root.json", R"({"r2": 0})");
  EXPECT_THAT(ids(load_all().buttons), ElementsAre(":r1", ":r2", "my/box:y", "my/box:x", "my__box:p", "my__box:q"));

  OrderMap orders = load_orders();
  EXPECT_EQ(orders.size(), 1u);
  EXPECT_THAT(orders["my/box"], ElementsAre("y"));
  // Slashes become double underscores in a file name. Reading turns them back, so a folder whose
  // real name has a double underscore, such as "my__box", cannot be told from the nested "my/box".
  EXPECT_EQ(order_key(""), "_root");
  EXPECT_EQ(order_key("tools/net"), "tools__net");
}

TEST_F(LibraryTest, OrderFilesThatAreNotArraysOfTextsAreSkipped) {
  // A single element that is not text rejects the whole array; the valid "x" is not kept.
  order("a.json", R"(["x", 1])");
  order("b.json", R"(["x"] trailing)");
  // Whitespace around the array is allowed, unlike the trailing word in b.json.
  order("c.json", "  [\"x\"]\n\n");
  order(".json", R"(["from-dot"])");
  fs::create_directories(order_dir() / "d.json");
  OrderMap orders = load_orders();
  // Only c.json and the bare .json remain, the latter under an empty key; d.json is a directory
  // and is skipped.
  EXPECT_EQ(orders.size(), 2u);
  EXPECT_THAT(orders["c"], ElementsAre("x"));
  EXPECT_THAT(orders[""], ElementsAre("from-dot"));
}

TEST_F(LibraryTest, LoadButtonsFromKeepsWalkOrderAndIgnoresOrderFiles) {
  bundle("", "b", "B");
  bundle("", "a", "Z");
  bundle("sub", "x", "A");
  bundle("sub", "b", "Dup");
  raw_bundle("", "broken", "{{");
  order("_root.json", R"(["b"])");
  // "a" comes before "b" although its title is Z and the order file names "b", so neither title
  // nor order file plays a part. The second "b" and the broken bundle are left out without any
  // report.
  EXPECT_THAT(ids(load_buttons_from(buttons_dir())), ElementsAre(":a", ":b", "sub:x"));
}

TEST_F(LibraryTest, RecordsAsJson) {
  bundle("net", "ping", "Ping");
  Listing listing = load_all_with_problems();
  ASSERT_EQ(listing.buttons.size(), 1u);
  const LoadedButton& button = listing.buttons[0];
  // The ordered form keeps the record's own field order, folder before def; the plain form further
  // down sorts its keys, so def comes first.
  EXPECT_EQ(util::to_compact(button.to_ordered_json()),
            "{\"folder\":\"net\",\"def\":" + button.def.to_json_text() + "}");
  EXPECT_EQ(util::to_compact(button.to_json()),
            "{\"def\":" + util::to_compact(button.def.to_json()) + ",\"folder\":\"net\"}");

  // Unset fields are written as null rather than left out, so readers find the same keys in each
  // record.
  FolderInfo folder{"a/b", "b", std::nullopt, std::nullopt};
  EXPECT_EQ(util::to_compact(folder.to_ordered_json()), R"({"path":"a/b","name":"b","icon":null,"order":null})");
  folder.icon = "star";
  folder.order = -4;
  EXPECT_EQ(util::to_compact(folder.to_json()), R"({"icon":"star","name":"b","order":-4,"path":"a/b"})");

  BrokenBundle broken{"/p", "f", "n", "e", "unreadable"};
  EXPECT_EQ(util::to_compact(broken.to_ordered_json()),
            R"({"path":"/p","folder":"f","name":"n","error":"e","kind":"unreadable"})");
}

TEST(LibraryHelpersTest, OneLineRelPathAndBrokenEntry) {
  // Each run of whitespace becomes one space and the ends are trimmed. The no-break space counts
  // as whitespace, so it and its two neighbours shrink to a single space.
  EXPECT_EQ(one_line("  bad\n\tthing \u00A0 at\r\nline 2  "), "bad thing at line 2");
  EXPECT_EQ(one_line(""), "");
  // The root itself gives an empty path, and so does a path outside it further down, so an empty
  // result does not prove that the path lies in the library.
  EXPECT_EQ(rel_path("/h/buttons", "/h/buttons"), "");
  EXPECT_EQ(rel_path("/h/buttons", "/h/buttons/tools/net"), "tools/net");
  EXPECT_EQ(rel_path("/h/buttons/", "/h/buttons/tools"), "tools");
  EXPECT_EQ(rel_path("/h/buttons", "/h/other/tools"), "");
  // "buttons2" begins with the same letters as "buttons" but is another directory; whole path
  // components are compared, not text prefixes.
  EXPECT_EQ(rel_path("/h/buttons", "/h/buttons2/tools"), "");
  // The path keeps the raw byte 0xFF, since that is the name on disk, while the name already has
  // the replacement character. The problem entry has to mark the path in the same way to be valid
  // text.
  BundleRef ref{"n\xEF\xBF\xBD", "f", fs::path("/h/buttons/f/n\xFF")};
  EXPECT_EQ(broken_entry(ref, kUnreadable, "msg"),
            (BrokenBundle{"/h/buttons/f/n\xEF\xBF\xBD", "f", "n\xEF\xBF\xBD", "msg", "unreadable"}));
}

}  // namespace
}  // namespace store

/*
 * Runs the store's editing functions against real files in a temporary home and checks both what
 * they return and what they leave on disk. A test lays out bundles, order files or links, calls an
 * edit, then reads the tree back through the fixture's helpers or through load_all. Refusals are
 * mostly tables of inputs with the exact error text, often followed by a check that nothing was
 * created or changed. Steps inside a test build on each other: a later expectation often depends
 * on the files an earlier call left behind, so they can't be reordered freely.
 */
#include "store/edits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "store/library.h"
#include "store/paths.h"
#include "support/temp_home.h"
#include "util/fs.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Googletest builds a new fixture for each TEST_F, so one test's files don't show up in another.
// Setup mostly goes around the functions under test by writing files directly, which keeps a
// broken save from hiding a fault in, say, move.
class EditsTest : public ::testing::Test {
 protected:
  // Writes a minimal button.yml by hand, so the bundle has no timestamps, tags or order file until
  // an edit adds them. An empty title falls back to the id. The result is the bundle's directory,
  // not the path of the yml: bundle("f", "b") gives the directory buttons/f/b.
  fs::path bundle(const std::string& folder, const std::string& id, const std::string& title = "") {
    std::string dir = "buttons/" + (folder.empty() ? "" : folder + "/") + id;
    return home
        .write(".knobulate/" + dir + "/button.yml", "id: " + id + "\ntitle: " + (title.empty() ? id : title) + "\n")
        .parent_path();
  }
  // A failed read comes back as the error in angle brackets. A missing file therefore shows up as
  // a readable mismatch in EXPECT_EQ instead of a dereference of an empty result.
  static std::string read(const fs::path& path) {
    util::Result<std::string> text = util::read_file(path);
    return text ? *text : "<" + text.error() + ">";
  }
  // The key is the folder path with each slash written as two underscores, so new/sub is looked up
  // as new__sub. The root folder uses _root.
  static std::string order_file(const std::string& key) { return read(order_dir() / (key + ".json")); }
  static model::ButtonDef def(const std::string& id) {
    model::ButtonDef def;
    def.id = id;
    return def;
  }
  // Gives folder:id pairs in the order load_all returns them, so a test can check placement and
  // sequence at once. A button in the root has an empty folder and appears as ":a".
  static std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const LoadedButton& button : load_all().buttons) out.push_back(button.folder + ":" + button.def.id);
    return out;
  }
  // A folder outside the library, reached through a link inside it.
  fs::path link_outside(const std::string& link) {
    // The outside directory is a sibling of the program directory under the same temporary root,
    // so a write that escapes the library can still be observed by the test. buttons_dir() has to
    // exist before the link is made, because creating a link doesn't create its parent.
    fs::path outside = home.root() / "outside";
    fs::create_directories(outside);
    fs::create_directories(buttons_dir());
    fs::create_directory_symlink(outside, buttons_dir() / link);
    return outside;
  }

  // The edits take no root argument; they work on the library in this home, so it must live as
  // long as the test body.
  test_support::TempHome home;
};

// Strict form turns backslashes into slashes and trims slashes at both ends, then checks the
// segments. A string of nothing but slashes becomes the root, "". Empty segments in the middle are
// refused rather than collapsed, and spaces are kept. The last row has nine segments and a hidden
// one, and shows that the hidden segment decides the error, not the depth.
TEST(CheckFolderTest, StrictForm) {
  struct Case {
    const char* in;
    const char* out;  // or the error
    bool ok;
  };
  const Case cases[] = {
      {"", "", true},
      {"/", "", true},
      {"\\\\//", "", true},
      {"a\\b/", "a/b", true},
      {"/tools/net/", "tools/net", true},
      {" a/b ", " a/b ", true},
      {"1/2/3/4/5/6/7/8", "1/2/3/4/5/6/7/8", true},
      {"1/2/3/4/5/6/7/8/9", "folder too deep (max 8)", false},
      {".x", "invalid folder", false},
      {"a/../b", "invalid folder", false},
      {"..", "invalid folder", false},
      {"a//b", "invalid folder", false},
      {"/a//b/", "invalid folder", false},
      {"1/2/3/4/5/6/7/8/.9", "invalid folder", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    util::Result<std::string> result = check_folder(c.in);
    // Has to be an ASSERT: the next line reads either the value or the error according to c.ok,
    // and that is only valid once the result is known to agree with it.
    ASSERT_EQ(result.ok(), c.ok);
    EXPECT_EQ(c.ok ? *result : result.error(), c.out);
  }
}

TEST_F(EditsTest, SaveStampsTimesAndNormalisesTags) {
  model::ButtonDef button = def("backup");
  // Tags are trimmed, lower-cased and stripped of a leading @, and duplicates are dropped after
  // that, so " Work " and "work" become one. The result is home, work, while first-seen order
  // would have been work, home.
  button.tags = {" Work ", "@Home", "work"};
  ASSERT_TRUE(save_button("tools\\net", button));
  fs::path file = bundle_dir("tools/net", "backup") / "button.yml";
  auto saved = model::ButtonDef::from_yaml(read(file));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->created_at && saved->updated_at);
  // A first save must use one clock reading for both fields; two readings could differ when a
  // second boundary falls between them.
  EXPECT_EQ(*saved->created_at, *saved->updated_at);
  EXPECT_TRUE(std::regex_match(*saved->updated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << *saved->updated_at;
  EXPECT_THAT(saved->tags, ElementsAre("home", "work"));
  EXPECT_THAT(listed(), ElementsAre("tools/net:backup"));

  // Saving again keeps created_at and sets updated_at.
  saved->created_at = "2020-01-01T00:00:00Z";
  // Both times are moved years back because stamps have whole-second resolution. Two saves in the
  // same test could otherwise get equal stamps, and the check that updated_at changed would prove
  // nothing.
  saved->updated_at = "2020-01-02T00:00:00Z";
  saved->title = "Again";
  ASSERT_TRUE(save_button("tools/net", *saved));
  auto again = model::ButtonDef::from_yaml(read(file));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->created_at, "2020-01-01T00:00:00Z");
  EXPECT_NE(again->updated_at, "2020-01-02T00:00:00Z");
  EXPECT_EQ(again->title, "Again");
}

TEST_F(EditsTest, SaveRefusals) {
  // An id must be a single path segment. Two dots in a row are refused anywhere in it, so x..y
  // fails although it wouldn't climb anywhere.
  for (const char* id : {"a/b", "a\\b", "x..y", ""}) {
    util::Status status = save_button("", def(id));
    ASSERT_FALSE(status) << id;
    EXPECT_EQ(status.error(), "invalid id") << id;
  }
  // A leading slash is an error here, whereas check_folder trims it: save_button applies a
  // different folder rule from the strict form. "a/.." is refused even though it would resolve to
  // the root.
  for (const char* folder : {"../x", "/tmp", "a/../b", "\\tmp", "..", "a/.."}) {
    util::Status status = save_button(folder, def("x"));
    ASSERT_FALSE(status) << folder;
    EXPECT_EQ(status.error(), "invalid folder") << folder;
  }
  // The explicit length keeps the embedded NUL. Built from a plain C string the folder would be
  // just "a", which is acceptable.
  util::Status nul = save_button(std::string("a\0b", 3), def("x"));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "invalid folder");
  // No earlier step made the buttons directory, so its absence shows that the checks run before
  // any directory is created.
  EXPECT_FALSE(fs::exists(buttons_dir()));
}

// save_button accepts folders that check_folder refuses: hidden ones, nine levels and doubled
// slashes. The first two are written but skipped when the library is loaded. In a//b the doubled
// slash collapses on disk, so that button is listed under a/b.
TEST_F(EditsTest, SaveIntoHiddenOrTooDeepFoldersWritesButDoesNotList) {
  ASSERT_TRUE(save_button(".hidden", def("ghost")));
  ASSERT_TRUE(save_button("1/2/3/4/5/6/7/8/9", def("deep")));
  ASSERT_TRUE(save_button("a//b", def("slashes")));
  EXPECT_TRUE(fs::is_regular_file(buttons_dir() / ".hidden" / "ghost" / "button.yml"));
  EXPECT_TRUE(fs::is_regular_file(buttons_dir() / "1/2/3/4/5/6/7/8/9/deep/button.yml"));
  EXPECT_THAT(listed(), ElementsAre("a/b:slashes"));
}

TEST_F(EditsTest, UnknownKeysGetACommentAndReadBack) {
  model::ButtonDef button = def("x");
  button.extra.emplace_back("owner", yaml::Value("me"));
  button.extra.emplace_back("true", yaml::Value(1));  // the writer quotes this key
  // For a block value the comment must follow the key itself, before the items. The expected text
  // below therefore has it between "notes:" and "- a".
  button.extra.emplace_back("notes", yaml::Value(yaml::Sequence{yaml::Value("a")}));
  // Keys are matched with case, so Title is an unknown key that lives next to the known title and
  // must not overwrite it on reading.
  button.extra.emplace_back("Title", yaml::Value("kept"));
  util::Result<std::string> text = to_yaml_text(button);
  ASSERT_TRUE(text);
  const std::string comment = "  # unknown key \u2014 Knobulator does not interpret it and preserves it as-is";
  EXPECT_THAT(*text, HasSubstr("\nowner: me" + comment + "\n"));
  EXPECT_THAT(*text, HasSubstr("\n'true': 1" + comment + "\n"));
  EXPECT_THAT(*text, HasSubstr("\nnotes:" + comment + "\n- a\n"));
  EXPECT_THAT(*text, HasSubstr("\nTitle: kept" + comment + "\n"));
  EXPECT_THAT(*text, HasSubstr("\ntitle: Button\n"));             // known keys get none
  EXPECT_EQ(std::count(text->begin(), text->end(), '#'), 4 + 1);  // four comments and the colour
  auto back = model::ButtonDef::from_yaml(*text);
  ASSERT_TRUE(back) << back.error();
  // The added comments are not part of the data: parsing drops them, and the extra entries come
  // back equal, including the key that had to be quoted.
  EXPECT_EQ(*back, button);

  model::ButtonDef plain = def("y");
  // With no unknown keys the text must equal to_yaml() exactly, so the comment step may not
  // reformat anything else.
  EXPECT_EQ(*to_yaml_text(plain), plain.to_yaml());
}

// The result has three outcomes: true when the tag was added, false when the button already had
// it, and an error when the call was refused. The comparison is made on the normalised tag, so
// "WORK" counts as present once "  Work  " has been stored as work.
TEST_F(EditsTest, TagButton) {
  fs::path dir = bundle("f", "b");
  util::Result<bool> added = tag_button("f", "b", "  Work  ");
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(*added);
  const std::string after = read(dir / "button.yml");
  auto saved = model::ButtonDef::from_yaml(after);
  ASSERT_TRUE(saved);
  EXPECT_THAT(saved->tags, ElementsAre("work"));
  EXPECT_TRUE(saved->updated_at.has_value());
  EXPECT_FALSE(saved->created_at.has_value());  // only updated_at is stamped

  for (const char* again : {"work", "WORK"}) {
    util::Result<bool> result = tag_button("f", "b", again);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
  }
  // Adding a tag that is already there must leave the file's text as it was.
  EXPECT_EQ(read(dir / "button.yml"), after);

  struct Refusal {
    const char* folder;
    const char* id;
    const char* tag;
    const char* error;
  };
  // Tags that normalise to nothing, such as "@" or blanks, are invalid. A folder containing ".."
  // is reported as an unknown button even when the path would lead to a real one, as g/../f does
  // for b.
  const Refusal refusals[] = {
      {"f", "b", "@", "invalid tag"},         {"f", "b", "   ", "invalid tag"}, {"f", "", "x", "invalid id"},
      {"f", "a/b", "x", "invalid id"},        {"f", "..", "x", "invalid id"},   {"f", "nope", "x", "unknown button"},
      {"g/../f", "b", "x", "unknown button"}, {"", "f", "x", "unknown button"},  // a folder is not a button
  };
  for (const Refusal& r : refusals) {
    util::Result<bool> result = tag_button(r.folder, r.id, r.tag);
    ASSERT_FALSE(result) << r.folder << " " << r.id;
    EXPECT_EQ(result.error(), r.error);
  }
  // The bundle exists but can't be parsed, and here the parser's own message must come through
  // rather than "unknown button".
  home.write(".knobulate/buttons/bad/button.yml", "title: no id\n");
  util::Result<bool> unreadable = tag_button("", "bad", "x");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "missing field `id`");
}

TEST_F(EditsTest, MoveWithinAFolderReorders) {
  bundle("", "a", "A");
  bundle("", "b", "B");
  bundle("", "c", "C");
  // The target "/" and the source "" are both the root, so this counts as a move inside one
  // folder. With no order file yet the start is a, b, c; taking c out and inserting it at 0 gives
  // c, a, b.
  ASSERT_TRUE(move_button("", "c", "/", 0));
  EXPECT_EQ(order_file("_root"), R"(["c","a","b"])");
  // No index means the end: c, a, b without a is c, b, and appending a gives c, b, a.
  ASSERT_TRUE(move_button("", "a", "", std::nullopt));
  EXPECT_EQ(order_file("_root"), R"(["c","b","a"])");
  EXPECT_THAT(listed(), ElementsAre(":c", ":b", ":a"));
}

// When source and target are the same folder only the order file is rewritten, and the id isn't
// looked up on disk, so ghost ends up in the list. The source path is still checked for "..".
TEST_F(EditsTest, AMoveWithinAFolderLooksForNoBundle) {
  bundle("f", "a", "A");
  ASSERT_TRUE(move_button("f", "ghost", "f", 0));
  EXPECT_EQ(order_file("f"), R"(["ghost","a"])");
  util::Status climbing = move_button("f/..", "ghost", "f", 0);
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error(), "invalid path");
}

TEST_F(EditsTest, MoveBetweenFoldersRewritesBothOrderFiles) {
  bundle("a", "x", "X");
  bundle("a", "y", "Y");
  bundle("b", "p", "P");
  bundle("b", "q", "Q");
  bundle("b", "r", "R");
  home.write(".knobulate/buttons/a/x/history/2024-01.jsonl", "{}\n");
  home.write(".knobulate/order/a.json", R"(["gone","y","x"])");
  // An index past the end is clamped, so 99 places x after p, q, r. The source's file is rebuilt
  // as well: "gone" has no bundle and is dropped, x has left, and only y remains.
  ASSERT_TRUE(move_button("a", "x", "b", 99));
  EXPECT_EQ(order_file("b"), R"(["p","q","r","x"])");
  EXPECT_EQ(order_file("a"), R"(["y"])");
  // The whole bundle directory moves, so history and other files beside button.yml go with it.
  EXPECT_TRUE(fs::exists(bundle_dir("b", "x") / "history" / "2024-01.jsonl"));
  EXPECT_FALSE(fs::exists(bundle_dir("a", "x")));

  ASSERT_TRUE(move_button("b", "x", "new/sub", 1));  // the target folder is made
  EXPECT_EQ(order_file("new__sub"), R"(["x"])");
  // x left b in the step before, so b holds p, q, r and index 1 puts y between p and q. The move
  // empties a, whose order file is then written as [] rather than removed.
  ASSERT_TRUE(move_button("a", "y", "b", 1));
  EXPECT_EQ(order_file("a"), "[]");
  EXPECT_EQ(order_file("b"), R"(["p","y","q","r"])");
}

// A move never merges or overwrites: when the target path is taken, both bundles must still be in
// place after the refusal.
TEST_F(EditsTest, MoveOntoAnExistingBundleIsRefused) {
  bundle("a", "x", "from a");
  bundle("b", "x", "from b");
  util::Status status = move_button("a", "x", "b", 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "target already exists");
  EXPECT_TRUE(fs::exists(bundle_dir("a", "x") / "button.yml"));
  EXPECT_TRUE(fs::exists(bundle_dir("b", "x") / "button.yml"));

  bundle("", "solo");
  fs::create_directories(buttons_dir() / "c" / "solo");  // anything at the target counts
  status = move_button("", "solo", "c", 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "target already exists");
}

TEST_F(EditsTest, MoveRefusals) {
  bundle("a", "x");
  fs::create_directories(buttons_dir() / "a" / "plain-folder");
  struct Refusal {
    const char* from;
    const char* id;
    const char* to;
    const char* error;
  };
  // The two folders are held to different rules. The target gets the strict check and its
  // messages, while a bad source and a bundle that can't be found both give "invalid path".
  const Refusal refusals[] = {
      {"a", "", "b", "invalid id"},
      {"a", "x/y", "b", "invalid id"},
      {"a", "x", "../b", "invalid folder"},
      {"a", "x", "1/2/3/4/5/6/7/8/9", "folder too deep (max 8)"},
      {"../..", "x", "b", "invalid path"},
      {"b/../a", "x", "b", "invalid path"},
      {"/tmp", "x", "b", "invalid path"},
      {"a", "missing", "b", "invalid path"},
      {"a", "plain-folder", "b", "invalid path"},  // a library folder is not a button
      {"", "a", "b", "invalid path"},
  };
  for (const Refusal& r : refusals) {
    util::Status status = move_button(r.from, r.id, r.to, std::nullopt);
    ASSERT_FALSE(status) << r.from << " " << r.id << " " << r.to;
    EXPECT_EQ(status.error(), r.error) << r.from << " " << r.id << " " << r.to;
  }
  EXPECT_FALSE(fs::exists(buttons_dir() / "b"));  // nothing was made on the way
  EXPECT_TRUE(fs::exists(buttons_dir() / "a" / "plain-folder"));
  // Order files must not appear for a refused move either, so they may be written only after the
  // bundle has moved.
  EXPECT_FALSE(fs::exists(order_dir()));
}

TEST_F(EditsTest, PlaceInOrderRewritesTheWholeFile) {
  bundle("f", "b", "Beta");
  bundle("f", "a", "Alpha");
  home.write(".knobulate/order/f.json", "[\"ghost\", \"b\"]");
  // Without a change the call just brings the file in line with the disk: ghost has no bundle and
  // goes, b keeps its place, and a, which the file didn't list, is added at the end.
  ASSERT_TRUE(place_in_order("f", std::nullopt));
  EXPECT_EQ(order_file("f"), R"(["b","a"])");
  ASSERT_TRUE(place_in_order("f", OrderChange{"a", 0}));
  EXPECT_EQ(order_file("f"), R"(["a","b"])");
  // The id in the change is taken on trust and stays in the file without a bundle.
  // folder_button_ids below still returns just a and b, so an entry in the order file doesn't make
  // a button.
  ASSERT_TRUE(place_in_order("f", OrderChange{"new", std::nullopt}));
  EXPECT_EQ(order_file("f"), R"(["a","b","new"])");
  // The folder doesn't exist, yet the call succeeds and writes an empty list.
  ASSERT_TRUE(place_in_order("empty", std::nullopt));
  EXPECT_EQ(order_file("empty"), "[]");
  EXPECT_THAT(folder_button_ids("f"), ElementsAre(std::pair<std::string, std::string>{"a", "Alpha"},
                                                  std::pair<std::string, std::string>{"b", "Beta"}));
}

TEST_F(EditsTest, DeleteButton) {
  fs::path dir = bundle("f", "gone");
  home.write(".knobulate/buttons/f/gone/history/x.jsonl", "{}");
  home.write(".knobulate/order/f.json", R"(["gone"])");
  ASSERT_TRUE(delete_button("f", "gone"));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(order_file("f"), R"(["gone"])");  // the order file is not touched

  bundle("f", "kept");
  fs::create_directories(buttons_dir() / "f" / "plain");
  struct Refusal {
    const char* folder;
    const char* id;
    const char* error;
  };
  // Only a directory holding a button.yml can be deleted this way. A plain library folder is
  // refused, which keeps a wrong id from removing everything below it.
  const Refusal refusals[] = {
      {"f", "", "invalid id"},           {"f", "..", "invalid id"},
      {"../..", "kept", "invalid path"}, {"x/../f", "kept", "invalid path"},
      {"f", "plain", "invalid path"},    {"", "f", "invalid path"},
      {"f", "missing", "invalid path"},
  };
  for (const Refusal& r : refusals) {
    util::Status status = delete_button(r.folder, r.id);
    ASSERT_FALSE(status) << r.folder << " " << r.id;
    EXPECT_EQ(status.error(), r.error) << r.folder << " " << r.id;
  }
  EXPECT_TRUE(fs::exists(buttons_dir() / "f" / "plain"));
  EXPECT_TRUE(fs::exists(buttons_dir() / "f" / "kept" / "button.yml"));
}

TEST_F(EditsTest, TheRootIsNeverABundle) {
  // With this file in place the buttons directory itself looks like a bundle. If "." or "./" were
  // accepted as an id in the root folder, the delete would take the whole library with it.
  home.write(".knobulate/buttons/button.yml", "id: root\n");
  bundle("", "keep");
  for (const char* id : {".", "./"}) {
    util::Status status = delete_button("", id);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "invalid id");
  }
  EXPECT_TRUE(fs::exists(bundle_dir("", "keep")));
}

// "." and ".." name the folder an edit is given, or the one above it, never a bundle in it; a
// folder that is a bundle itself must not be reached that way.
TEST_F(EditsTest, IdsNamingTheFolderOrItsParentAreInvalid) {
  // outer is a bundle and also the folder that holds inner, so "." in it names a real bundle.
  // Looking for a button.yml is therefore not enough; the id itself has to be refused.
  const fs::path outer = bundle("", "outer");
  bundle("outer", "inner");
  const std::string before = read(outer / "button.yml");
  for (const char* id : {".", ".."}) {
    SCOPED_TRACE(id);
    util::Result<bool> tagged = tag_button("outer", id, "t");
    ASSERT_FALSE(tagged);
    EXPECT_EQ(tagged.error(), "invalid id");
    // The braces run all four edits before the loop looks at the first status. The second move
    // stays inside one folder, which skips the bundle lookup but must still check the id.
    for (util::Status status :
         {move_button("outer", id, "elsewhere", std::nullopt), move_button("outer", id, "outer", 0),
          delete_button("outer", id), save_button("outer", def(id))}) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), "invalid id");
    }
    // put_resource refuses the same ids with a different message from the other edits.
    util::Status resource = put_resource("outer", id, "x.txt", "x");
    ASSERT_FALSE(resource);
    EXPECT_EQ(resource.error(), "unknown button");
  }
  EXPECT_EQ(read(outer / "button.yml"), before);
  EXPECT_FALSE(fs::exists(outer / "x.txt"));
  EXPECT_FALSE(fs::exists(buttons_dir() / "elsewhere"));
  EXPECT_FALSE(fs::exists(home.program_dir() / "order"));
}

TEST_F(EditsTest, CreateFolder) {
  ASSERT_TRUE(create_folder("\\tools\\net\\"));
  EXPECT_EQ(read(buttons_dir() / "tools" / "net" / "folder.yml"), "icon: folder\n");
  EXPECT_FALSE(fs::exists(buttons_dir() / "tools" / "folder.yml"));  // parents get none

  home.write(".knobulate/buttons/tools/net/folder.yml", "icon: star\n");
  // Creating a folder that is already there succeeds and must leave its folder.yml alone, so a
  // chosen icon survives.
  ASSERT_TRUE(create_folder("tools/net"));
  EXPECT_EQ(read(buttons_dir() / "tools" / "net" / "folder.yml"), "icon: star\n");

  // The first two name the root, which check_folder accepts but which can't be created, so here
  // they are invalid.
  for (const char* folder : {"", "/", "a/.b", "../x"}) {
    util::Status status = create_folder(folder);
    ASSERT_FALSE(status) << folder;
    EXPECT_EQ(status.error(), "invalid folder");
  }
  util::Status deep = create_folder("1/2/3/4/5/6/7/8/9");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "folder too deep (max 8)");
}

TEST_F(EditsTest, DeleteFolder) {
  ASSERT_TRUE(create_folder("a"));
  // create_folder has put a folder.yml in the folder, and that file alone doesn't make it count as
  // non-empty. Anything else does, even the hidden file written into b below.
  ASSERT_TRUE(delete_folder("a"));
  EXPECT_FALSE(fs::exists(buttons_dir() / "a"));

  ASSERT_TRUE(create_folder("b"));
  home.write(".knobulate/buttons/b/.DS_Store", "x");
  util::Status status = delete_folder("b");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "folder isn't empty");

  status = delete_folder("/");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "cannot delete root");
  status = delete_folder("missing");
  ASSERT_FALSE(status);
  // A missing folder gives the system's error text, not one of the store's own messages, and
  // callers see this exact wording.
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
  status = delete_folder("a/../b");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "invalid folder");
}

TEST_F(EditsTest, RenameFolder) {
  bundle("a/b", "x");
  home.write(".knobulate/order/a__b.json", R"(["x"])");
  // The second argument is just the new last segment, not a path: a/b becomes a/c and the parent
  // stays the same.
  ASSERT_TRUE(rename_folder("a/b", "c"));
  EXPECT_THAT(listed(), ElementsAre("a/c:x"));
  EXPECT_TRUE(fs::exists(order_dir() / "a__b.json"));  // order files keep their names

  struct Refusal {
    const char* folder;
    const char* name;
    const char* error;
  };
  fs::create_directories(buttons_dir() / "a" / "d");
  // A name must be one visible segment, so hidden names and both kinds of slash are refused.
  // Renaming a folder to its present name also fails, because the target already exists.
  const Refusal refusals[] = {
      {"a/c", ".c", "invalid name"},
      {"a/c", "", "invalid name"},
      {"a/c", "x/y", "invalid name"},
      {"a/c", "x\\y", "invalid name"},
      {"", "c", "cannot rename root"},
      {"a/../c", "c", "invalid folder"},
      {"a/c", "c", "target already exists"},
      {"a/c", "d", "target already exists"},
      {"a/missing", "e", "No such file or directory (os error 2)"},
  };
  for (const Refusal& r : refusals) {
    util::Status status = rename_folder(r.folder, r.name);
    ASSERT_FALSE(status) << r.folder << " " << r.name;
    EXPECT_EQ(status.error(), r.error) << r.folder << " " << r.name;
  }
}

TEST_F(EditsTest, SetFolderAttrs) {
  home.write(".knobulate/buttons/f/folder.yml", "order: 1\nicon: old\ncolor: red\nextra: [1, 2]\n");
  // Both attributes are set on each call, and nullopt removes a key rather than keeping it. Here
  // order goes, extra takes its place, and icon is changed where it stands with its value trimmed.
  ASSERT_TRUE(set_folder_attrs("f", "  star  ", std::nullopt));
  // The removed key's place is taken by the last entry; the others keep their order.
  EXPECT_EQ(read(buttons_dir() / "f" / "folder.yml"), "extra:\n- 1\n- 2\nicon: star\ncolor: red\n");
  // Removing icon from extra, icon, color leaves extra, color. An order key that wasn't there is
  // then appended at the end.
  ASSERT_TRUE(set_folder_attrs("f", std::nullopt, -3));
  EXPECT_EQ(read(buttons_dir() / "f" / "folder.yml"), "extra:\n- 1\n- 2\ncolor: red\norder: -3\n");
  ASSERT_TRUE(set_folder_attrs("f", "x", 5));
  EXPECT_EQ(read(buttons_dir() / "f" / "folder.yml"), "extra:\n- 1\n- 2\ncolor: red\norder: 5\nicon: x\n");
  Listing listing = load_all_with_problems();
  ASSERT_EQ(listing.folders.size(), 1u);
  EXPECT_EQ(listing.folders[0], (FolderInfo{"f", "f", "x", 5}));

  // An unusable folder.yml is replaced by one holding only the attributes.
  for (const char* bad : {"- a list\n", "icon: [unclosed\n", "a: 1\n---\nb: 2\n", ""}) {
    home.write(".knobulate/buttons/g/folder.yml", bad);
    ASSERT_TRUE(set_folder_attrs("g", "star", std::nullopt));
    EXPECT_EQ(read(buttons_dir() / "g" / "folder.yml"), "icon: star\n") << bad;
  }
  fs::create_directories(buttons_dir() / "h");
  // A blank icon counts as no icon, and with no order given either, the file is written as an
  // empty mapping.
  ASSERT_TRUE(set_folder_attrs("h", " ", std::nullopt));
  EXPECT_EQ(read(buttons_dir() / "h" / "folder.yml"), "{}\n");

  struct Refusal {
    const char* folder;
    const char* error;
  };
  home.write(".knobulate/buttons/file-not-folder", "x");
  for (const Refusal& r : {Refusal{"", "cannot style root"}, Refusal{"missing", "unknown folder"},
                           Refusal{"file-not-folder", "unknown folder"}, Refusal{".x", "invalid folder"}}) {
    util::Status status = set_folder_attrs(r.folder, "star", std::nullopt);
    ASSERT_FALSE(status) << r.folder;
    EXPECT_EQ(status.error(), r.error);
  }
  EXPECT_FALSE(fs::exists(buttons_dir() / "missing"));
}

TEST_F(EditsTest, PutResource) {
  fs::path dir = bundle("f", "b");
  // The cap is inclusive: exactly kMaxResourceBytes is accepted, and the table below shows that
  // one more byte is refused.
  const std::string cap(kMaxResourceBytes, 'x');
  ASSERT_TRUE(put_resource("f", "b", "icon.png", cap));
  EXPECT_EQ(fs::file_size(dir / "icon.png"), kMaxResourceBytes);
  // A resource with the same name is replaced, unlike a staged file, which gets a numbered name
  // instead.
  ASSERT_TRUE(put_resource("f", "b", "icon.png", "small"));
  EXPECT_EQ(read(dir / "icon.png"), "small");

  struct Refusal {
    const char* folder;
    const char* id;
    const char* name;
    size_t size;
    const char* error;
  };
  fs::create_directories(buttons_dir() / "f" / "plain");
  const Refusal refusals[] = {
      {"f", "b", "", 1, "invalid file"},
      {"f", "b", "../x", 1, "invalid file"},
      {"f", "b", "a\\b", 1, "invalid file"},
      {"f", "b", "a..b", 1, "invalid file"},
      {"f", "b", "big", kMaxResourceBytes + 1, "file too large (5 MB cap)"},
      {"f", "missing", "x", 1, "unknown button"},
      {"f", "plain", "x", 1, "unknown button"},
      {"g/../f", "b", "x", 1, "unknown button"},  // a ".." is refused even when it resolves inside
      {"f", "../f/b", "x", 1, "unknown button"},
  };
  for (const Refusal& r : refusals) {
    util::Status status = put_resource(r.folder, r.id, r.name, std::string(r.size, 'y'));
    ASSERT_FALSE(status) << r.folder << " " << r.id << " " << r.name;
    EXPECT_EQ(status.error(), r.error) << r.folder << " " << r.id << " " << r.name;
  }
}

// Staged files go to param-files, then the button's last path segment, the trimmed parameter name
// and the file's last segment, with backslashes counting as separators. tools/backup therefore
// stages under backup. A name already in use gets a number before the extension, so an earlier
// upload's path keeps pointing at its own content.
TEST_F(EditsTest, StageParamFile) {
  const fs::path staging = home.program_dir() / "param-files" / "backup" / "source";
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    util::Result<std::string> path = stage_param_file("tools/backup", " source ", "C:\\docs\\report.pdf", "pdf");
    ASSERT_TRUE(path) << path.error();
    paths.push_back(*path);
  }
  EXPECT_THAT(paths, ElementsAre((staging / "report.pdf").string(), (staging / "report-1.pdf").string(),
                                 (staging / "report-2.pdf").string()));
  EXPECT_EQ(read(staging / "report-2.pdf"), "pdf");

  // Unusable parameter and file names are replaced by "param" and "upload.bin" instead of being
  // refused. The button id has no such fallback and gives an error, as the loop further down
  // checks.
  util::Result<std::string> fallback = stage_param_file("b", "..", "a..b", "x");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (home.program_dir() / "param-files" / "b" / "param" / "upload.bin").string());
  util::Result<std::string> dotfile = stage_param_file("b", "p", ".env", "x");
  ASSERT_TRUE(dotfile);
  // The first dot of .env doesn't start an extension, so the second copy is .env-1 rather than
  // -1.env.
  ASSERT_TRUE(stage_param_file("b", "p", ".env", "x"));
  EXPECT_TRUE(fs::exists(home.program_dir() / "param-files" / "b" / "p" / ".env-1"));

  for (const char* id : {"..", "a/", " . ", "x/..y"}) {
    util::Result<std::string> refused = stage_param_file(id, "p", "f", "x");
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "invalid button");
  }
  EXPECT_TRUE(stage_param_file("b", "p", "full", std::string(kMaxStagedBytes, 'z')));
  util::Result<std::string> big = stage_param_file("b", "p", "full", std::string(kMaxStagedBytes + 1, 'z'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "file too large (50 MB cap)");
}

// These overloads take an upload already written to a pending file instead of a string. They must
// apply the same size caps, name checks and numbering.
TEST_F(EditsTest, PendingUploadsAreNamedByTheSameRules) {
  fs::path dir = bundle("f", "b");
  util::Result<util::PendingFile> resource = pending_upload();
  ASSERT_TRUE(resource) << resource.error();
  ASSERT_TRUE(resource->write("icon"));
  ASSERT_TRUE(put_resource("f", "b", "icon.png", *resource));
  EXPECT_EQ(read(dir / "icon.png"), "icon");

  util::Result<util::PendingFile> refused = pending_upload();
  ASSERT_TRUE(refused->write(std::string(kMaxResourceBytes + 1, 'x')));
  util::Status too_large = put_resource("f", "b", "big.png", *refused);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "file too large (5 MB cap)");

  for (int i = 0; i < 2; ++i) {
    util::Result<util::PendingFile> staged = pending_upload();
    ASSERT_TRUE(staged->write("csv"));
    util::Result<std::string> path = stage_param_file("b", "p", "data.csv", *staged);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (home.program_dir() / "param-files/b/p" / (i == 0 ? "data.csv" : "data-1.csv")).string());
  }
  util::Result<util::PendingFile> big = pending_upload();
  ASSERT_TRUE(big->write(std::string(kMaxStagedBytes + 1, 'x')));
  util::Result<std::string> big_path = stage_param_file("b", "p", "big", *big);
  ASSERT_FALSE(big_path);
  EXPECT_EQ(big_path.error(), "file too large (50 MB cap)");
  EXPECT_FALSE(fs::exists(home.program_dir() / "param-files/b/p/big"));
  // Pending uploads are unnamed: nothing but the library and the staging folder is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.program_dir()), fs::directory_iterator()), 2);
}

TEST_F(EditsTest, UploadNames) {
  EXPECT_EQ(upload_name("C:\\docs\\report.pdf"), "report.pdf");
  EXPECT_EQ(upload_name("/home/me/ photo.jpg "), "photo.jpg");
  // Only the last segment is considered, and these leave nothing usable: it is empty, blank, a dot
  // name or contains two dots in a row. The answer is nullopt, and choosing a substitute is left
  // to the caller.
  for (const char* unusable : {"", " ", ".", "..", "a/", "x..y", "/a/.."})
    EXPECT_EQ(upload_name(unusable), std::nullopt);
}

TEST_F(EditsTest, StagingFoldersMayNotLeadOutOfTheStagingFolder) {
  // Called for the directories it makes; the link itself plays no part in this test.
  link_outside("unused");
  fs::create_directories(home.program_dir() / "param-files");
  fs::create_directory_symlink(home.root() / "outside", home.program_dir() / "param-files" / "away");
  // This link stays inside the program directory but still leaves param-files, so staging has to
  // be confined to its own folder and not just to the home.
  fs::create_directory_symlink(buttons_dir(), home.program_dir() / "param-files" / "library");
  for (const char* button : {"away", "library"}) {
    util::Result<std::string> refused = stage_param_file(button, "p", "f", "x");
    ASSERT_FALSE(refused) << button;
    EXPECT_EQ(refused.error(), "invalid path");
  }
  // Second case: the staging root itself is the link. Checking the target only against the
  // resolved param-files would then pass, because both lie outside. remove_all deletes the links
  // from the first case without following them.
  fs::remove_all(home.program_dir() / "param-files");
  fs::create_directory_symlink(home.root() / "outside", home.program_dir() / "param-files");
  util::Result<std::string> through_root = stage_param_file("b", "p", "f", "x");
  ASSERT_FALSE(through_root);
  EXPECT_EQ(through_root.error(), "invalid path");
  EXPECT_TRUE(fs::is_empty(home.root() / "outside"));
}

TEST_F(EditsTest, StagingGivesUpAfterNineHundredNinetyNineNumbers) {
  const fs::path staging = home.program_dir() / "param-files" / "b" / "p";
  fs::create_directories(staging);
  home.write(".knobulate/param-files/b/p/data.csv", "");
  // With the plain name and numbers 1 to 998 taken, 999 is the last one tried. The next call uses
  // it, and the one after that must fail rather than overwrite a file or go on counting.
  for (int n = 1; n <= 998; ++n) home.write(".knobulate/param-files/b/p/data-" + std::to_string(n) + ".csv", "");
  util::Result<std::string> last = stage_param_file("b", "p", "data.csv", "x");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (staging / "data-999.csv").string());
  util::Result<std::string> refused = stage_param_file("b", "p", "data.csv", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many staged files");
}

// Links inside the library must not carry an edit outside it.
TEST_F(EditsTest, LinksLeadingOutOfTheLibraryAreRefused) {
  fs::path outside = link_outside("away");
  // A real bundle sits behind the link, so the refusals below come from where the link leads and
  // not from something being absent.
  home.write("outside/victim/button.yml", "id: victim\n");
  home.write("outside/folder.yml", "icon: outside\n");
  bundle("", "local");

  util::Status saved = save_button("away", def("new"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "invalid folder");
  util::Result<bool> tagged = tag_button("away", "victim", "x");
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error(), "unknown button");
  util::Status deleted = delete_button("away", "victim");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "invalid path");
  util::Status moved_out = move_button("away", "victim", "", std::nullopt);
  ASSERT_FALSE(moved_out);
  EXPECT_EQ(moved_out.error(), "invalid path");
  // The target needs the check as much as the source: without it a move into away would carry
  // local out of the library.
  util::Status moved_in = move_button("", "local", "away", std::nullopt);
  ASSERT_FALSE(moved_in);
  EXPECT_EQ(moved_in.error(), "invalid folder");
  util::Status resource = put_resource("away", "victim", "x.txt", "x");
  ASSERT_FALSE(resource);
  EXPECT_EQ(resource.error(), "unknown button");
  util::Status created = create_folder("away/sub");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "invalid folder");
  util::Status styled = set_folder_attrs("away", "star", std::nullopt);
  ASSERT_FALSE(styled);
  EXPECT_EQ(styled.error(), "unknown folder");
  // An empty folder would otherwise be deletable, so the refusal can only come from its location.
  fs::create_directories(outside / "empty");
  util::Status removed = delete_folder("away/empty");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "invalid path");
  util::Status renamed = rename_folder("away", "here");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "invalid folder");

  EXPECT_EQ(read(outside / "victim" / "button.yml"), "id: victim\n");
  EXPECT_EQ(read(outside / "folder.yml"), "icon: outside\n");
  EXPECT_TRUE(fs::exists(outside / "empty"));
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_FALSE(fs::exists(outside / "local"));
  EXPECT_FALSE(fs::exists(outside / "sub"));
  EXPECT_TRUE(fs::exists(bundle_dir("", "local") / "button.yml"));
}

TEST_F(EditsTest, DanglingLinksLeadingOutOfTheLibraryAreRefused) {
  fs::path dir = bundle("", "b");
  const fs::path target = home.root() / "planted.txt";
  // The link's target doesn't exist, so an existence check that follows links reports nothing
  // there, yet writing through the link would create the file outside. Links have to be examined
  // even when they lead to nothing.
  fs::create_symlink(target, dir / "res.txt");
  util::Status status = put_resource("", "b", "res.txt", "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "invalid file");
  EXPECT_FALSE(fs::exists(target));

  // The same for a directory: creating the missing folders for a save must not bring the link's
  // target into being.
  fs::create_symlink(home.root() / "planted-dir", buttons_dir() / "later");
  util::Status saved = save_button("later", def("x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "invalid folder");
  EXPECT_FALSE(fs::exists(home.root() / "planted-dir"));
}

// Where a link leads decides, not the fact that it is one. alias resolves to real inside the
// library, so the save lands in real/x and later edits through alias find it there.
TEST_F(EditsTest, LinksThatStayInsideTheLibraryAreFollowed) {
  fs::create_directories(buttons_dir() / "real");
  fs::create_directory_symlink(buttons_dir() / "real", buttons_dir() / "alias");
  ASSERT_TRUE(save_button("alias", def("x")));
  EXPECT_TRUE(fs::exists(buttons_dir() / "real" / "x" / "button.yml"));
  util::Result<bool> tagged = tag_button("alias", "x", "t");
  ASSERT_TRUE(tagged);
  EXPECT_TRUE(*tagged);
}

}  // namespace
}  // namespace store

// The pure helpers of the command-line modes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "cli/bundles.h"
#include "cli/validate.h"
#include "support/temp_home.h"

namespace cli {

// Readable failures (found by argument-dependent lookup).
void PrintTo(const BundleMatch& match, std::ostream* os) {
  *os << "{folder \"" << match.folder << "\", " << match.path << "}";
}

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(KnbResRefsTest, FindsBundleFilesNamedThroughTheVariable) {
  struct Case {
    std::string command;
    Strings refs;
  };
  const Case cases[] = {
      {"cat $KNB_RES/data/list.txt | sort", {"data/list.txt"}},
      {"cat $KNB_RES/{{file}}", {}},
      {"python3 \"$KNB_RES/run.py\" && echo $KNB_RES//x.sh;ls", {"run.py", "x.sh"}},
      {"a $KNB_RES/one b $KNB_RES/two", {"one", "two"}},
      {"cd $KNB_RES && ls", {}},  // the folder itself
      {"echo '$KNB_RES/q'|x", {"q"}},
      {"(cat $KNB_RES/p)", {"p"}},
      {"cat $KNB_RES/a\u00A0b", {"a"}},              // any white space ends the reference
      {"cat $KNB_RES{x}/lib/z.txt", {"lib/z.txt"}},  // a braced group after the name is skipped
      {"cat $KNB_RES{unclosed/z", {}},
      {"cat $KNB_RESOURCES", {"OURCES"}},
      {"no reference here", {}},
      {"$KNB_RES", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(knb_res_refs(c.command), c.refs) << c.command;
}

TEST(NormalizePathComponentsTest, DropsRootAndDotsAndAppliesParents) {
  struct Case {
    std::string path;
    Strings parts;
  };
  const Case cases[] = {
      {"/home/u/out.png", {"home", "u", "out.png"}},
      {"/a/./b/../c", {"a", "c"}},
      {"/../../x", {"x"}},
      {"a//b/", {"a", "b"}},
      {"/", {}},
      {"", {}},
      {"/home/u/../v/f", {"home", "v", "f"}},
      {"C:\\Users\\me", {"C:\\Users\\me"}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_path_components(c.path), c.parts) << c.path;
}

TEST(HomeTest, HomeThenUserProfileThenTmp) {
  ::setenv("HOME", "  /home/someone ", 1);
  ::setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(home(), "/home/someone");
  ::setenv("HOME", " \t", 1);
  EXPECT_EQ(home(), "/profile");
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "", 1);
  EXPECT_EQ(home(), "/tmp");
}

TEST(DuplicateIdMsgTest, NamesEveryPath) {
  std::vector<BundleMatch> matches = {{"a", "/lib/a/x"}, {"a/b", "/lib/a/b/x"}};
  EXPECT_EQ(duplicate_id_msg("x", matches),
            "duplicate id \"x\": 2 bundles share this directory name: /lib/a/x, /lib/a/b/x");
}

class FindBundlesTest : public ::testing::Test {
 protected:
  fs::path root() const { return home_.root() / "lib"; }
  void bundle(const fs::path& relative) const { home_.write(fs::path("lib") / relative / "button.yml", "id: x\n"); }

  test_support::TempHome home_;
};

TEST_F(FindBundlesTest, DepthFirstWithTheFolderOwnMatchFirst) {
  bundle("z/x");
  bundle("x");
  bundle("a/b/x");
  bundle("a/x");
  bundle("m/other");
  const std::vector<BundleMatch> expected = {
      {"", root() / "x"}, {"a", root() / "a/x"}, {"a/b", root() / "a/b/x"}, {"z", root() / "z/x"}};
  EXPECT_EQ(find_all_bundles_in(root(), "x"), expected);
  EXPECT_EQ(find_all_bundles_in(root(), "other"), (std::vector<BundleMatch>{{"m", root() / "m/other"}}));
}

TEST_F(FindBundlesTest, WhatIsNotABundleMatch) {
  bundle("X");          // names compare byte for byte
  bundle(".hidden/x");  // hidden folders are not read
  bundle("x");
  bundle("x/x");                                        // a bundle is never entered...
  home_.write("lib/plain/x/notes.txt", "");             // ...and a folder without button.yml is no bundle
  fs::create_directories(root() / "dir/x/button.yml");  // button.yml must be a file
  EXPECT_EQ(find_all_bundles_in(root(), "x"), (std::vector<BundleMatch>{{"", root() / "x"}}));
  EXPECT_TRUE(find_all_bundles_in(root() / "missing", "x").empty());
  EXPECT_TRUE(find_all_bundles_in(root() / "X" / "button.yml", "x").empty());  // the root must be a folder
}

TEST_F(FindBundlesTest, EightLevelsBelowTheRootAreRead) {
  bundle("1/2/3/4/5/6/7/8/x");    // folder at depth 8 is read
  bundle("1/2/3/4/5/6/7/8/9/y");  // folder at depth 9 is not
  EXPECT_EQ(find_all_bundles_in(root(), "x").size(), 1u);
  EXPECT_TRUE(find_all_bundles_in(root(), "y").empty());
}

TEST_F(FindBundlesTest, LinksAreFollowed) {
  bundle("real/x");
  fs::create_directories(root() / "links");
  fs::create_directory_symlink(root() / "real", root() / "links" / "via");
  std::vector<BundleMatch> found = find_all_bundles_in(root(), "x");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (BundleMatch{"links/via", root() / "links/via/x"}));
  EXPECT_EQ(found[1], (BundleMatch{"real", root() / "real/x"}));
}

// Links back up the tree would have the search read the library again at every level.
TEST_F(FindBundlesTest, LinksBackUpAreNotFollowed) {
  bundle("a/x");
  fs::create_directory_symlink(".", root() / "again");
  fs::create_directory_symlink("..", root() / "a" / "up");
  EXPECT_EQ(find_all_bundles_in(root(), "x"), (std::vector<BundleMatch>{{"a", root() / "a/x"}}));
}

}  // namespace
}  // namespace cli

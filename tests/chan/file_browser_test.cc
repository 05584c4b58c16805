// The phone's file browser, with a files root of its own inside the test's home folder.
#include "chan/file_browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "chan/phone_fixture.h"
#include "util/base64.h"

namespace chan {
namespace {

namespace fs = std::filesystem;
using util::Json;

class FileBrowserTest : public testing::PhoneTest {
 protected:
  FileBrowserTest() {
    root_ = home_.root() / "files";
    outside_ = home_.root() / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    ::setenv("KNB_FILES_ROOT", root_.c_str(), 1);
  }
  ~FileBrowserTest() override { ::unsetenv("KNB_FILES_ROOT"); }

  fs::path put(const fs::path& relative, const std::string& content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
    return root_ / relative;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::string> names(const Json& listing) {
    std::vector<std::string> out;
    for (const Json& entry : listing["entries"]) out.push_back(entry["name"]);
    return out;
  }

  fs::path root_;
  fs::path outside_;
};

TEST_F(FileBrowserTest, PhonePathsResolveBelowTheRoot) {
  const std::pair<std::string, fs::path> cases[] = {{"", root_},
                                                    {"/", root_},
                                                    {"///", root_},
                                                    {".", root_},
                                                    {"a//b/./c", root_ / "a" / "b" / "c"},
                                                    {"/a\\b", root_ / "a\\b"}};
  for (const auto& [phone, host] : cases) {
    util::Result<fs::path> resolved = fp_resolve(phone);
    ASSERT_TRUE(resolved.ok()) << phone;
    EXPECT_EQ(*resolved, host) << phone;
  }
  for (const char* climbing : {"..", "a/../b", "/../x", "a/.."}) {
    util::Result<fs::path> resolved = fp_resolve(climbing);
    ASSERT_FALSE(resolved.ok()) << climbing;
    EXPECT_EQ(resolved.error(), "path escapes root");
  }
}

TEST_F(FileBrowserTest, RootComesFromTheEnvironment) {
  ::setenv("KNB_FILES_ROOT", "   ", 1);
  EXPECT_EQ(ok("file_probe"), (Json{{"ok", true}, {"root", fs::canonical(home_.root()).string()}}));
  ::setenv("KNB_FILES_ROOT", (home_.root() / "missing").c_str(), 1);
  EXPECT_EQ(ok("file_probe")["root"], (home_.root() / "missing").string());
  EXPECT_THAT(error("file_list"), ::testing::StartsWith("root "));
  ::unsetenv("KNB_FILES_ROOT");
  ::unsetenv("HOME");
  EXPECT_EQ(error("file_probe"), "files root unavailable (HOME/USERPROFILE unset or empty)");
  EXPECT_EQ(error("file_list"), "files root unavailable (HOME/USERPROFILE unset or empty)");
  ::setenv("HOME", home_.root().c_str(), 1);
}

TEST_F(FileBrowserTest, ListPutsFilesBeforeFoldersByName) {
  put("b", "bb");
  put("a", "a");
  fs::create_directories(root_ / "A");
  fs::create_directories(root_ / "0dir");
  ::chmod((root_ / "a").c_str(), 04751);
  for (const Json& path : {Json(""), Json("/"), Json("."), Json(5)}) {
    Json listing = ok("file_list", {{"path", path}});
    EXPECT_EQ(names(listing), (std::vector<std::string>{"a", "b", "0dir", "A"})) << path;
    EXPECT_EQ(listing["path"], root_.string());
  }
  Json a = ok("file_list")["entries"][0];
  EXPECT_EQ(a["is_dir"], false);
  EXPECT_EQ(a["is_symlink"], false);
  EXPECT_EQ(a["size"], 1);
  EXPECT_EQ(a["perm"], 04751);
  EXPECT_GT(a["mtime"].get<uint64_t>(), 1700000000u);
  EXPECT_EQ(error("file_list", {{"path", "b"}}), (root_ / "b").string() + ": not a directory");
  EXPECT_THAT(error("file_list", {{"path", "nope"}}),
              ::testing::StartsWith((root_ / "nope").string() + ": No such file or directory"));
}

TEST_F(FileBrowserTest, LinksLeadingOutAreListedButNotFollowed) {
  std::ofstream(outside_ / "secret") << "s";
  fs::create_symlink(outside_ / "secret", root_ / "out");
  fs::create_directory_symlink(outside_, root_ / "outdir");
  fs::create_symlink(outside_ / "new-file", root_ / "dangling");
  put("in/ok", "fine");
  fs::create_symlink(root_ / "in" / "ok", root_ / "inner");

  Json entries = ok("file_list")["entries"];
  ASSERT_EQ(names(Json{{"entries", entries}}), (std::vector<std::string>{"dangling", "inner", "out", "outdir", "in"}));
  EXPECT_EQ(entries[3]["is_symlink"], true);
  EXPECT_EQ(entries[3]["is_dir"], false);

  const std::string data = util::base64_encode("x");
  struct Case {
    std::string method;
    Json params;
    std::string path;
  };
  const Case refused[] = {
      {"file_read", {{"path", "out"}}, "out"},
      {"file_list", {{"path", "outdir"}}, "outdir"},
      {"file_write", {{"path", "dangling"}, {"data", data}}, "dangling"},
      {"file_write", {{"path", "out"}, {"data", data}}, "out"},
      {"file_mkdir", {{"path", "dangling"}}, "dangling"},
  };
  for (const Case& c : refused)
    EXPECT_EQ(error(c.method, c.params), "path escapes root: " + (root_ / c.path).string()) << c.method;
  EXPECT_EQ(error("file_list", {{"path", "outdir/x"}}), "path escapes root");  // its folder leads out
  EXPECT_FALSE(fs::exists(outside_ / "new-file"));
  EXPECT_EQ(read(outside_ / "secret"), "s");

  // A link that stays inside is followed.
  EXPECT_EQ(util::base64_decode(ok("file_read", {{"path", "inner"}})["data"].get<std::string>()), "fine");

  // Deleting and renaming act on the links themselves.
  EXPECT_EQ(ok("file_delete", {{"path", "outdir"}}), (Json{{"ok", true}}));
  EXPECT_EQ(ok("file_rename", {{"from", "out"}, {"to", "in/moved"}}), (Json{{"ok", true}}));
  EXPECT_TRUE(fs::is_symlink(root_ / "in" / "moved"));
  EXPECT_EQ(ok("file_delete", {{"path", "in"}}), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "outdir")));
  EXPECT_FALSE(fs::exists(root_ / "in"));
  EXPECT_EQ(read(outside_ / "secret"), "s");
  EXPECT_TRUE(fs::is_directory(outside_));
}

TEST_F(FileBrowserTest, FifosAndDevicesAreNeitherReadNorWritten) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const std::string refused = (root_ / "pipe").string() + ": not a regular file";
  EXPECT_EQ(error("file_read", {{"path", "pipe"}}), refused);
  EXPECT_EQ(error("file_write", {{"path", "pipe"}, {"data", "eA=="}}), refused);
  EXPECT_EQ(error("file_write", {{"path", "pipe"}, {"data", "eA=="}, {"append", true}}), refused);
  fs::create_symlink("/dev/zero", root_ / "zero");
  ::setenv("KNB_FILES_ROOT", "/dev", 1);
  EXPECT_EQ(error("file_read", {{"path", "zero"}}), "/dev/zero: not a regular file");
  EXPECT_EQ(error("file_read", {{"path", "/"}}), "/dev: not a regular file");
}

TEST_F(FileBrowserTest, ReadIsOneChunk) {
  std::string content(131072, 'x');
  content[0] = 'a';
  put("exact", content);
  Json first = ok("file_read", {{"path", "exact"}});
  EXPECT_EQ(util::base64_decode(first["data"].get<std::string>()), content);
  EXPECT_EQ(first["eof"], false);
  EXPECT_EQ(first["size"], 131072);
  EXPECT_FALSE(first.contains("mime"));
  Json next = ok("file_read", {{"path", "exact"}, {"offset", 131072}});
  EXPECT_EQ(next["data"], "");
  EXPECT_EQ(next["eof"], true);
  // A negative or fractional offset counts as absent.
  EXPECT_EQ(ok("file_read", {{"path", "exact"}, {"offset", -5}, {"len", 1}})["data"], util::base64_encode("a"));
  EXPECT_EQ(ok("file_read", {{"path", "exact"}, {"offset", 1.5}, {"len", 1}})["data"], util::base64_encode("a"));
  EXPECT_THAT(error("file_read", {{"path", "missing"}}),
              ::testing::StartsWith((root_ / "missing").string() + ": No such file"));
}

TEST_F(FileBrowserTest, WriteReplacesOrAppends) {
  const std::string data = util::base64_encode("hello");
  EXPECT_EQ(ok("file_write", {{"path", "new.txt"}, {"data", data}}), (Json{{"ok", true}, {"size", 5}}));
  EXPECT_EQ(ok("file_write", {{"path", "new.txt"}, {"data", data}, {"append", true}}),
            (Json{{"ok", true}, {"size", 5}}));
  EXPECT_EQ(read(root_ / "new.txt"), "hellohello");
  ASSERT_TRUE(call("file_write", {{"path", "new.txt"}, {"data", util::base64_encode("hi")}, {"append", "true"}}).ok());
  EXPECT_EQ(read(root_ / "new.txt"), "hi");
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "new.txt").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(ok("file_write", {{"path", "empty"}}), (Json{{"ok", true}, {"size", 0}}));
}

TEST_F(FileBrowserTest, WriteRefusesBase64ThatIsNotStrict) {
  for (const char* data : {"aGk", "aGk=\n", "a*k=", "aGl="})
    EXPECT_THAT(error("file_write", {{"path", "f"}, {"data", data}}), ::testing::StartsWith("bad data: ")) << data;
  EXPECT_FALSE(fs::exists(root_ / "f"));
}

TEST_F(FileBrowserTest, MkdirMakesOneLevel) {
  EXPECT_EQ(ok("file_mkdir", {{"path", "a"}}), (Json{{"ok", true}}));
  EXPECT_TRUE(fs::is_directory(root_ / "a"));
  EXPECT_THAT(error("file_mkdir", {{"path", "a"}}), ::testing::StartsWith((root_ / "a").string() + ": File exists"));
  EXPECT_THAT(error("file_mkdir", {{"path", "x/y"}}),
              ::testing::StartsWith((root_ / "x" / "y").string() + ": No such file"));
}

TEST_F(FileBrowserTest, RenameNeedsTheTargetFolder) {
  put("a", "1");
  put("b", "2");
  EXPECT_EQ(error("file_rename", {{"from", "a"}, {"to", "no/such"}}), "target dir missing: " + (root_ / "no").string());
  EXPECT_EQ(ok("file_rename", {{"from", "a"}, {"to", "b"}}), (Json{{"ok", true}}));
  EXPECT_EQ(read(root_ / "b"), "1");
  EXPECT_THAT(error("file_rename", {{"from", "gone"}, {"to", "c"}}), ::testing::StartsWith("rename: No such file"));
  EXPECT_EQ(error("file_rename", {{"from", "b"}, {"to", "../c"}}), "path escapes root");
}

TEST_F(FileBrowserTest, DeleteRemovesTreesButNeverTheRoot) {
  put("d/e/f", "x");
  put("d/g", "y");
  EXPECT_EQ(ok("file_delete", {{"path", "d"}}), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(root_ / "d"));
  fs::create_directory_symlink(root_, root_ / "self");
  for (const char* path : {"/", "", "self/"})
    EXPECT_EQ(error("file_delete", {{"path", path}}), "refusing to delete root");
  EXPECT_THAT(error("file_delete", {{"path", "gone"}}), ::testing::StartsWith((root_ / "gone").string() + ": No such"));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(FileBrowserTest, StatDescribesThePathItself) {
  put("dir/f", "abc");
  Json entry = ok("file_stat", {{"path", "dir"}})["entry"];
  EXPECT_EQ(entry["name"], "dir");
  EXPECT_EQ(entry["is_dir"], true);
  EXPECT_EQ(ok("file_stat", {{"path", "dir/f"}})["entry"]["size"], 3);
  EXPECT_EQ(ok("file_stat")["entry"]["name"], "files");
}

}  // namespace
}  // namespace chan

// A bundle's resource files for phones: names, bundles, whole files and chunks.
#include "chan/bundle_resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "chan/phone_fixture.h"
#include "util/base64.h"

namespace chan {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Works on one bundle, "b" in folder "f", whose files the tests fill with a known byte pattern and
// read back through get_resource.
class BundleResourceTest : public testing::PhoneTest {
 protected:
  // button() returns the path of the button's file, so its parent is the bundle folder.
  BundleResourceTest() { bundle_ = button("b", "command: x\n", "f").parent_path(); }

  std::string file(const std::string& name, size_t size) {
    std::string content(size, '\0');
    // As 13 is odd, the low byte runs through all 256 values before it repeats: 0, 13, 26 and so
    // on, with index 20 giving 260, stored as 4. The content is therefore truly binary, and a
    // slice that starts a few bytes off does not match.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 13);
    // The home helper takes paths relative to its root, while bundle_ is a full path.
    home_.write(fs::relative(bundle_, home_.root()) / name, content);
    return content;
  }
  Json ask(const std::string& name) { return {{"id", "b"}, {"folder", "f"}, {"file", name}}; }

  fs::path bundle_;
};

TEST_F(BundleResourceTest, BadNamesAndUnknownBundles) {
  for (const char* name : {"../b/button.yml", "a/../x", "/etc/passwd", "a\\b", "   ", ""})
    EXPECT_EQ(error("get_resource", ask(name)), "invalid file") << name;
  // The length is given because a plain C string would end at the zero byte and ask for "a".
  EXPECT_EQ(error("get_resource", ask(std::string("a\0b", 3))), "invalid file");
  // The first two would lead to existing folders if the dots were resolved: "f/.." with "b" to a
  // bundle's place in the library root, and "f/b" with ".." back to "f". The last, with id and
  // folder both empty, would name the library itself.
  const Json unknown[] = {{{"id", "b"}, {"folder", "f/.."}, {"file", "x"}},
                          {{"id", ".."}, {"folder", "f/b"}, {"file", "x"}},
                          {{"id", "b"}, {"folder", "elsewhere"}, {"file", "x"}},
                          {{"id", "b"}, {"folder", "/tmp"}, {"file", "x"}},
                          {{"id", ""}, {"folder", ""}, {"file", "x"}}};
  for (const Json& params : unknown) EXPECT_EQ(error("get_resource", params), "unknown button") << params.dump();
  // A link in the library leads to the home folder, where a button.yml is then written. The file
  // can be reached through the link, so the refusal comes from the bundle lying outside the
  // library and not from a missing file.
  fs::create_directory_symlink(home_.root(), home_.root() / library() / "away");
  home_.write("button.yml", "id: away\n");
  EXPECT_EQ(error("get_resource", {{"id", "away"}, {"file", "button.yml"}}), "unknown button");
}

TEST_F(BundleResourceTest, FilesOutsideTheBundleOrNotThereAreNotFound) {
  home_.write("secret.txt", "s");
  fs::create_symlink(home_.root() / "secret.txt", bundle_ / "link.txt");
  // Opening a pipe for reading normally blocks until a writer comes, so a request that opened it
  // that way would hang here. Both the whole-file and the chunk request are tried.
  ASSERT_EQ(::mkfifo((bundle_ / "pipe").c_str(), 0600), 0);
  for (const char* name : {"missing.png", "link.txt", ".", "pipe"})
    EXPECT_EQ(error("get_resource", ask(name)), "not found") << name;
  Json chunk = ask("pipe");
  chunk["offset"] = 0;
  EXPECT_EQ(error("get_resource", chunk), "not found");
  // A "." step is accepted, unlike the ".." steps refused above.
  EXPECT_TRUE(call("get_resource", ask("./button.yml")).ok());
}

TEST_F(BundleResourceTest, WholeFilesUpToTheReplyBudget) {
  const std::string png = file("icon.png", 150000);
  Json whole = ok("get_resource", ask("icon.png"));
  EXPECT_EQ(whole["mime"], "image/png");
  EXPECT_EQ(whole["size"], 150000);
  EXPECT_EQ(util::base64_decode(whole["data"].get<std::string>()), png);
  EXPECT_FALSE(whole.contains("eof"));

  // {"data":"…","mime":"image/png","size":196191} is 261,632 bytes of compact JSON: it fits at
  // the byte, and three bytes more take four more base64 letters.
  file("fits.png", 196191);
  EXPECT_EQ(util::to_compact(ok("get_resource", ask("fits.png"))).size(), 261632u);
  // 196192 bytes need 65398 groups of four letters, 261592 in all, and the 44 bytes of JSON around
  // them make 261636. That is below the 262144 in the message but still refused: the largest reply
  // that fits, 261632, leaves 512 bytes of the limit unused.
  file("over.png", 196192);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error("get_resource", ask("over.png")), "too large \u2014 use offset/len chunks");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[chan] get_resource whole-file refused: over.png (196192 raw bytes, 261636 encoded bytes, limit "
            "262144)\n");

  file("huge.bin", 6000000);
  // Far larger files get the shorter message, without the advice to ask for chunks.
  EXPECT_EQ(error("get_resource", ask("huge.bin")), "too large");
}

TEST_F(BundleResourceTest, ChunksCarryTheMediaType) {
  const std::string content = file("PHOTO.JPG", 300000);
  Json first = ask("PHOTO.JPG");
  // Without a length the chunk is 131072 bytes, and the size in the reply remains that of the
  // whole file.
  first["offset"] = 0;
  Json chunk = ok("get_resource", first);
  EXPECT_EQ(chunk["mime"], "image/jpeg");
  EXPECT_EQ(chunk["size"], 300000);
  EXPECT_EQ(chunk["eof"], false);
  EXPECT_EQ(util::base64_decode(chunk["data"].get<std::string>()), content.substr(0, 131072));
  Json last = ask("PHOTO.JPG");
  // 250000 plus 100000 runs past the end at 300000, so the chunk is cut to the remaining 50000
  // bytes and marked as the last.
  last["len"] = 100000;
  last["offset"] = 250000;
  chunk = ok("get_resource", last);
  EXPECT_EQ(chunk["eof"], true);
  EXPECT_EQ(util::base64_decode(chunk["data"].get<std::string>()), content.substr(250000));
}

// A type that is not known falls back to application/octet-stream, and so does ".png", whose
// leading dot starts a name and not an extension.
TEST(ResourceMimeTest, ByExtensionInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {{"a.md", "text/plain"},
                                                       {"a.LOG", "text/plain"},
                                                       {"a.csv", "text/csv"},
                                                       {"a.json", "application/json"},
                                                       {"a.Yml", "application/yaml"},
                                                       {"a.xml", "application/xml"},
                                                       {"a.pdf", "application/pdf"},
                                                       {"PHOTO.JPG", "image/jpeg"},
                                                       {"a.jpeg", "image/jpeg"},
                                                       {"a.gif", "image/gif"},
                                                       {"a.webp", "image/webp"},
                                                       {"a.heic", "image/heic"},
                                                       {"a.svg", "image/svg+xml"},
                                                       {"a.mp4", "video/mp4"},
                                                       {"a.mov", "video/quicktime"},
                                                       {"a.mp3", "audio/mpeg"},
                                                       {"a.m4a", "audio/mp4"},
                                                       {"dir/a.png", "image/png"},
                                                       {"README", "application/octet-stream"},
                                                       {"a.exe", "application/octet-stream"},
                                                       {"a.\xff", "application/octet-stream"},
                                                       {".png", "application/octet-stream"}};
  for (const auto& [name, type] : cases) EXPECT_EQ(resource_mime(name), type) << name;
}

}  // namespace
}  // namespace chan

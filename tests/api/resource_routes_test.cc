// The resource routes through the router: reading and uploading a bundle's files, their caps,
// and every way of pointing them out of the library.
#include "api/resource_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "api/route_client.h"
#include "store/edits.h"
#include "util/fs.h"

namespace api {
namespace {

namespace fs = std::filesystem;
using api_test::file_part;
using api_test::form_body;
using api_test::kFormType;
using api_test::kRouteToken;
using api_test::RouteClient;
using api_test::Sent;

// Reads and uploads the files of button bundles through the router, and checks both the reply and
// what ends up on disk. The fixture writes two buttons, "root" at the top of the library and "b"
// in the folder "f", with a few files to read. The refusal tests first plant links, a pipe and
// folders outside the library, then run a table of requests against them. The upload tests also
// check that refused data appears neither behind a link nor as a leftover in the program folder.
class ResourceRoutesTest : public ::testing::Test {
 protected:
  ResourceRoutesTest() {
    client_.button("root");
    client_.button("b", "command: 'true'\n", "f");
    // The upper-case extension is for the type lookup, which must still find image/png; README has
    // no extension and gets the general binary type.
    client_.home().write(".knobulate/buttons/root/icon.PNG", "png-bytes");
    client_.home().write(".knobulate/buttons/root/README", "read me");
    client_.home().write(".knobulate/buttons/f/b/data.yml", "a: 1\n");
  }

  Response get(const std::string& query, bool with_token = true) {
    return client_.send("GET", "/api/resource?" + query, {std::nullopt, "", with_token});
  }
  Response upload(const std::string& query, const std::string& body, bool with_token = true) {
    return client_.send("POST", "/api/resource/upload?" + query, {body, kFormType, with_token});
  }
  fs::path bundle(const std::string& relative) const { return client_.home().program_dir() / "buttons" / relative; }

  RouteClient client_;
};

TEST_F(ResourceRoutesTest, ServesFilesWithTheirTypes) {
  Response reply = get("id=root&file=icon.PNG");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "png-bytes");
  EXPECT_EQ(api_test::header_of(reply, "Content-Type"), "image/png");
  EXPECT_EQ(api_test::header_of(get("id=root&file=README"), "Content-Type"), "application/octet-stream");
  reply = get("id=b&folder=f&file=data.yml");
  EXPECT_EQ(reply.body, "a: 1\n");
  EXPECT_EQ(api_test::header_of(reply, "Content-Type"), "text/x-yaml");
  // There is no folder x: "x/../f" is worked out to "f" all the same.
  EXPECT_EQ(get("id=b&folder=x/../f&file=data.yml").status, 200u) << "a \"..\" that stays inside is served";
}

TEST_F(ResourceRoutesTest, FilesAreServedInertWhateverTheyHold) {
  client_.home().write(".knobulate/buttons/root/page.html", "<script>fetch('/api/buttons')</script>");
  client_.home().write(".knobulate/buttons/root/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script/></svg>");
  for (std::string_view file : {"page.html", "pic.svg", "icon.PNG"}) {
    Response reply = get("id=root&file=" + std::string(file));
    ASSERT_EQ(reply.status, 200u) << file;
    EXPECT_EQ(api_test::header_of(reply, "X-Content-Type-Options"), "nosniff") << file;
    // A sandbox policy with no exceptions makes the browser treat an opened file as a foreign
    // origin and run none of its scripts, while nosniff keeps it from guessing another type. The
    // PNG is in the list to show that the headers do not depend on the type.
    EXPECT_EQ(api_test::header_of(reply, "Content-Security-Policy"), "sandbox") << file;
  }
  EXPECT_EQ(api_test::header_of(get("id=root&file=page.html"), "Content-Type"), "text/html");
}

TEST_F(ResourceRoutesTest, TheTokenComesByHeaderOrAsT) {
  EXPECT_EQ(get(std::string("id=root&file=README&t=") + kRouteToken, false).status, 200u);
  EXPECT_EQ(get("id=root&file=README&t=wrong", true).status, 200u) << "a good header with a wrong t";
  Response refused = get("id=root&file=README&t=", false);
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, R"({"error":"invalid or missing bearer token"})");
  EXPECT_EQ(get("id=root&file=README&t=wrong", false).status, 401u);
  // Upload takes the header only.
  Response upload_by_t = upload(std::string("id=root&t=") + kRouteToken, form_body({file_part("x", "x")}), false);
  EXPECT_EQ(upload_by_t.status, 401u);
}

TEST_F(ResourceRoutesTest, GetRefusals) {
  fs::create_directories(client_.home().root() / "outside");
  client_.home().write("outside/secret.txt", "secret");
  fs::create_symlink(client_.home().root() / "outside/secret.txt", bundle("root/leak.txt"));
  fs::create_symlink(client_.home().root() / "outside", bundle("away"));
  // The target of this link lies inside the library, so it is served; the two links above lead out
  // and are refused.
  fs::create_symlink(bundle("root/README"), bundle("root/inside-link"));
  ::mkfifo(bundle("root/pipe").c_str(), 0600);
  struct Case {
    const char* query;
    unsigned status;
    const char* body;
  };
  // "invalid file" is about the text of the name: a slash, a backslash, a NUL or two dots in a
  // row, so even x..png is refused. "invalid path" is about the id and folder, or about where the
  // path leads once links are followed. "not found" covers what is missing or not a regular file.
  // The pipe has no writer, so a plain blocking open for reading would hang the test.
  const Case cases[] = {
      {"id=root", 400, "Failed to deserialize query string: missing field `file`"},
      {"file=x", 400, "Failed to deserialize query string: missing field `id`"},
      {"id=root&file=../b/data.yml", 400, "invalid file"},
      {"id=root&file=a\\b", 400, "invalid file"},
      {"id=root&file=x..png", 400, "invalid file"},
      {"id=root&file=%2Fetc%2Fpasswd", 400, "invalid file"},
      {"id=root&file=README%00.png", 400, "invalid file"},  // the system would stop at the NUL
      {"id=root%00zz&file=README", 400, "invalid path"},
      {"id=root&folder=%00x&file=README", 400, "invalid path"},
      {"id=../..&file=etc", 400, "invalid path"},
      {"id=..&folder=..&file=x", 400, "invalid path"},
      {"id=root&folder=%2Ftmp&file=x", 400, "invalid path"},
      {"id=root&file=leak.txt", 400, "invalid path"},             // a link leading out
      {"id=.&folder=away&file=secret.txt", 400, "invalid path"},  // a folder link leading out
      {"id=root&file=missing", 404, "not found"},
      {"id=root&file=", 404, "not found"},  // the bundle folder itself
      {"id=root&file=pipe", 404, "not found"},
      {"id=root&file=inside-link", 200, "read me"},
  };
  for (const Case& c : cases) {
    Response reply = get(c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, c.body) << c.query;
  }
}

TEST_F(ResourceRoutesTest, GetServesFiveMebibytesAndNotOneByteMore) {
  client_.home().write(".knobulate/buttons/root/cap.bin", std::string(store::kMaxResourceBytes, 'c'));
  client_.home().write(".knobulate/buttons/root/over.bin", std::string(store::kMaxResourceBytes + 1, 'o'));
  EXPECT_EQ(get("id=root&file=cap.bin").body.size(), store::kMaxResourceBytes);
  Response over = get("id=root&file=over.bin");
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, "too large");
}

TEST_F(ResourceRoutesTest, UploadsStoreEachPartUnderItsName) {
  Response reply =
      upload("id=b&folder=f",
             form_body({file_part("C:\\Users\\me\\logo.png", "logo"), file_part("/home/me/pics/photo.jpg", "photo")}));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  // Each name is cut to what follows its last slash or backslash, which leaves logo.png and
  // photo.jpg. The reply names the last part stored.
  EXPECT_EQ(reply.body, R"({"file":"photo.jpg"})");
  EXPECT_EQ(*util::read_file(bundle("f/b/logo.png")), "logo");
  EXPECT_EQ(*util::read_file(bundle("f/b/photo.jpg")), "photo");

  // Parts without a usable name are "upload.bin"; an explicit name takes every part, the last wins.
  reply = upload("id=root&file=*", form_body({file_part("..", "dots"), {"form-data; name=field", "field"}}));
  // "*" counts as no name given. Both parts fall back to upload.bin and the second overwrites the
  // first, where a staged parameter file would get a "-1" name.
  EXPECT_EQ(reply.body, R"({"file":"upload.bin"})");
  EXPECT_EQ(*util::read_file(bundle("root/upload.bin")), "field");
  reply = upload("id=root&file=icon.PNG", form_body({file_part("a", "one"), file_part("b", "two")}));
  EXPECT_EQ(reply.body, R"({"file":"icon.PNG"})");
  EXPECT_EQ(*util::read_file(bundle("root/icon.PNG")), "two");
}

TEST_F(ResourceRoutesTest, UploadRefusals) {
  fs::create_directories(client_.home().root() / "outside/victim");
  client_.home().write("outside/victim/button.yml", "id: victim\n");
  fs::create_symlink(client_.home().root() / "outside", bundle("away"));
  // The target of this link does not exist: a write that followed the link would create it, and
  // the check after the loop looks for that.
  fs::create_symlink(client_.home().root() / "outside/planted.txt", bundle("root/planted.txt"));
  // A folder without a button.yml is no bundle to upload to. The victim folder does have one, so
  // the link on the way there is what gets it refused.
  fs::create_directories(bundle("plain"));
  const std::string one_part = form_body({file_part("a.txt", "x")});
  struct Case {
    std::string query;
    std::string body;
    std::string content_type;
    unsigned status;
    std::string reply;
  };
  // The file name may be left out of the query, but one given empty is refused. The id "../root"
  // under f would work out to the real bundle root; reading serves a ".." that stays inside,
  // uploading does not.
  const Case cases[] = {
      {"folder=f", one_part, kFormType, 400, "Failed to deserialize query string: missing field `id`"},
      {"id=root", one_part, "text/plain", 400, "Invalid `boundary` for `multipart/form-data` request"},
      {"id=root&file=", one_part, kFormType, 400, R"({"error":"invalid file"})"},
      {"id=root&file=a/b", one_part, kFormType, 400, R"({"error":"invalid file"})"},
      {"id=root&file=x..png", one_part, kFormType, 400, R"({"error":"invalid file"})"},
      {"id=missing", one_part, kFormType, 400, R"({"error":"unknown button"})"},
      {"id=plain", one_part, kFormType, 400, R"({"error":"unknown button"})"},
      {"id=../root&folder=f", one_part, kFormType, 400, R"({"error":"unknown button"})"},
      {"id=root&folder=..", one_part, kFormType, 400, R"({"error":"unknown button"})"},
      {"id=victim&folder=away", one_part, kFormType, 400, R"({"error":"unknown button"})"},
      {"id=root&file=planted.txt", one_part, kFormType, 400, R"({"error":"invalid file"})"},
      {"id=root", form_body({}), kFormType, 400, R"({"error":"no file field"})"},
      {"id=root", one_part.substr(0, one_part.size() - 12), kFormType, 400,
       R"({"error":"Error parsing `multipart/form-data` request"})"},
      {"id=root", one_part.substr(0, 60), kFormType, 400, R"({"error":"no file field"})"},  // ends in a head
  };
  for (const Case& c : cases) {
    // Sent directly and not through upload(), since the content type differs between rows.
    Response reply = client_.send("POST", "/api/resource/upload?" + c.query, {c.body, c.content_type});
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, c.reply) << c.query;
  }
  EXPECT_FALSE(fs::exists(client_.home().root() / "outside/planted.txt"));
  EXPECT_FALSE(fs::exists(client_.home().root() / "outside/victim/a.txt"));
  EXPECT_TRUE(fs::is_empty(bundle("plain")));
}

TEST_F(ResourceRoutesTest, UploadCapsAtTheExactByte) {
  const std::string cap(store::kMaxResourceBytes, 'c');
  Response reply = upload("id=root&file=cap.bin", form_body({file_part("f", cap)}));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(fs::file_size(bundle("root/cap.bin")), store::kMaxResourceBytes);

  // A part one byte over the cap passes the body limit: 413, nothing of it stored, the part
  // before it kept.
  reply = upload("id=root", form_body({file_part("first.txt", "1"), file_part("over.bin", cap + "c")}));
  // The status is 413 here, where the route for parameter files answers 400 to a part over its
  // cap.
  EXPECT_EQ(reply.status, 413u);
  // The x in the raw string's delimiter is needed because the text holds a closing bracket
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(reply.body, R"x({"error":"file too large (5 MB cap)"})x");
  EXPECT_TRUE(fs::exists(bundle("root/first.txt")));
  EXPECT_FALSE(fs::exists(bundle("root/over.bin")));

  // A body past the route's limit fails while the part is read; after the last part, it ends
  // the parts.
  reply = upload("id=root", form_body({file_part("huge.bin", cap + std::string(70000, 'h'))}));
  // With 70000 bytes beyond the cap the body limit is passed as well, so reading fails before the
  // size of the part can be judged.
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"({"error":"Error parsing `multipart/form-data` request"})");
  reply =
      upload("id=root", form_body({file_part("small.txt", "s")}) + std::string(store::kMaxResourceBytes + 70000, ' '));
  // The closing boundary comes long before the limit, so small.txt is already whole when the
  // blanks run over it; they belong to no part.
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"file":"small.txt"})");
  EXPECT_FALSE(fs::exists(bundle("root/huge.bin")));
  // The one entry is the buttons folder, even after the refused and broken uploads above.
  EXPECT_EQ(std::distance(fs::directory_iterator(client_.home().program_dir()), fs::directory_iterator()), 1)
      << "nothing received stays in the program folder";
}

}  // namespace
}  // namespace api

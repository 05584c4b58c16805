// The library routes through the router: the listing, each edit's reply, and the order of the
// body refusals, the token and the library's own refusals.
#include "api/library_routes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "api/route_client.h"
#include "model/button_def.h"
#include "util/fs.h"

namespace api {
namespace {

namespace fs = std::filesystem;
using api_test::RouteClient;
using api_test::Sent;

// GoogleTest builds a new fixture for each test, so each one starts with its own client_. The
// tests send an edit through client_, check the reply, then read the files under client_.home() to
// see what the edit did on disk.
class LibraryRoutesTest : public ::testing::Test {
 protected:
  fs::path buttons() const { return client_.home().program_dir() / "buttons"; }
  // Returns the raw text of the order file, so the tests compare the exact id list. A file that
  // can't be read gives "(none)", a readable mismatch instead of a dereferenced failure.
  std::string order_file(const std::string& key) const {
    util::Result<std::string> text = util::read_file(client_.home().program_dir() / "order" / (key + ".json"));
    return text ? *text : "(none)";
  }
  Response post(const std::string& path, const std::string& json) { return client_.post_json(path, json); }

  RouteClient client_;
};

TEST_F(LibraryRoutesTest, ListsTheLibraryWithSortedKeys) {
  Response empty = client_.send("GET", "/api/buttons");
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, R"({"broken":[],"buttons":[],"folders":[]})");
  EXPECT_EQ(client_.send("GET", "/api/buttons", {std::nullopt, "", false}).status, 401u);

  client_.button("b", "command: 'true'\n", "tools");
  client_.home().write(".knobulate/buttons/tools/folder.yml", "icon: wrench\n");
  util::Json listing = RouteClient::json_of(client_.send("GET", "/api/buttons?ignored=1"));
  ASSERT_EQ(listing["buttons"].size(), 1u);
  EXPECT_EQ(listing["buttons"][0]["folder"], "tools");
  // tools/folder.yml sets an icon and no order, and the missing order is listed as null rather
  // than left out.
  EXPECT_EQ(listing["folders"][0],
            (util::Json{{"icon", "wrench"}, {"name", "tools"}, {"order", nullptr}, {"path", "tools"}}));
}

TEST_F(LibraryRoutesTest, FolderEdits) {
  EXPECT_EQ(post("/api/folder/create", R"({"folder":"a/b"})").body, R"({"ok":true})");
  EXPECT_EQ(*util::read_file(buttons() / "a/b/folder.yml"), "icon: folder\n");
  // Gives the file values that create would not write, so the second create shows that an existing
  // folder.yml is kept as it is and the call still succeeds.
  client_.home().write(".knobulate/buttons/a/b/folder.yml", "icon: star\norder: 3\nkeep: me\n");
  EXPECT_EQ(post("/api/folder/create", R"({"folder":"a/b"})").status, 200u);
  EXPECT_EQ(*util::read_file(buttons() / "a/b/folder.yml"), "icon: star\norder: 3\nkeep: me\n");

  // The icon is trimmed, the order may be negative, and keep, which is not among the fields sent,
  // must survive the rewrite.
  EXPECT_EQ(post("/api/folder/attrs", R"({"folder":"a/b","icon":" bolt ","order":-2})").body, R"({"ok":true})");
  EXPECT_EQ(*util::read_file(buttons() / "a/b/folder.yml"), "icon: bolt\norder: -2\nkeep: me\n");
  // Leaving out icon and order removes both keys from the file; it doesn't mean leave them
  // unchanged.
  EXPECT_EQ(post("/api/folder/attrs", R"({"folder":"a/b"})").status, 200u);
  EXPECT_EQ(*util::read_file(buttons() / "a/b/folder.yml"), "keep: me\n");

  // The two elements stand for old and new_leaf. new_leaf replaces just the last component, so a/b
  // becomes a/c and not c.
  EXPECT_EQ(post("/api/folder/rename", R"(["a/b","c"])").body, R"({"ok":true})") << "an array by position";
  EXPECT_TRUE(fs::exists(buttons() / "a/c/folder.yml"));
  EXPECT_EQ(post("/api/folder/delete", R"({"folder":"a/c"})").body, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(buttons() / "a/c"));
}

TEST_F(LibraryRoutesTest, ButtonEdits) {
  client_.button("x", "command: 'true'\ntags: [old]\n");
  client_.button("y");
  client_.button("z");
  // The tag is trimmed and lowercased before it is stored: " New " becomes new.
  EXPECT_EQ(post("/api/button/tag", R"({"folder":"","id":"x","tag":" New "})").body, R"({"added":true,"ok":true})");
  const std::string tagged = *util::read_file(buttons() / "x/button.yml");
  EXPECT_EQ(model::ButtonDef::from_yaml(tagged)->tags, (std::vector<std::string>{"new", "old"}));
  // Besides the repeated id, the missing folder means the root, and a tag the button already has
  // gives added false. Folder create differs on repeated fields and answers 422.
  EXPECT_EQ(post("/api/button/tag", R"({"id":"nope","id":"x","tag":"new"})").body, R"({"added":false,"ok":true})")
      << "the last of a repeated key counts";
  EXPECT_EQ(*util::read_file(buttons() / "x/button.yml"), tagged);

  // No order was saved before, yet the file then lists all three ids, with z at index 0 and the
  // others behind it.
  EXPECT_EQ(post("/api/button/move", R"({"from_folder":"","id":"z","to_folder":"","to_index":0})").body,
            R"({"ok":true})");
  EXPECT_EQ(order_file("_root"), R"(["z","x","y"])");
  EXPECT_EQ(post("/api/button/move", R"({"from_folder":"","id":"z","to_folder":"","to_index":1000})").status, 200u);
  EXPECT_EQ(order_file("_root"), R"(["x","y","z"])");
  // A null index appends. ghost has no bundle, and its id still enters the order file.
  EXPECT_EQ(post("/api/button/move", R"({"from_folder":"","id":"ghost","to_folder":"","to_index":null})").status, 200u)
      << "a move within one folder looks for no bundle";
  EXPECT_EQ(order_file("_root"), R"(["x","y","z","ghost"])");
  // By position: from_folder, id, to_folder, to_index. sub has no bundle yet, so the move also
  // creates the folder.
  EXPECT_EQ(post("/api/button/move", R"(["","y","sub",null])").body, R"({"ok":true})");
  EXPECT_TRUE(fs::exists(buttons() / "sub/y/button.yml"));

  EXPECT_EQ(post("/api/button/delete", R"({"folder":"sub","id":"y"})").body, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(buttons() / "sub/y"));
}

// The cases share one home and run in turn, which works because each is refused and so changes
// nothing a later one needs. x stands both in the root and in taken, so moving it from taken to
// the root, or renaming taken to x, collides.
TEST_F(LibraryRoutesTest, RefusalsInTheirOrder) {
  client_.button("x");
  client_.button("x", "command: 'true'\n", "taken");
  fs::create_directories(client_.home().root() / "outside/victim");
  client_.home().write("outside/victim/button.yml", "id: victim\n");
  struct Case {
    const char* path;
    Sent sent;
    unsigned status;
    // Empty means that the loop checks the status alone.
    std::string body;
  };
  // Without a token, a malformed body gives 400 and an absent content type 415; a well-formed body
  // gets as far as the 401. With the token, a body of the wrong shape is 422, and the library's
  // own refusals come last as 400 with a JSON error. An empty array is a legal body for tag, whose
  // fields have defaults, so it fails later on the blank id, while create insists on folder.
  const Case cases[] = {
      {"/api/folder/create", {"{", "application/json", false}, 400, ""},  // the body before the token
      {"/api/folder/create",
       {R"({"folder":"n"})", "", false},
       415,
       "Expected request with `Content-Type: application/json`"},
      {"/api/folder/create",
       {R"({"folder":"n"})", "application/json", false},
       401,
       R"({"error":"invalid or missing bearer token"})"},
      {"/api/folder/create",
       {R"({})", "application/json"},
       422,
       "Failed to deserialize the JSON body into the target type: missing field `folder`"},
      {"/api/folder/create",
       {R"({"folder":"a","folder":"b"})", "application/json"},
       422,
       "Failed to deserialize the JSON body into the target type: duplicate field `folder`"},
      {"/api/button/move",
       {R"({"from_folder":"","id":"x","to_folder":"","to_index":-1})", "application/json"},
       422,
       ""},
      {"/api/button/move",
       {R"({"from_folder":"","id":"x","to_folder":"","to_index":1.5})", "application/json"},
       422,
       ""},
      {"/api/folder/attrs", {R"({"folder":"a","order":"3"})", "application/json"}, 422, ""},
      {"/api/folder/create", {R"({"folder":""})", "application/json"}, 400, R"({"error":"invalid folder"})"},
      {"/api/folder/create",
       {R"({"folder":"1/2/3/4/5/6/7/8/9"})", "application/json"},
       400,
       R"x({"error":"folder too deep (max 8)"})x"},
      {"/api/folder/attrs", {R"({"folder":""})", "application/json"}, 400, R"({"error":"cannot style root"})"},
      {"/api/folder/attrs", {R"({"folder":"nope"})", "application/json"}, 400, R"({"error":"unknown folder"})"},
      {"/api/folder/rename",
       {R"({"old":"taken","new_leaf":".hidden"})", "application/json"},
       400,
       R"({"error":"invalid name"})"},
      {"/api/folder/rename",
       {R"({"old":"taken","new_leaf":"x"})", "application/json"},
       400,
       R"({"error":"target already exists"})"},
      {"/api/folder/delete", {R"({"folder":"taken"})", "application/json"}, 400, R"({"error":"folder isn't empty"})"},
      {"/api/button/tag", {"[]", "application/json"}, 400, R"({"error":"invalid id"})"},
      {"/api/button/tag", {R"({"id":"x","tag":"  "})", "application/json"}, 400, R"({"error":"invalid tag"})"},
      {"/api/button/tag",
       {R"({"folder":"../outside","id":"victim","tag":"t"})", "application/json"},
       400,
       R"({"error":"unknown button"})"},
      {"/api/button/move",
       {R"({"from_folder":"taken","id":"x","to_folder":"","to_index":0})", "application/json"},
       400,
       R"({"error":"target already exists"})"},
      {"/api/button/move",
       {R"({"from_folder":"..","id":"outside","to_folder":"","to_index":0})", "application/json"},
       400,
       R"({"error":"invalid path"})"},
      {"/api/button/delete", {R"({"folder":"","id":"a\\b"})", "application/json"}, 400, R"({"error":"invalid id"})"},
      {"/api/button/delete", {R"({"folder":"taken","id":"."})", "application/json"}, 400, R"({"error":"invalid id"})"},
      {"/api/button/delete",
       {R"({"folder":"../outside","id":"victim"})", "application/json"},
       400,
       R"({"error":"invalid path"})"},
  };
  for (const Case& c : cases) {
    Response reply = client_.send("POST", c.path, c.sent);
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.sent.body.value_or("");
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.path << " " << c.sent.body.value_or("");
    }
  }
  // n is the folder named in the 415 and 401 cases, which must not have created it.
  EXPECT_FALSE(fs::exists(buttons() / "n"));
  EXPECT_EQ(*util::read_file(client_.home().root() / "outside/victim/button.yml"), "id: victim\n");
  EXPECT_TRUE(fs::exists(buttons() / "taken/x/button.yml"));
}

}  // namespace
}  // namespace api

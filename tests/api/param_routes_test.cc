// The parameter routes through the router: option replies and refusals, and parameter files.
#include "api/param_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using api_test::RouteClient;
using api_test::Sent;

// Sends requests through the router and checks the replies of two groups of routes: those that
// resolve a parameter's options, and the one that stores uploaded files for a parameter. The
// fixture writes one button, "pick", whose parameters lead to different outcomes: a bounded
// number, options split at tabs, output kept whole, a failing command and no command. The option
// tests look at the reply alone. The file tests also look into the program folder, both for what
// was stored and for what a refused request must not leave there.
class ParamRoutesTest : public ::testing::Test {
 protected:
  ParamRoutesTest() {
    // printf turns the backslash-t pairs into tabs, so choice prints "One", a tab and "1", then
    // "Two", a tab and whatever n is: the value sent for n comes back in the second option. With a
    // maximum and no minimum, the range reads "..10" in the error text.
    client_.button("pick",
                   "enabled: false\n"
                   "command: use {{choice}}\n"
                   "params:\n"
                   "  - name: n\n    type: number\n    max: 10\n"
                   "  - name: choice\n    type: command\n    tabSeparated: true\n"
                   "    sourceCommand: printf 'One\\t1\\nTwo\\t%s\\n' {{n}}\n"
                   "  - name: all\n    outputMode: all\n    sourceCommand: printf 'x\\ny\\n'\n"
                   "  - name: broken\n    sourceCommand: echo 'no luck' >&2; exit 3\n"
                   "  - name: plain\n");
  }

  std::string staged(const std::string& relative) const {
    return (client_.home().program_dir() / "param-files" / relative).string();
  }
  // Counts direct entries only. The fixture leaves one, the buttons folder, so a received file
  // left lying in the program folder would raise the number.
  size_t program_dir_entries() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(client_.home().program_dir()), fs::directory_iterator()));
  }

  RouteClient client_;
};

TEST_F(ParamRoutesTest, OptionsFromTheBodyOrThePath) {
  Response reply = client_.post_json("/api/param_options", R"({"id":"pick","name":"choice","params":{"n":"7"}})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"options":[{"display":"One","value":"1"},{"display":"Two","value":"7"}]})");

  // The array form, and null params.
  reply = client_.post_json("/api/param_options", R"(["pick",null,"all"])");
  // The array goes id, params, name. The parameter "all" keeps its output whole, line feeds
  // included, as the single option.
  EXPECT_EQ(reply.body, R"({"options":[{"display":"all output","value":"x\ny\n"}]})");

  reply = client_.send("POST", "/api/run/pick/params/choice", {R"({"params":{"n":"8"},"other":1})"});
  EXPECT_EQ(reply.body, R"({"options":[{"display":"One","value":"1"},{"display":"Two","value":"8"}]})");
  // A body of the wrong shape, or none, leaves the values empty.
  for (std::optional<std::string> body : {std::optional<std::string>(), std::optional<std::string>("not json"),
                                          std::optional<std::string>(R"({"params":{"n":8}})"),
                                          std::optional<std::string>("[1]"), std::optional<std::string>("\xff")}) {
    // This route reads its body leniently: the number 8 is not text and is ignored, while
    // /api/param_options answers 422 to params of that shape. With n unset, the command prints
    // "Two" and a tab.
    reply = client_.send("POST", "/api/run/pick/params/choice", {body});
    // "Two" and a tab: the tab goes with the line's trailing white space.
    EXPECT_EQ(reply.body, R"({"options":[{"display":"One","value":"1"},{"display":"Two","value":"Two"}]})")
        << body.value_or("(none)");
  }
  // Percent-decoded path segments.
  reply = client_.send("POST", "/api/run/p%69ck/params/%61ll");
  EXPECT_EQ(reply.status, 200u);
}

TEST_F(ParamRoutesTest, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    std::string target;
    // The third field says whether the token goes along; rows that leave it out send it.
    Sent sent;
    unsigned status;
    std::string body;
  };
  // The rows run through content type, JSON syntax, fields, token, button, parameter, bounds,
  // source command and the run itself. The first ones go without a token and still get 415, 400 or
  // 422, so the form of the request is judged before the token. A path that does not decode is
  // refused ahead of the token too.
  const Case cases[] = {
      {"no JSON type",
       "/api/param_options",
       {R"({"id":"pick","name":"choice"})", "text/plain", false},
       415,
       "Expected request with `Content-Type: application/json`"},
      {"not JSON", "/api/param_options", {"{", "application/json", false}, 400, ""},
      {"no name",
       "/api/param_options",
       {R"({"id":"pick"})", "application/json", false},
       422,
       "Failed to deserialize the JSON body into the target type: missing field `name`"},
      {"params not texts",
       "/api/param_options",
       {R"({"id":"pick","name":"choice","params":{"n":1}})", "application/json", false},
       422,
       ""},
      {"a key twice",
       "/api/param_options",
       {R"({"id":"pick","id":"x","name":"choice"})", "application/json", false},
       422,
       "Failed to deserialize the JSON body into the target type: duplicate field `id`"},
      {"no token",
       "/api/param_options",
       {R"({"id":"pick","name":"choice"})", "application/json", false},
       401,
       R"({"error":"invalid or missing bearer token"})"},
      {"bad UTF-8 in the path",
       "/api/run/pick/params/%FF",
       {std::nullopt, "", false},
       400,
       "Invalid URL: Invalid UTF-8 in `name`"},
      {"no token on the path route",
       "/api/run/pick/params/choice",
       {std::nullopt, "", false},
       401,
       R"({"error":"invalid or missing bearer token"})"},
      {"unknown button",
       "/api/param_options",
       {R"({"id":"Pick","name":"choice"})", "application/json"},
       404,
       R"({"error":"unknown button id"})"},
      {"unknown param", "/api/run/pick/params/Choice", {}, 404, R"({"error":"unknown param"})"},
      {"out of range, for another parameter",
       "/api/param_options",
       {R"({"id":"pick","name":"plain","params":{"n":"11"}})", "application/json"},
       400,
       R"x({"detail":"parameter \"n\" value \"11\" is above the allowed maximum 10 (allowed range ..10)","error":"parameter out of range","param":"n","value":"11"})x"},
      {"no source command", "/api/run/pick/params/plain", {}, 400, R"({"error":"param has no source_command"})"},
      {"a failing source command",
       "/api/run/pick/params/broken",
       {},
       502,
       R"({"error":"source_command failed","stderr":"no luck\n"})"},
  };
  for (const Case& c : cases) {
    Response reply = client_.send("POST", c.target, c.sent);
    EXPECT_EQ(reply.status, c.status) << c.what;
    // An empty expected body means that the text is left open, not that the reply must be empty.
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.what;
    }
  }
}

TEST_F(ParamRoutesTest, ParamFilesAreStagedUnderTheQuerysNames) {
  Response reply =
      client_.send("POST", "/api/param_file?button_id=pick&param=doc&file=report.pdf",
                   {form_body({file_part("ignored.txt", "first"), {"form-data; name=other", "second"}}), kFormType});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  // The query's file name serves both parts. The first takes report.pdf, the second finds it taken
  // and becomes report-1.pdf, and the reply gives the path of the last one only.
  EXPECT_EQ(reply.body, util::to_compact(util::Json{{"path", staged("pick/doc/report-1.pdf")}}));
  EXPECT_EQ(*util::read_file(staged("pick/doc/report.pdf")), "first");
  EXPECT_EQ(*util::read_file(staged("pick/doc/report-1.pdf")), "second");

  // Without a file name the file is "upload.bin"; a repeated key counts with its last value.
  reply = client_.send("POST", "/api/param_file?button_id=x&button_id=pick&param=..",
                       {form_body({file_part("a", "bytes")}), kFormType});
  // The last button_id, pick, is used; a param of ".." falls back to the folder name "param"; and
  // the part's own name "a" plays no role.
  EXPECT_EQ(RouteClient::json_of(reply)["path"], staged("pick/param/upload.bin"));
}

TEST_F(ParamRoutesTest, ParamFileRefusals) {
  struct Case {
    const char* what;
    std::string query;
    Sent sent;
    unsigned status;
    std::string body;
  };
  const std::string one_part = form_body({file_part("a.txt", "x")});
  // Rows with two faults show which one is found first: the query's text is read before the body's
  // type, and a missing boundary is reported before a missing token. "garbage" never opens a part
  // and so counts as no file, whereas cutting 12 bytes off a good body breaks a part that has
  // already begun.
  const Case cases[] = {
      {"a query that is not text",
       "?button_id=pick&file=%FF.pdf",
       {one_part, "application/json", false},
       400,
       "Failed to deserialize query string: invalid UTF-8"},
      {"not multipart",
       "?button_id=pick",
       {one_part, "application/json", false},
       400,
       "Invalid `boundary` for `multipart/form-data` request"},
      {"no boundary",
       "?button_id=pick",
       {one_part, "multipart/form-data", false},
       400,
       "Invalid `boundary` for `multipart/form-data` request"},
      {"no token",
       "?button_id=pick",
       {one_part, kFormType, false},
       401,
       R"({"error":"invalid or missing bearer token"})"},
      {"no button", "", {one_part, kFormType}, 400, R"({"error":"invalid button"})"},
      {"a button that climbs", "?button_id=..", {one_part, kFormType}, 400, R"({"error":"invalid button"})"},
      {"no parts", "?button_id=pick", {form_body({}), kFormType}, 400, R"({"error":"no file field"})"},
      {"a malformed body", "?button_id=pick", {"garbage", kFormType}, 400, R"({"error":"no file field"})"},
      {"a part cut off",
       "?button_id=pick",
       {one_part.substr(0, one_part.size() - 12), kFormType},
       400,
       R"({"error":"Error parsing `multipart/form-data` request"})"},
  };
  for (const Case& c : cases) {
    Response reply = client_.send("POST", "/api/param_file" + c.query, c.sent);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
  }
  // Looked at after all rows: no refusal above, the cut-off part included, leaves a staging folder
  // behind.
  EXPECT_FALSE(fs::exists(client_.home().program_dir() / "param-files"));
  EXPECT_EQ(program_dir_entries(), 1u) << "buttons only: no received bytes stay behind";
}

TEST_F(ParamRoutesTest, TheFileCapHoldsAtTheExactByte) {
  const std::string cap(store::kMaxStagedBytes, 'c');
  Response reply = client_.send("POST", "/api/param_file?button_id=pick&file=big.bin",
                                {form_body({file_part("f", cap)}), kFormType});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(fs::file_size(staged("pick/param/big.bin")), store::kMaxStagedBytes);

  // One byte more passes the body limit but not the store's cap, and leaves nothing behind;
  // the part stored before it stays.
  reply = client_.send("POST", "/api/param_file?button_id=pick&file=over.bin",
                       {form_body({file_part("f", "small"), file_part("f", cap + "c")}), kFormType});
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"x({"error":"file too large (50 MB cap)"})x");
  EXPECT_TRUE(fs::exists(staged("pick/param/over.bin")));
  // The first part took over.bin, so this is the name the refused part would have had.
  EXPECT_FALSE(fs::exists(staged("pick/param/over-1.bin")));

  // A body far past the route's limit fails while the part is read.
  reply = client_.send("POST", "/api/param_file?button_id=pick&file=huge.bin",
                       {form_body({file_part("f", cap + std::string(100000, 'c'))}), kFormType});
  // The store's cap would give the "file too large" reply. Here the limit on the body cuts the
  // part short first, so the error is about reading the form.
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"({"error":"Error parsing `multipart/form-data` request"})");
  EXPECT_FALSE(fs::exists(staged("pick/param/huge.bin")));
  EXPECT_EQ(program_dir_entries(), 2u) << "buttons and param-files only";
}

TEST_F(ParamRoutesTest, StagingFoldersThatLeadOutAreRefused) {
  const fs::path outside = client_.home().root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(client_.home().program_dir() / "param-files");
  fs::create_symlink(outside, client_.home().program_dir() / "param-files" / "away");
  // "away" leads out of the program folder, "lib" only to its buttons folder. Both are refused, so
  // a staged file has to stay under param-files, not just under the program folder.
  fs::create_symlink(client_.home().program_dir() / "buttons", client_.home().program_dir() / "param-files" / "lib");
  for (const char* button : {"away", "lib", "pick/../away"}) {
    Response reply = client_.send("POST", std::string("/api/param_file?button_id=") + button,
                                  {form_body({file_part("f", "x")}), kFormType});
    EXPECT_EQ(reply.body, R"({"error":"invalid path"})") << button;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // With no param in the query the folder is called "param", so a followed "lib" link would have
  // made it here, among the buttons.
  EXPECT_FALSE(fs::exists(client_.home().program_dir() / "buttons" / "param"));
}

}  // namespace
}  // namespace api

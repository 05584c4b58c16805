// The API document built from libraries on disk, and its two routes.
#include "api/openapi.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/docs_routes.h"
#include "api/test_helpers.h"
#include "api/varied_library.h"
#include "runner/runner.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace api {
namespace {

using api_test::make_request;
using api_test::run_sync;
using util::Json;

constexpr const char* kToken = "openapi-route-token-0123456789";

// Tests write button bundles into the temporary home, build the document from them and pick out
// its parts with the helpers. The helpers return copies, so what they give can outlive the
// document.
class OpenApiTest : public ::testing::Test {
 protected:
  // Writes the id line itself, so yaml_rest holds the remaining keys and no id. An empty folder
  // puts the bundle in the root; ops/prod nests it two levels down.
  void button(const std::string& id, const std::string& yaml_rest, const std::string& folder = "") {
    home_.write(".knobulate/buttons/" + (folder.empty() ? "" : folder + "/") + id + "/button.yml",
                "id: " + id + "\n" + yaml_rest);
  }
  static Json run_op(const Json& doc, const std::string& id) { return doc["paths"]["/api/run/" + id]["post"]; }
  static Json params_schema(const Json& op) {
    return op["requestBody"]["content"]["application/json"]["schema"]["properties"]["params"];
  }
  static Json example(const Json& op) { return op["requestBody"]["content"]["application/json"]["example"]["params"]; }

  test_support::TempHome home_;
};

TEST_F(OpenApiTest, AnEmptyLibraryHasTheFixedOperationsOnly) {
  // 27 operations share 25 paths: /api/device and /api/bind-scope each carry a get and a post.
  EXPECT_EQ(FIXED_OPERATIONS.size(), 27u);
  Json doc = Json::parse(openapi_text(4242));
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(doc["servers"], Json::parse(R"([{"description":"local desktop API","url":"http://127.0.0.1:4242"}])"));
  EXPECT_EQ(doc["info"]["title"], "Knobulator Desktop API");
  ASSERT_EQ(doc["paths"].size(), 25u);
  for (const char* path : {"/api/device", "/api/bind-scope"}) {
    EXPECT_EQ(doc["paths"][path].size(), 2u) << path;
    EXPECT_EQ(doc["paths"][path]["get"]["tags"], Json::array({"admin"}));
    EXPECT_TRUE(doc["paths"][path].contains("post"));
  }
  const Json& status = doc["paths"]["/api/status"]["get"];
  EXPECT_EQ(status,
            Json::parse(R"({"operationId":"getStatus","responses":{"200":{"description":"OK"},)"
                        R"("401":{"description":"Invalid or missing bearer token"}},"security":[{"bearerAuth":[]}],)"
                        R"j("summary":"Live run status + tail (button id)","tags":["admin"]})j"));
  const Json& notify = doc["paths"]["/api/notify"]["post"];
  EXPECT_EQ(notify["requestBody"]["required"], true);
  EXPECT_EQ(notify["requestBody"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/NotifyRequest");
  EXPECT_EQ(notify["responses"].size(), 4u);
  EXPECT_EQ(doc["paths"]["/api/notifications/read"]["post"]["requestBody"]["required"], false);
  EXPECT_EQ(doc["components"]["schemas"]["NotifyRequest"]["required"], Json::array({"title", "body"}));
  EXPECT_EQ(doc["components"]["securitySchemes"]["bearerAuth"]["scheme"], "bearer");
  // The token requirement stands on the operation, as in getStatus above, not on the document as a
  // whole.
  EXPECT_FALSE(doc.contains("security"));
}

TEST_F(OpenApiTest, OneRunOperationPerButtonAndOneOptionOperationPerCommandParameter) {
  // target and level are required: the command holds their exact placeholder and they have no
  // default, and options don't count as one. secret is internal, so it stays out of the body's
  // schema, though as a command parameter it still has an options path.
  button("deploy-prod",
         "title: Deploy\ndescription: Ship it\ncommand: deploy {{target}} {{ env }} {{level}}\nparams:\n"
         "  - name: target\n    type: command\n    sourceCommand: list {{env}} {{env}}\n    separator: '|'\n"
         "  - name: env\n    default: ' '\n  - name: level\n    options: [low, high]\n"
         "  - name: secret\n    type: command\n    isInternal: true\n",
         "ops/prod");
  // Blank title and blank command: the summary falls back to the id, and the description is
  // dropped since there is no command to quote.
  button("a-b", "title: '  '\ncommand: '  '\n");
  // Two parameters share the name x. The first has no default and makes x required; the second
  // overwrites the property and supplies the default.
  button("a_b", "title: AB\ncommand: echo {{x}}\nparams:\n  - name: x\n  - name: x\n    default: d\n");
  Json doc = Json::parse(openapi_text(37921));
  // 25 fixed paths, 3 runs, and 2 option paths for target and secret.
  EXPECT_EQ(doc["paths"].size(), 25u + 3u + 2u);

  Json deploy = run_op(doc, "deploy-prod");
  // A hyphen becomes an underscore in the operation id, which is why a-b and a_b below both give
  // run_a_b. The paths keep the button's own id and stay apart.
  EXPECT_EQ(deploy["operationId"], "run_deploy_prod");
  EXPECT_EQ(deploy["summary"], "Deploy");
  EXPECT_EQ(deploy["description"], "Ship it");
  EXPECT_EQ(deploy["tags"], Json::array({"ops/prod"}));
  EXPECT_EQ(params_schema(deploy)["required"], Json::array({"target", "level"}))
      << "env has a default of one space, and {{ env }} with spaces is no exact placeholder";
  EXPECT_FALSE(params_schema(deploy)["properties"].contains("secret"));
  // The example takes the default where there is one, then the first option, then the empty
  // string.
  EXPECT_EQ(example(deploy), Json::parse(R"({"env":" ","level":"low","target":""})"));
  EXPECT_EQ(deploy["responses"]["200"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/RunResult");

  Json options = doc["paths"]["/api/run/deploy-prod/params/target"]["post"];
  EXPECT_EQ(options["operationId"], "options_deploy_prod_target");
  EXPECT_EQ(options["summary"], "Options for \u201ctarget\u201d (Deploy)");
  // env is named twice because the source command mentions it twice; mentions aren't merged. The
  // last paragraph follows from the separator, with pick as the output mode when none is given.
  EXPECT_EQ(options["description"],
            "Resolves the dynamic dropdown for param `target`. Returns `[{display, value}]` \u2014 pass a returned "
            "`value` into `POST /api/run/deploy-prod`'s `params.target`.\n\nRuns (30s timeout): `list {{env}} "
            "{{env}}`\n\nDepends on earlier param(s) `env`, `env` \u2014 pass their chosen values in this call's "
            "`params` first (top-down chain).\n\noutputMode: `pick` \u2014 each line splits on `|`: left = display, "
            "right = value.");
  EXPECT_EQ(options["tags"], Json::array({"ops/prod"}));
  EXPECT_TRUE(doc["paths"].contains("/api/run/deploy-prod/params/secret")) << "internal, yet resolvable";

  Json blank = run_op(doc, "a-b");
  EXPECT_EQ(blank["operationId"], "run_a_b");
  EXPECT_EQ(blank["summary"], "a-b");
  EXPECT_FALSE(blank.contains("description"));
  EXPECT_EQ(params_schema(blank), Json::parse(R"({"properties":{},"type":"object"})"));
  EXPECT_EQ(example(blank), Json::object());
  // A button in the root has no folder to be grouped under and gets the tag buttons.
  EXPECT_EQ(blank["tags"], Json::array({"buttons"}));

  Json twice = run_op(doc, "a_b");
  EXPECT_EQ(twice["operationId"], "run_a_b") << "two operations may share an id";
  // Without a description, the command is quoted in its place.
  EXPECT_EQ(twice["description"], "Runs: `echo {{x}}`");
  EXPECT_EQ(params_schema(twice)["required"], Json::array({"x"}));
  EXPECT_EQ(params_schema(twice)["properties"]["x"]["default"], "d") << "the later parameter wins";
  EXPECT_EQ(example(twice)["x"], "d");
}

// The served text is written as it goes; it must be the compact text of the value it holds, keys
// in byte order, byte for byte.
TEST_F(OpenApiTest, TheStreamedDocumentIsTheValuesText) {
  api_test::write_varied_library(home_);
  std::vector<store::LoadedButton> buttons = store::load_all().buttons;
  ASSERT_EQ(buttons.size(), api_test::kVariedButtons);
  const std::string text = openapi_text_for(buttons, 37921);
  // Parsing and writing again sorts the keys and merges repeated ones, so a key out of order or
  // written twice in the streamed text would show as a difference.
  EXPECT_EQ(text, util::to_compact(Json::parse(text)));
  // openapi_text loads the library itself and must arrive at the same text as the call that was
  // given the loaded buttons.
  EXPECT_EQ(openapi_text(37921), text);
  EXPECT_NE(text.find(R"("/api/run/emoji-🚀/params/dup":{"post":{"description":"Resolves)"), std::string::npos)
      << "the later of two parameters named alike";

  // A button given twice (the later one's paths win) and no buttons at all.
  std::vector<store::LoadedButton> twice = buttons;
  auto rich = std::find_if(buttons.begin(), buttons.end(), [](auto& b) { return b.def.id == "emoji-🚀"; });
  ASSERT_NE(rich, buttons.end());
  twice.push_back(*rich);
  twice.back().def.title = "Again";
  // One parameter fewer makes the copy differ from the first in more than its title, while the
  // number of paths must stay the same.
  twice.back().def.params.pop_back();
  const std::string again = openapi_text_for(twice, 1);
  EXPECT_EQ(again, util::to_compact(Json::parse(again)));
  Json again_doc = Json::parse(again);
  EXPECT_EQ(run_op(again_doc, "emoji-🚀")["summary"], "Again");
  EXPECT_EQ(again_doc["paths"].size(), Json::parse(text)["paths"].size());
  const std::string none = openapi_text_for({}, 65535);
  EXPECT_EQ(none, util::to_compact(Json::parse(none)));
  EXPECT_EQ(Json::parse(none)["paths"].size(), 25u);
}

TEST(OpenApiParamTest, ParameterProperties) {
  struct Case {
    std::string yaml;  // one item of params
    std::string prop;
  };
  // The raw literals use the delimiter j because the text itself contains a bracket followed by a
  // quote, and the dash stands in ordinary literals between them because raw ones don't process
  // escapes. A min of 5 reads 5 in the description and 5.0 in the schema; infinity has no JSON
  // number and becomes null. A min on a text parameter is ignored. For a command parameter, a
  // written description replaces the generated hints and keeps just the type.
  const Case cases[] = {
      {"name: flag\n    type: boolean\n    default: 'true'",
       R"j({"default":"true","description":"type: boolean; default: `true`","type":"boolean"})j"},
      {"name: n\n    type: number\n    options: ['1', '2']\n    min: 5\n    max: 10.5\n    step: 0.5",
       R"j({"description":"type: number; choices: 1 | 2; minimum 5; maximum 10.5; step 0.5 (UI granularity only )j"
       "\u2014"
       R"j( any in-range value is accepted)","enum":["1","2"],"maximum":10.5,"minimum":5.0,"type":"number"})j"},
      {"name: big\n    type: number\n    min: .inf",
       R"j({"description":"type: number; minimum inf","minimum":null,"type":"number"})j"},
      {"name: t\n    type: text\n    min: 3\n    multiple: true\n    group: ' G '",
       R"j({"description":"type: text; multiline free text )j"
       "\u2014"
       R"j( sent as exactly one shell argument (newlines preserved); multiple: one argument per newline-separated )j"
       R"j(line (type text); group:  G  (presentation only)","type":"string"})j"},
      {"name: c\n    type: command\n    description: Pick one\n    sourceCommand: ls",
       R"j({"description":"Pick one (type: command)","type":"string"})j"},
      {"name: c\n    type: command\n    outputMode: ''\n    tabSeparated: true\n    separator: ':'",
       R"j({"description":"type: command; dynamic options )j"
       "\u2014"
       R"j( resolve FIRST via `POST /api/run/b-1/params/c`; outputMode: ; display/value split on `:`; )j"
       R"j(display/value split on TAB","type":"string"})j"},
      {"name: c\n    type: command\n    sourceCommand: ' ls '",
       R"j({"description":"type: command; dynamic options )j"
       "\u2014"
       R"j( resolve FIRST via `POST /api/run/b-1/params/c` (runs ` ls `); outputMode: pick","type":"string"})j"},
      {"name: d\n    type: device", R"j({"description":"type: device","type":"string"})j"},
  };
  for (const Case& c : cases) {
    // Each yaml is the rest of one list item after the dash, so its further lines are indented by
    // four spaces to stay in that item.
    util::Result<model::ButtonDef> def = model::ButtonDef::from_yaml("id: b-1\ncommand: x\nparams:\n  - " + c.yaml);
    ASSERT_TRUE(def) << c.yaml << ": " << def.error();
    EXPECT_EQ(openapi_param_prop(*def, def->params.at(0)), c.prop) << c.yaml;
  }
}

// Takes over the temporary home and the bundle writer of OpenApiTest. The base's tests do not run
// again here, as GoogleTest ties them to their own fixture.
class DocsRoutesTest : public OpenApiTest {
 protected:
  DocsRoutesTest() {
    state_ = ApiState::make(runner::Runner::create(), std::make_shared<SharedToken>(kToken), 5151,
                            store::BindScope::Loopback);
  }
  // An empty authorization sends no header at all.
  Response get(asio::awaitable<Response> (*handler)(const ApiState&, Request&), const std::string& target,
               const std::string& authorization = "") {
    Request request = make_request("GET", target);
    if (!authorization.empty()) request.headers.add("Authorization", authorization);
    return run_sync(handler(state_, request));
  }
  ApiState state_;
};

TEST_F(DocsRoutesTest, TheDocumentAndThePageTakeTheToken) {
  // The command carries a closing script tag and a comment opener, so the page has to escape what
  // the JSON route may send as it is.
  button("x", "title: X\ncommand: echo '</script><!-- <b>'\n");
  const std::string bearer = std::string("Bearer ") + kToken;

  Response document = get(get_openapi, "/api/openapi.json", bearer);
  ASSERT_EQ(document.status, 200u);
  EXPECT_EQ(api_test::header_of(document, "Content-Type"), "application/json");
  EXPECT_EQ(document.body, openapi_text(5151));
  EXPECT_NE(document.body.find("</script><!-- <b>"), std::string::npos) << "the JSON itself is unescaped";
  // A correct token in the query isn't accepted here; /docs below does accept it.
  EXPECT_EQ(get(get_openapi, "/api/openapi.json?token=" + std::string(kToken)).status, 401u);

  // Either the header or the query is enough: in the third pair the query token counts although
  // the header is wrong.
  for (const auto& [target, authorization] :
       std::vector<std::pair<std::string, std::string>>{{"/docs", bearer},
                                                        {"/docs?token=" + std::string(kToken), ""},
                                                        {"/docs?x=1&token=" + std::string(kToken), "Bearer wrong"}}) {
    Response page = get(get_docs, target, authorization);
    ASSERT_EQ(page.status, 200u) << target;
    EXPECT_EQ(api_test::header_of(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page.body.starts_with("<!doctype html>\n<html><head><title>Knobulator API</title>"));
    EXPECT_EQ(page.body.find("</script><!--"), std::string::npos);
    const size_t open = page.body.find(R"(<script id="api-reference" type="application/json">)");
    ASSERT_NE(open, std::string::npos);
    const size_t start = open + std::string_view(R"(<script id="api-reference" type="application/json">)").size();
    // Cuts at the first closing tag, as a browser would. If the button's text were embedded
    // unescaped, the cut would fall inside the JSON and the comparison would fail.
    const std::string embedded = page.body.substr(start, page.body.find("</script>", start) - start);
    EXPECT_EQ(util::parse_json(embedded), util::parse_json(document.body)) << "the same document once read back";
  }
  // The token given twice is refused even though both copies are right.
  for (const auto& [target, authorization] : std::vector<std::pair<std::string, std::string>>{
           {"/docs", ""},
           {"/docs?token=", ""},
           {"/docs?token=wrong", ""},
           {"/docs?token=" + std::string(kToken) + "&token=" + std::string(kToken), ""},
           {"/docs", "Bearer wrong"}}) {
    Response refused = get(get_docs, target, authorization);
    EXPECT_EQ(refused.status, 401u) << target;
    EXPECT_EQ(refused.body, R"({"error":"invalid or missing bearer token"})");
  }
}

TEST(DocsPageTest, EmbeddedTextCannotLeaveItsScriptElement) {
  // The slash of a closing tag gets a backslash, and the exclamation mark of a comment opener
  // becomes its JSON escape; an opening script tag stays as it is. The case of the letters is
  // kept.
  EXPECT_EQ(script_safe_json(R"({"a":"</script><!--<script>x</SCRIPT>"})"),
            R"({"a":"<\/script><\u0021--<script>x<\/SCRIPT>"})");
  // Both escapes are legal JSON, so the value read back is unchanged.
  EXPECT_EQ(util::parse_json(script_safe_json(R"(["</","<!--"])")), Json::parse(R"(["</","<!--"])"));
}

}  // namespace
}  // namespace api

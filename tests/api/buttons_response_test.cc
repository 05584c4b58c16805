#include "api/buttons_response.h"

#include <gtest/gtest.h>

#include "store/library.h"
#include "support/temp_home.h"

namespace api {
namespace {

ButtonsResponse sample() {
  ButtonsResponse response;
  model::ButtonDef def;
  def.id = "ping";
  def.title = "Ping";
  response.buttons.push_back({"net", def});
  response.folders.push_back({"net", "net", std::nullopt, 3});
  response.broken.push_back({"/h/b/x", "", "x", "yaml parse failed: bad", "yaml_parse"});
  return response;
}

TEST(ButtonsResponseTest, WindowTextKeepsDeclaredKeyOrder) {
  ButtonsResponse response = sample();
  std::string text = response.to_json_text();
  std::string def_text = response.buttons[0].def.to_json_text();
  EXPECT_EQ(text, "{\"buttons\":[{\"folder\":\"net\",\"def\":" + def_text +
                      "}],\"folders\":[{\"path\":\"net\",\"name\":\"net\",\"icon\":null,\"order\":3}],"
                      "\"broken\":[{\"path\":\"/h/b/x\",\"folder\":\"\",\"name\":\"x\","
                      "\"error\":\"yaml parse failed: bad\",\"kind\":\"yaml_parse\"}]}");
  EXPECT_EQ(def_text.substr(0, 22), "{\"id\":\"ping\",\"title\":\"");
}

TEST(ButtonsResponseTest, RestValueSortsEveryObject) {
  ButtonsResponse response = sample();
  std::string text = util::to_compact(response.to_json());
  std::string def_text = util::to_compact(response.buttons[0].def.to_json());
  EXPECT_EQ(text,
            "{\"broken\":[{\"error\":\"yaml parse failed: bad\",\"folder\":\"\",\"kind\":\"yaml_parse\","
            "\"name\":\"x\",\"path\":\"/h/b/x\"}],\"buttons\":[{\"def\":" +
                def_text +
                ",\"folder\":\"net\"}],\"folders\":[{\"icon\":null,\"name\":\"net\",\"order\":3,"
                "\"path\":\"net\"}]}");
  EXPECT_EQ(def_text.substr(0, 12), "{\"color\":\"#3");  // the definition's own keys sorted too
}

TEST(ButtonsResponseTest, SortedTextIsTheGenericValuesText) {
  ButtonsResponse response = sample();
  util::Result<model::ButtonDef> rich = model::ButtonDef::from_yaml(
      "id: rich\ntitle: Rich\ncommand: echo {{a}}\nparams:\n  - name: a\n    min: 1.5\n    options: [x, y]\n"
      "tags: [b, a]\nzeta:\n  inner: {b: 1, a: [true, null]}\nalpha: \"\u00e9\"\n");
  ASSERT_TRUE(rich) << rich.error();
  response.buttons.push_back({"", *rich});
  EXPECT_EQ(response.to_sorted_json_text(), util::to_compact(response.to_json()));
  ButtonsResponse empty;
  EXPECT_EQ(empty.to_sorted_json_text(), R"({"broken":[],"buttons":[],"folders":[]})");
}

TEST(ButtonsResponseTest, EmptyLibraryGivesThreeEmptyLists) {
  test_support::TempHome home;
  ButtonsResponse response = ButtonsResponse::from_listing(store::load_all_with_problems());
  EXPECT_EQ(response.to_json_text(), "{\"buttons\":[],\"folders\":[],\"broken\":[]}");
  EXPECT_EQ(util::to_compact(response.to_json()), "{\"broken\":[],\"buttons\":[],\"folders\":[]}");
}

}  // namespace
}  // namespace api

/*
 * Compares the JSON texts written directly for a button listing with the texts of the JSON values
 * built from the same data. Two key orders are covered: the declared order, from to_json_text(),
 * and the sorted order, from to_sorted_json_text() and to_json(). Small hand-made responses pin
 * the exact text, and a library written to a temporary home and loaded through the store covers
 * the wider range of content.
 */
#include "api/buttons_response.h"

#include <gtest/gtest.h>

#include "api/varied_library.h"
#include "store/library.h"
#include "support/temp_home.h"
#include "yaml/value.h"

namespace api {
namespace {

// Puts one record in each list, with a folder that has no icon so that the tests see null written
// for it.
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
  // The definition's text comes from its own writer, so the comparison below pins the wrapping
  // around it and stays valid when a definition gains fields.
  std::string def_text = response.buttons[0].def.to_json_text();
  EXPECT_EQ(text, "{\"buttons\":[{\"folder\":\"net\",\"def\":" + def_text +
                      "}],\"folders\":[{\"path\":\"net\",\"name\":\"net\",\"icon\":null,\"order\":3}],"
                      "\"broken\":[{\"path\":\"/h/b/x\",\"folder\":\"\",\"name\":\"x\","
                      "\"error\":\"yaml parse failed: bad\",\"kind\":\"yaml_parse\"}]}");
  // The 22 characters run up to the opening quote of the title's value, enough to show that id
  // comes first and title second.
  EXPECT_EQ(def_text.substr(0, 22), "{\"id\":\"ping\",\"title\":\"");
}

// Sorting applies at each level: broken comes before buttons and folders, and inside a record def
// comes before folder.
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
  // Gives the two writers nested and mixed content to agree on: a fraction, lists, a mapping under
  // an unknown key with its keys out of order, and a letter beyond ASCII.
  util::Result<model::ButtonDef> rich = model::ButtonDef::from_yaml(
      "id: rich\ntitle: Rich\ncommand: echo {{a}}\nparams:\n  - name: a\n    min: 1.5\n    options: [x, y]\n"
      "tags: [b, a]\nzeta:\n  inner: {b: 1, a: [true, null]}\nalpha: \"\u00e9\"\n");
  // Must stop the test on failure, because *rich is read next.
  ASSERT_TRUE(rich) << rich.error();
  response.buttons.push_back({"", *rich});
  EXPECT_EQ(response.to_sorted_json_text(), util::to_compact(response.to_json()));
  ButtonsResponse empty;
  EXPECT_EQ(empty.to_sorted_json_text(), R"({"broken":[],"buttons":[],"folders":[]})");
}

// The listing is written as it goes; these pin it to the JSON values it stands for.
TEST(ButtonsResponseTest, StreamedTextsAreTheValuesTextsOnAVariedLibrary) {
  // Has to exist before the library is written and loaded, and stays alive until the test ends.
  test_support::TempHome home;
  api_test::write_varied_library(home);
  ButtonsResponse response = ButtonsResponse::from_listing(store::load_all_with_problems());
  // The counts are asserted first, since two empty listings would also produce equal texts and the
  // comparisons below would prove nothing.
  ASSERT_EQ(response.buttons.size(), api_test::kVariedButtons);
  ASSERT_EQ(response.broken.size(), api_test::kVariedBroken);
  ASSERT_EQ(response.folders.size(), api_test::kVariedFolders);

  const std::string sorted = response.to_sorted_json_text();
  EXPECT_EQ(sorted, util::to_compact(response.to_json()));

  util::OrderedJson declared = util::OrderedJson::object();
  // Ordered JSON keeps insertion order, so creating the lists here fixes their declared order
  // before they are filled.
  for (const char* list : {"buttons", "folders", "broken"}) declared[list] = util::OrderedJson::array();
  for (const auto& button : response.buttons) declared["buttons"].push_back(button.to_ordered_json());
  for (const auto& folder : response.folders) declared["folders"].push_back(folder.to_ordered_json());
  for (const auto& bundle : response.broken) declared["broken"].push_back(bundle.to_ordered_json());
  EXPECT_EQ(response.to_json_text(), util::to_compact(declared));

  // The fixture reaches what it is meant to: escapes, text beyond ASCII left as it is, a
  // replaced byte, keys of an unknown mapping that meet as texts.
  for (const char* part : {R"(Quote \" back \\ tab \t nl \n ctl \u0001 é ✓ 🚀)", "bad\uFFFD name", R"("1":"text key")",
                           R"("kind":"duplicate_id")", R"("kind":"yaml_parse")", R"("kind":"def_invalid")"})
    EXPECT_NE(sorted.find(part), std::string::npos) << part;
}

// Keys a record already has, or that come twice among the unknown ones, keep their first place
// and take the later value, as they do in the JSON values.
TEST(ButtonsResponseTest, UnknownKeysMeetingOtherKeysAreWrittenAsTheValuesHaveThem) {
  model::ButtonDef def;
  def.id = "d";
  // "title" collides with the definition's own field, and "zz" occurs twice with "aa" between, so
  // both kinds of clash are met in one record.
  def.extra = {{"zz", yaml::Value(int64_t{1})},
               {"title", yaml::Value(std::string("from extra"))},
               {"aa", yaml::Value(true)},
               {"zz", yaml::Value(std::string("second"))}};
  EXPECT_EQ(def.to_json_text(), util::to_compact(def.to_ordered_json()));
  std::string sorted;
  // The writer puts its output into the string it is given, so `sorted` must outlive it.
  util::JsonWriter w(sorted);
  def.write_json(w, util::KeyOrder::kSorted);
  EXPECT_EQ(sorted, util::to_compact(def.to_json()));
  // Agreement alone would not show which value won, so these two searches check that the later one
  // did.
  EXPECT_NE(sorted.find(R"("title":"from extra")"), std::string::npos);
  EXPECT_NE(sorted.find(R"("zz":"second")"), std::string::npos);
}

TEST(ButtonsResponseTest, EmptyLibraryGivesThreeEmptyLists) {
  // Nothing is written to this home, so the lists must appear as [] instead of being left out.
  test_support::TempHome home;
  ButtonsResponse response = ButtonsResponse::from_listing(store::load_all_with_problems());
  EXPECT_EQ(response.to_json_text(), "{\"buttons\":[],\"folders\":[],\"broken\":[]}");
  EXPECT_EQ(util::to_compact(response.to_json()), "{\"broken\":[],\"buttons\":[],\"folders\":[]}");
}

}  // namespace
}  // namespace api

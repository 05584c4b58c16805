/*
 * Checks that the ways of writing JSON agree: a value in sorted or insertion order, and a record
 * written field by field without building a value first. The value writers serve as the reference
 * for the field writer, so a sample is turned into both and the texts are compared. The rest
 * covers parsing, error texts and the search for repeated keys.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace util {
namespace {

TEST(JsonTest, CompactTextUsesTheShortestNumbersAndSortedKeys) {
  // The double 5.0 keeps its fraction so that it reads back as a double, while the integer 1 has
  // none. JSON has no infinity, so null stands in.
  Json value = {{"b", 5.0}, {"a", {1, 1e16, 1.5e-7}}, {"c", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(to_compact(value), R"({"a":[1,1e16,1.5e-7],"b":5.0,"c":null})");
}

TEST(JsonTest, SortedTextOfAnOrderedValueSortsEveryObjectByBytes) {
  // Byte order puts "Z" (5A) before "a" (61), and "é" (C3 A9) after all ASCII letters.
  OrderedJson value = OrderedJson::parse(R"({"b":1,"\u00e9":{"y":[{"d":0,"c":"x\"y"}],"x":2.5},"a":null,"Z":true})");
  EXPECT_EQ(to_compact_sorted(value), to_compact(Json::parse(value.dump())));
  EXPECT_EQ(to_compact_sorted(value, 1 << 20),
            std::string(R"({"Z":true,"a":null,"b":1,")") + "\u00e9" + R"(":{"x":2.5,"y":[{"c":"x\"y","d":0}]}})");
}

TEST(JsonTest, OrderedTextKeepsInsertionOrder) {
  OrderedJson value;
  value["z"] = "x\n\"q\"\x01";
  value["a"] = OrderedJson::array();
  value["m"] = OrderedJson::object();
  EXPECT_EQ(to_compact(value), R"({"z":"x\n\"q\"\u0001","a":[],"m":{}})");
  EXPECT_EQ(to_pretty(value), "{\n  \"z\": \"x\\n\\\"q\\\"\\u0001\",\n  \"a\": [],\n  \"m\": {}\n}");
}

// A record written member by member in either order, next to the same record as a JSON value.
struct Sample {
  std::string name;
  std::optional<int64_t> count;
  std::vector<std::string> tags;
  double ratio = 0;
};

// One table serves both orders: declared order is name, count, Tags, ratio, and sorted order is
// Tags, count, name, ratio. The extra function on "Tags" decides whether the member is written at
// all.
const JsonFields<Sample>& sample_fields() {
  static const JsonFields<Sample> fields({
      {"name", [](JsonWriter& w, const Sample& s, KeyOrder) { w.string(s.name); }},
      {"count", [](JsonWriter& w, const Sample& s, KeyOrder) { w.optional_integer(s.count); }},
      {"Tags", [](JsonWriter& w, const Sample& s, KeyOrder) { w.strings(s.tags); },
       [](const Sample& s) { return !s.tags.empty(); }},
      {"ratio", [](JsonWriter& w, const Sample& s, KeyOrder) { w.number(s.ratio); }},
  });
  return fields;
}

// Has to mirror sample_fields: same member order, null for an absent count or a number that is not
// finite, and no "Tags" when the list is empty.
OrderedJson sample_value(const Sample& s) {
  OrderedJson value = OrderedJson::object();
  value["name"] = s.name;
  value["count"] = s.count ? OrderedJson(*s.count) : OrderedJson(nullptr);
  if (!s.tags.empty()) value["Tags"] = s.tags;
  value["ratio"] = std::isfinite(s.ratio) ? OrderedJson(s.ratio) : OrderedJson(nullptr);
  return value;
}

TEST(JsonTest, FieldsWriteTheTextOfTheValueInEitherOrder) {
  const Sample cases[] = {
      {"plain", 3, {}, 0.5},
      {"esc \"\\\n\x01 é \xFF", std::nullopt, {"b", "\t"}, std::numeric_limits<double>::quiet_NaN()},
      {"", -9223372036854775807 - 1, {""}, 1e300},
  };
  for (const Sample& sample : cases) {
    for (KeyOrder order : {KeyOrder::kDeclared, KeyOrder::kSorted}) {
      std::string text;
      JsonWriter w(text);
      w.begin_array();
      sample_fields().write(w, sample, order);
      // A raw element after the record shows that the writer still places the comma correctly once
      // the fields are done.
      w.raw("{}");
      w.end_array();
      const OrderedJson value = sample_value(sample);
      EXPECT_EQ(text, "[" + (order == KeyOrder::kSorted ? to_compact_sorted(value) : to_compact(value)) + ",{}]")
          << sample.name;
    }
  }
}

TEST(JsonTest, ExtraMembersMergeAsAssignmentIntoAnObjectDoes) {
  const Sample sample{"n", 1, {"t"}, 2};
  const std::vector<std::string_view> keys = {"b", "name", "a", "b"};
  OrderedJson value = sample_value(sample);
  // Assigning in turn gives b=0, name=1, a=2, b=3. A repeated key keeps its first place and takes
  // the last value, so "name" stays in front with 1 and "b" comes before "a" with 3.
  for (size_t i = 0; i < keys.size(); ++i) value[std::string(keys[i])] = i;
  for (KeyOrder order : {KeyOrder::kDeclared, KeyOrder::kSorted}) {
    std::string text;
    JsonWriter w(text);
    sample_fields().write_with_extras(w, sample, order, keys, [](JsonWriter& w, size_t i) { w.unsigned_integer(i); });
    EXPECT_EQ(text, order == KeyOrder::kSorted ? to_compact_sorted(value) : to_compact(value));
  }
  EXPECT_EQ(to_compact(value), R"({"name":1,"count":1,"Tags":["t"],"ratio":2.0,"b":3,"a":2})");
}

TEST(JsonTest, InvalidUtf8IsReplaced) { EXPECT_EQ(to_compact(Json("a\xFF")), "\"a\uFFFD\""); }

TEST(JsonTest, ParseAndDescribe) {
  EXPECT_FALSE(parse_json("[1,"));
  EXPECT_EQ(*parse_json(" [1] \n"), Json({1}));
  EXPECT_EQ(describe_json(Json("a\"b")), R"(string "a\"b")");
  EXPECT_EQ(describe_json(Json(5)), "integer `5`");
  EXPECT_EQ(describe_json(Json(1.5)), "floating point `1.5`");
  EXPECT_EQ(describe_json(Json(nullptr)), "null");
  EXPECT_EQ(describe_json(Json::array()), "sequence");
}

}  // namespace
}  // namespace util

namespace util {
namespace {

TEST(JsonTest, NotesTheFirstKeyGivenTwiceInAWatchedObject) {
  auto all = [](std::string_view) { return true; };
  // The number is the depth to watch: 1 covers the top-level object alone, 2 also reaches objects
  // inside a top-level array.
  auto top = parse_json_noting_duplicates(R"({"a":1,"b":{"c":1,"c":2},"a":3,"b":4})", 1, all);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->duplicate_key, "a");  // the nested "c" lies deeper and does not count
  EXPECT_EQ(top->value["a"], 3);       // the parser itself keeps the last

  // Objects directly inside a top-level array each start afresh.
  auto entries = parse_json_noting_duplicates(R"([{"id":1},{"id":2,"x":0,"x":1},{"id":3,"id":4}])", 2,
                                              [](std::string_view key) { return key == "id"; });
  ASSERT_TRUE(entries);
  // The repeated "x" is passed over because the filter accepts only "id", and the ids of separate
  // entries do not clash. The third entry, with 3 and 4, is the one noted.
  EXPECT_EQ(entries->duplicate_key, "id");

  auto clean = parse_json_noting_duplicates(R"([{"id":1},{"id":2}])", 2, all);
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->duplicate_key);
  EXPECT_FALSE(parse_json_noting_duplicates("{", 1, all));

  Result<JsonWithDuplicates> broken = read_json_noting_duplicates("{x", 1, all);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "parse error at line 1, column 2: syntax error while parsing object key - invalid literal; "
            "last read: '{x'; expected string literal");
  // The library's bracketed exception id is cut off; a text without one comes back unchanged.
  EXPECT_EQ(json_error_text("[json.exception.type_error.302] type must be string"), "type must be string");
  EXPECT_EQ(json_error_text("no id here"), "no id here");
}

}  // namespace
}  // namespace util

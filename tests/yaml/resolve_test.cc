/*
 * Checks how parsed nodes become typed values. Plain scalars get their kind from their spelling,
 * quoted and block scalars stay text, and a tag either forces a kind or is kept around the value.
 * The remaining tests cover tag errors, the check that runs without building a value, mapping
 * order and lookup, conversion to and from JSON, and the wording that describes a value.
 */
#include "yaml/resolve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace yaml {
namespace {

TEST(ResolveTest, PlainScalarsFollowTheCoreSchema) {
  // An expected value given as a bare string means the text stays a string. Case matters: null,
  // Null-style capitals and NULL are the usual spellings, so nULL is just text. A leading zero
  // does not mean octal, so 08 is 8 while 0o17 is 15. An integer too big for uint64 falls back to
  // floating point, as the 20 nines become 1e20.
  const std::pair<const char*, Value> cases[] = {
      {"", Value()},
      {"~", Value()},
      {"null", Value()},
      {"NULL", Value()},
      {"nULL", "nULL"},
      {"true", true},
      {"True", true},
      {"FALSE", false},
      {"yes", "yes"},
      {"on", "on"},
      {"tRUE", "tRUE"},
      {"0", Value(0)},
      {"-17", Value(-17)},
      {"+5", Value(5)},
      {"08", Value(8)},
      {"0x1F", Value(31)},
      {"0o17", Value(15)},
      {"0b101", Value(5)},
      {"0x", "0x"},
      {"1.50", 1.5},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"-.inf", -INFINITY},
      {".Inf", INFINITY},
      {"1_000", "1_000"},
      {"1.2.3", "1.2.3"},
      {"#x", "#x"},
      {"18446744073709551615", Value(uint64_t{18446744073709551615ull})},
      {"-9223372036854775808", Value(int64_t{-9223372036854775807LL - 1})},
      {"99999999999999999999", 1e20},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(resolve_plain(text), expected) << text;
  // NaN never equals itself, so it cannot sit in the table and needs isnan.
  EXPECT_TRUE(std::isnan(resolve_plain(".NaN").as_float()));
  EXPECT_TRUE(resolve_plain(".nAn").is_string());
}

TEST(ResolveTest, QuotedBlockAndTaggedScalars) {
  // The lone ! in h makes 12 a string, whereas the custom tag in g wraps the value its content
  // resolves to, the integer 5. Tag !!int overrides the quotes in e, and !!float turns 3 into 3.0.
  auto value = parse_value(
      "a: '5'\nb: \"true\"\nc: |\n  x\nd: !!str 5\ne: !!int '7'\nf: !!float 3\ng: !custom 5\nh: ! 12\n"
      "i: !!null ''\nj: !thing [1]\n");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value->find("a"), Value("5"));
  EXPECT_EQ(*value->find("b"), Value("true"));
  EXPECT_EQ(*value->find("c"), Value("x\n"));
  EXPECT_EQ(*value->find("d"), Value("5"));
  EXPECT_EQ(*value->find("e"), Value(7));
  EXPECT_EQ(*value->find("f"), Value(3.0));
  EXPECT_EQ(*value->find("g"), Value("!custom", Value(5)));
  EXPECT_EQ(*value->find("h"), Value("12"));
  EXPECT_EQ(*value->find("i"), Value());
  EXPECT_EQ(*value->find("j"), Value("!thing", Value(Sequence{Value(1)})));
  EXPECT_EQ(value->find("g")->untagged(), Value(5));
}

TEST(ResolveTest, StandardTagsRefuseContentThatDoesNotFit) {
  auto value = parse_value("k: !!int abc\n");
  ASSERT_FALSE(value);
  // Column 4 is where the tag starts, not the content, which begins at column 10.
  EXPECT_EQ(value.error(), "invalid value \"abc\" for tag !!int at line 1 column 4");
  EXPECT_FALSE(parse_value("k: !!bool yes\n"));
}

TEST(ResolveTest, CheckResolvableAgreesWithToValue) {
  const char* docs[] = {
      "a: 1\nb: [x, !!str 5, !custom {c: d}]\n",
      "k: !!int abc\n",
      "- ok\n- {!!float x: 1, later: !!int y}\n",  // the first misfit in key-then-value order
      "!!null [1, 2]\n",                           // a standard tag on a collection never fails
      "x: !!bool yes\ny: !!null 0\n",
      "x: !!binary abc\ny: !!null ~\n",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    auto node = parse(doc);
    // A misfit such as !!int abc is no syntax error: parsing succeeds and the fault appears only
    // on resolving.
    ASSERT_TRUE(node) << node.error();
    auto value = to_value(*node);
    util::Status checked = check_resolvable(*node);
    ASSERT_EQ(checked.ok(), value.ok());
    if (!value) {
      // Equal messages include the position, so both functions must also stop at the same misfit
      // when a document holds several.
      EXPECT_EQ(checked.error(), value.error());
    }
  }
  // A misfit in a key is enough to fail, even when its value is fine.
  EXPECT_FALSE(check_resolvable(*parse("- {!!float x: 1}\n")));
}

TEST(ResolveTest, MappingsKeepOrderDuplicatesAndNonTextKeys) {
  auto value = parse_value("z: 1\na: 2\nz: 3\n1: x\n[a]: y\n");
  ASSERT_TRUE(value) << value.error();
  const Mapping& entries = value->as_mapping();
  // Both z entries survive, so the size is five and a duplicate neither replaces nor merges with
  // the earlier one.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].first, Value("z"));
  EXPECT_EQ(entries[1].first, Value("a"));
  EXPECT_EQ(entries[2].second, Value(3));
  EXPECT_EQ(entries[3].first, Value(1));
  EXPECT_TRUE(entries[4].first.is_sequence());
  EXPECT_EQ(*value->find("z"), Value(1));  // the first entry of a key
}

TEST(ResolveTest, JsonRoundTrip) {
  auto value = parse_value("a: [1, 2.5, x, null, true]\nb: {c: -3}\n");
  ASSERT_TRUE(value);
  util::Json json = value->to_json();
  // Integers and floating point numbers must stay distinct through JSON, or the comparison with
  // the original value below would fail.
  EXPECT_EQ(util::to_compact(json), R"({"a":[1,2.5,"x",null,true],"b":{"c":-3}})");
  // JSON objects are sorted, so "a" and "b" keep their order here.
  EXPECT_EQ(Value::from_json(json), *value);
}

// Scalars show their content, strings in double quotes and numbers and booleans in backticks;
// collections give only their kind.
TEST(ResolveTest, DescribeNamesTheKind) {
  EXPECT_EQ(Value("ab").describe(), "string \"ab\"");
  EXPECT_EQ(Value(5).describe(), "integer `5`");
  EXPECT_EQ(Value(1.5).describe(), "floating point `1.5`");
  EXPECT_EQ(Value(true).describe(), "boolean `true`");
  EXPECT_EQ(Value().describe(), "null");
  EXPECT_EQ(Value(Sequence{}).describe(), "sequence");
  EXPECT_EQ(Value(Mapping{}).describe(), "map");
}

}  // namespace
}  // namespace yaml

/*
 * Pins down how parameter and group records are read from YAML and JSON and how they are written
 * back, including the exact text of each expected error. Small helpers parse a text and pass the
 * tree to from_yaml or from_json, and the tests then compare either the resulting record or the
 * message that error_of takes out of the result. The reading tests come first, then the writing
 * tests, with a round trip that ties both directions together; groups and the lenient number
 * reader follow. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/param_def.h"
#include "yaml/emit.h"
#include "yaml/node.h"

namespace model {
namespace {

// Expected value for the spellings of infinity. It can sit in the case tables because infinity
// equals itself, which NaN does not.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A syntax error gets the prefix "parse: ", so malformed YAML in a test fails the comparison
// visibly instead of passing for a rejection by from_yaml.
util::Result<ParamDef> param_from_yaml(std::string_view text) {
  auto node = yaml::parse(text);
  if (!node) return util::Error{"parse: " + node.error()};
  return ParamDef::from_yaml(*node);
}

util::Result<ParamGroup> group_from_yaml(std::string_view text) {
  auto node = yaml::parse(text);
  if (!node) return util::Error{"parse: " + node.error()};
  return ParamGroup::from_yaml(*node);
}

// Malformed JSON yields a fixed message that no expectation below matches, so a typo in a test's
// input cannot look like an expected read error.
util::Result<ParamDef> param_from_json(std::string_view text) {
  auto json = util::parse_json(text);
  if (!json) return util::Error{"bad JSON in test"};
  return ParamDef::from_json(*json);
}

util::Result<ParamGroup> group_from_json(std::string_view text) {
  auto json = util::parse_json(text);
  if (!json) return util::Error{"bad JSON in test"};
  return ParamGroup::from_json(*json);
}

// Gives a success its own text, so comparing it with an expected message fails readably and
// error() is not called on a result that holds a value.
template <class T>
std::string error_of(const util::Result<T>& result) {
  return result ? "(no error)" : result.error();
}

TEST(ParamDefReadTest, NodesThatAreNotMappings) {
  auto bare = param_from_yaml("- \n");  // a sequence: not an item
  EXPECT_EQ(error_of(bare), "invalid type: sequence, expected struct ParamDef");

  auto node = yaml::parse("params:\n  -\n  - name: only\n");
  ASSERT_TRUE(node);
  // This is a reference into the parsed tree, so node has to stay alive while items is in use.
  const yaml::Node& items = node->entries[0].second;
  // An item left empty after its dash reads as a record with all defaults, while a written ~ or
  // null is rejected in the table below. The reader therefore has to tell an omitted node from an
  // explicit null.
  auto dash = ParamDef::from_yaml(items.items[0]);
  ASSERT_TRUE(dash) << dash.error();
  EXPECT_EQ(*dash, ParamDef{});
  EXPECT_EQ(dash->name, "p");
  EXPECT_EQ(dash->type, "string");
  auto named = ParamDef::from_yaml(items.items[1]);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "only");
  EXPECT_EQ(named->type, "string");

  // The message names the kind of value found, with integers in backticks and strings in double
  // quotes. The last case is a mapping, so it passes the outer check and fails on its key, which
  // is why that message speaks of a field identifier.
  const std::pair<const char*, const char*> failures[] = {
      {"~", "invalid type: null, expected struct ParamDef"},
      {"null", "invalid type: null, expected struct ParamDef"},
      {"abc", "invalid type: string \"abc\", expected struct ParamDef"},
      {"5", "invalid type: integer `5`, expected struct ParamDef"},
      {"!custom {name: a}", "invalid type: tagged value !custom, expected struct ParamDef"},
      {"{[a]: 1}", "invalid type: sequence, expected field identifier"},
  };
  for (const auto& [text, expected] : failures) EXPECT_EQ(error_of(param_from_yaml(text)), expected) << text;
}

TEST(ParamDefReadTest, NameAndTypeTakeAnyScalarAsWritten) {
  // The characters are kept as typed: 1.50 keeps its trailing zero and ~ is the one-character text
  // "~", not a null. A standard tag such as !!int is accepted, whereas the custom !tag further
  // down is an error.
  const std::pair<const char*, const char*> cases[] = {
      {"{name: 5}", "5"},       {"{name: true}", "true"}, {"{name: ~}", "~"},   {"{name: '08'}", "08"},
      {"{name: 1.50}", "1.50"}, {"name:\n", ""},          {"{name: \"\"}", ""}, {"{name: !!int 7}", "7"},
  };
  for (const auto& [text, expected] : cases) {
    auto param = param_from_yaml(text);
    ASSERT_TRUE(param) << text << ": " << param.error();
    EXPECT_EQ(param->name, expected) << text;
  }
  // A key with no value still counts as given, so the type becomes the empty text and not the
  // default "string".
  auto empty_type = param_from_yaml("type:\n");
  ASSERT_TRUE(empty_type);
  EXPECT_EQ(empty_type->type, "");

  // Name and Type are unknown keys here and are skipped, which leaves both defaults in place.
  auto capital = param_from_yaml("{Name: x, Type: number}");  // keys are case-sensitive
  ASSERT_TRUE(capital);
  EXPECT_EQ(capital->name, "p");
  EXPECT_EQ(capital->type, "string");

  EXPECT_EQ(error_of(param_from_yaml("{name: [a]}")), "invalid type: sequence, expected a string");
  EXPECT_EQ(error_of(param_from_yaml("{type: {a: 1}}")), "invalid type: map, expected a string");
  EXPECT_EQ(error_of(param_from_yaml("{name: !tag x}")), "invalid type: tagged value !tag, expected a string");
}

TEST(ParamDefReadTest, OptionalTextsKeepTheirCharactersAndPlainNullsAreAbsent) {
  // nullopt stands for an absent field and "" for one that is present but empty; the two must stay
  // distinct.
  struct Case {
    const char* yaml;
    std::optional<std::string> expected;
  };
  // A null is recognised only in its plain spellings. Quotes or a !!str tag turn the same
  // characters into text, so 'null' gives "null" while a bare null gives nothing. Words and
  // numbers such as yes, 08 or 2024-01-01 are never converted.
  const Case cases[] = {
      {"default: 08", "08"},
      {"default: 1.50", "1.50"},
      {"default: true", "true"},
      {"default: yes", "yes"},
      {"default: 2024-01-01", "2024-01-01"},
      {"default: ~", std::nullopt},
      {"default: null", std::nullopt},
      {"default: Null", std::nullopt},
      {"default: NULL", std::nullopt},
      {"default:", std::nullopt},
      {"default: ''", ""},
      {"default: 'null'", "null"},
      {"default: \"~\"", "~"},
      {"default: !!str null", "null"},
      {"default: !!null ~", std::nullopt},
      {"default: |\n  a\n  b\n", "a\nb\n"},
  };
  for (const Case& c : cases) {
    auto param = param_from_yaml(c.yaml);
    ASSERT_TRUE(param) << c.yaml << ": " << param.error();
    EXPECT_EQ(param->default_value, c.expected) << c.yaml;
  }
  // Every optional text field follows the same rule.
  auto all =
      param_from_yaml("{description: 1, sourceCommand: ls, outputMode: all, separator: '|', group: 0x1F, default: x}");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->description, "1");
  EXPECT_EQ(all->source_command, "ls");
  EXPECT_EQ(all->output_mode, "all");
  EXPECT_EQ(all->separator, "|");
  // The hexadecimal spelling survives because the field is text; the numeric field min reads 0x10
  // as 16.
  EXPECT_EQ(all->group, "0x1F");

  EXPECT_EQ(error_of(param_from_yaml("default: [a]")), "invalid type: sequence, expected a string");
  EXPECT_EQ(error_of(param_from_yaml("separator: {a: b}")), "invalid type: map, expected a string");
}

TEST(ParamDefReadTest, OptionsAreTextsAsWritten) {
  // Items follow the rule for name, not the one for optional texts: ~ inside the list is the text
  // "~".
  auto param = param_from_yaml("options: [1, 2.0, true, ~, 'x y']");
  ASSERT_TRUE(param) << param.error();
  EXPECT_EQ(param->options, (std::vector<std::string>{"1", "2.0", "true", "~", "x y"}));

  // A null for the whole field means no options, while [] below gives a list that is present and
  // empty.
  auto none = param_from_yaml("options: ~");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->options);
  auto empty = param_from_yaml("options: []");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->options, std::vector<std::string>{});

  // A bad item is reported as not being a string; a value that is no list at all, as in the last
  // two cases, is reported as not being a sequence.
  EXPECT_EQ(error_of(param_from_yaml("options: [[a]]")), "invalid type: sequence, expected a string");
  EXPECT_EQ(error_of(param_from_yaml("options: [{a: b}]")), "invalid type: map, expected a string");
  EXPECT_EQ(error_of(param_from_yaml("options: abc")), "invalid type: string \"abc\", expected a sequence");
  EXPECT_EQ(error_of(param_from_yaml("options: {a: b}")), "invalid type: map, expected a sequence");
}

TEST(ParamDefReadTest, BooleansTakeOnlyThePlainWords) {
  struct Case {
    const char* yaml;
    std::optional<bool> expected;
  };
  // Lower case, capitalised and all upper case are the accepted spellings. Both null forms leave
  // the flag absent, which differs from false.
  const Case good[] = {
      {"isInternal: true", true},    {"isInternal: True", true},   {"isInternal: TRUE", true},
      {"isInternal: false", false},  {"isInternal: FALSE", false}, {"isInternal: ~", std::nullopt},
      {"isInternal:", std::nullopt}, {"is_internal: true", true},
  };
  for (const Case& c : good) {
    auto param = param_from_yaml(c.yaml);
    ASSERT_TRUE(param) << c.yaml << ": " << param.error();
    EXPECT_EQ(param->is_internal, c.expected) << c.yaml;
  }
  // The message shows what the scalar was taken for: yes, on and the mixed-case tRUE count as
  // strings, 1 as an integer, and quotes make 'true' a string too.
  const std::pair<const char*, const char*> bad[] = {
      {"isInternal: yes", "invalid type: string \"yes\", expected a boolean"},
      {"isInternal: on", "invalid type: string \"on\", expected a boolean"},
      {"isInternal: 1", "invalid type: integer `1`, expected a boolean"},
      {"isInternal: 'true'", "invalid type: string \"true\", expected a boolean"},
      {"tabSeparated: tRUE", "invalid type: string \"tRUE\", expected a boolean"},
      {"multiple: [true]", "invalid type: sequence, expected a boolean"},
      {"multiple: !flag true", "invalid type: tagged value !flag, expected a boolean"},
  };
  for (const auto& [text, expected] : bad) EXPECT_EQ(error_of(param_from_yaml(text)), expected) << text;

  auto flags = param_from_yaml("{tab_separated: false, multiple: True}");
  ASSERT_TRUE(flags);
  // Comparing the optional with false also proves presence, since an empty optional is not equal
  // to false.
  EXPECT_EQ(flags->tab_separated, false);
  EXPECT_EQ(flags->multiple, true);
}

TEST(ParamDefReadTest, BoundsAreReadLeniently) {
  struct Case {
    const char* yaml;
    std::optional<double> expected;
  };
  // Quoted text is trimmed before it is parsed, so the tab and line break around -2.5e1 vanish and
  // leave -25. The last value is too large for a 64-bit integer and falls back to a double;
  // neighbouring doubles there are 16384 apart, so it rounds to exactly 1e20.
  const Case good[] = {
      {"min: 7", 7.0},
      {"min: ' 7 '", 7.0},
      {"min: '\t-2.5e1\n'", -25.0},
      {"min: 0x10", 16.0},
      {"min: 1e3", 1000.0},
      {"min: -.inf", -kInf},
      {"min: .Inf", kInf},
      {"min: inf", kInf},
      {"min: '+Infinity'", kInf},
      {"min: ~", std::nullopt},
      {"min:", std::nullopt},
      {"min: .5", 0.5},
      {"min: 99999999999999999999", 1e20},
  };
  for (const Case& c : good) {
    auto param = param_from_yaml(c.yaml);
    ASSERT_TRUE(param) << c.yaml << ": " << param.error();
    EXPECT_EQ(param->min, c.expected) << c.yaml;
  }
  // NaN is unequal to itself, so these cases cannot go through the EXPECT_EQ table above and need
  // isnan.
  auto nan = param_from_yaml("{max: .nan, step: 'NaN'}");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan->max));
  EXPECT_TRUE(std::isnan(*nan->step));

  // There are two kinds of failure. Text that is not a number gets a float parsing message, while
  // a value that is neither number nor text, such as a boolean, a collection or a custom tag, gets
  // the message about variants.
  const std::pair<const char*, const char*> bad[] = {
      {"min: ''", "cannot parse float from empty string"},
      {"min: '   '", "cannot parse float from empty string"},
      {"max: seven", "invalid float literal"},
      {"max: '1,5'", "invalid float literal"},
      {"step: true", "data did not match any variant of untagged enum Loose"},
      {"step: [1]", "data did not match any variant of untagged enum Loose"},
      {"step: {a: 1}", "data did not match any variant of untagged enum Loose"},
      {"step: !num 5", "data did not match any variant of untagged enum Loose"},
  };
  for (const auto& [text, expected] : bad) EXPECT_EQ(error_of(param_from_yaml(text)), expected) << text;
}

TEST(ParamDefReadTest, DuplicateKeysAndBothFormsFail) {
  // The two spellings of a key fill one field, so using both is a duplicate even when the values
  // agree. The message uses the camel case spelling whichever came first.
  const std::pair<const char*, const char*> cases[] = {
      {"{name: a, name: b}", "duplicate field `name`"},
      {"{sourceCommand: a, source_command: b}", "duplicate field `sourceCommand`"},
      {"{source_command: a, sourceCommand: b}", "duplicate field `sourceCommand`"},
      {"{output_mode: all, outputMode: pick}", "duplicate field `outputMode`"},
      {"{isInternal: true, is_internal: true}", "duplicate field `isInternal`"},
      {"{tab_separated: true, tabSeparated: true}", "duplicate field `tabSeparated`"},
      {"{min: 1, min: 2}", "duplicate field `min`"},
      // The first failure in input order wins.
      {"{min: x, name: a, name: b}", "invalid float literal"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(param_from_yaml(text)), expected) << text;

  // Unknown keys are skipped whatever they hold, even twice.
  auto hinted = param_from_yaml("{name: a, hint: [1, {b: c}], hint: !x y, Name: z}");
  ASSERT_TRUE(hinted) << hinted.error();
  EXPECT_EQ(hinted->name, "a");
}

TEST(ParamDefReadTest, JsonObjects) {
  auto full = param_from_json(R"({"name":"n","type":"select","default":"a","description":null,"options":["a","b"],)"
                              R"("source_command":"ls","output_mode":"all","separator":"|","is_internal":true,)"
                              R"("tab_separated":null,"multiple":false,"min":"1","max":10,"step":0.5,"group":"")"
                              R"(,"hint":{"x":1}})");
  ASSERT_TRUE(full) << full.error();
  // description and tab_separated stay unset here because their JSON nulls mean absent. The text
  // "1" for min has become the number 1.0, the empty group is present, and the unknown hint has
  // left no trace.
  ParamDef expected;
  expected.name = "n";
  expected.type = "select";
  expected.default_value = "a";
  expected.options = std::vector<std::string>{"a", "b"};
  expected.source_command = "ls";
  expected.output_mode = "all";
  expected.separator = "|";
  expected.is_internal = true;
  expected.multiple = false;
  expected.min = 1.0;
  expected.max = 10.0;
  expected.step = 0.5;
  expected.group = "";
  EXPECT_EQ(*full, expected);

  auto empty = param_from_json("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ParamDef{});

  // JSON values keep their own types, so 5 is no text for default, although YAML would accept it
  // as written. A null is an error for type because that field is not optional. Reading a list
  // stops at its first bad item, hence the message about 1 and not 2.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"default":5})", "invalid type: integer `5`, expected a string"},
      {R"({"default":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"options":[1,2]})", "invalid type: integer `1`, expected a string"},
      {R"({"options":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"type":null})", "invalid type: null, expected a string"},
      {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"multiple":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"min":""})", "cannot parse float from empty string"},
      {R"({"min":"seven"})", "invalid float literal"},
      {R"({"min":true})", "data did not match any variant of untagged enum Loose"},
      {R"({"max":[]})", "data did not match any variant of untagged enum Loose"},
      {R"({"sourceCommand":"a","source_command":"b"})", "duplicate field `sourceCommand`"},
      {R"({"isInternal":true,"is_internal":false})", "duplicate field `isInternal`"},
      {"5", "invalid type: integer `5`, expected struct ParamDef"},
      {"null", "invalid type: null, expected struct ParamDef"},
      {R"("x")", "invalid type: string \"x\", expected struct ParamDef"},
  };
  for (const auto& [text, expected] : bad) EXPECT_EQ(error_of(param_from_json(text)), expected) << text;
}

TEST(ParamDefReadTest, JsonPositionalArrays) {
  // An array assigns values by position, and the fields it does not reach keep their defaults.
  auto one = param_from_json(R"(["x"])");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->name, "x");
  EXPECT_EQ(one->type, "string");
  auto none = param_from_json("[]");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ParamDef{});

  // Fifteen values fill the fifteen fields in the order in which the keys are written out.
  // Counting from zero, false at index 9 is tab_separated, "1" at 11 is min and 0.5 at 13 is step.
  // Moving a field would silently change what existing arrays mean.
  auto all = param_from_json(R"(["n","number","5","d",["1"],"cmd","all",":",true,false,true,"1",9,0.5,"g"])");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->type, "number");
  EXPECT_EQ(all->options, std::vector<std::string>{"1"});
  EXPECT_EQ(all->source_command, "cmd");
  EXPECT_EQ(all->tab_separated, false);
  EXPECT_EQ(all->min, 1.0);
  EXPECT_EQ(all->step, 0.5);
  EXPECT_EQ(all->group, "g");

  // The nulls are valid for the thirteen optional slots, so the extra sixteenth value is the only
  // thing left to fail.
  EXPECT_EQ(
      error_of(param_from_json(R"(["n","t",null,null,null,null,null,null,null,null,null,null,null,null,null,1])")),
      "invalid length 16, expected fewer elements in array");
  // Position does not relax the type rules: a null for name is an error, not a request for the
  // default.
  EXPECT_EQ(error_of(param_from_json(R"([null])")), "invalid type: null, expected a string");
  EXPECT_EQ(error_of(param_from_json(R"(["n","t",7])")), "invalid type: integer `7`, expected a string");
}

// These ten keys are written even when unset. The other five, multiple, min, max, step and group,
// are left out until they hold a value.
TEST(ParamDefWriteTest, NameOnlyGivesTenKeysWithEightNulls) {
  ParamDef param;
  param.name = "who";
  EXPECT_EQ(yaml::emit(param.to_yaml_value()),
            "name: who\ntype: string\ndefault: null\ndescription: null\noptions: null\n"
            "sourceCommand: null\noutputMode: null\nseparator: null\nisInternal: null\ntabSeparated: null\n");
  EXPECT_EQ(util::to_compact(param.to_ordered_json()),
            R"({"name":"who","type":"string","default":null,"description":null,"options":null,)"
            R"("sourceCommand":null,"outputMode":null,"separator":null,"isInternal":null,"tabSeparated":null})");
}

TEST(ParamDefWriteTest, OptionalKeysAppearOnlyWhenPresent) {
  ParamDef param;
  param.name = "n";
  param.type = "number";
  // Without quotes in the YAML output, 08 and the options "true" and "1.5" could be taken for
  // other types by a reader, so the emitter has to quote them while x stays plain.
  param.default_value = "08";
  param.options = std::vector<std::string>{"true", "1.5", "x"};
  // A false flag is a value, not an absence, so both flags here must show up in the output.
  param.is_internal = false;
  param.multiple = false;
  // Bounds are written as floating point numbers, so 7 comes out as 7.0.
  param.min = 7;
  // YAML can express infinity as .inf, but JSON has no such number and gets null, so an infinite
  // bound does not survive a trip through JSON.
  param.max = kInf;
  param.step = 1.5e-7;
  param.group = "";
  EXPECT_EQ(yaml::emit(param.to_yaml_value()),
            "name: n\ntype: number\ndefault: '08'\ndescription: null\noptions:\n- 'true'\n- '1.5'\n- x\n"
            "sourceCommand: null\noutputMode: null\nseparator: null\nisInternal: false\ntabSeparated: null\n"
            "multiple: false\nmin: 7.0\nmax: .inf\nstep: 1.5e-7\ngroup: ''\n");
  EXPECT_EQ(util::to_compact(param.to_ordered_json()),
            R"({"name":"n","type":"number","default":"08","description":null,"options":["true","1.5","x"],)"
            R"("sourceCommand":null,"outputMode":null,"separator":null,"isInternal":false,"tabSeparated":null,)"
            R"("multiple":false,"min":7.0,"max":null,"step":1.5e-7,"group":""})");
  // The in-memory value sorts its keys.
  EXPECT_EQ(util::to_compact(param.to_json()),
            R"({"default":"08","description":null,"group":"","isInternal":false,"max":null,"min":7.0,)"
            R"("multiple":false,"name":"n","options":["true","1.5","x"],"outputMode":null,"separator":null,)"
            R"("sourceCommand":null,"step":1.5e-7,"tabSeparated":null,"type":"number"})");
}

TEST(ParamDefWriteTest, WrittenRecordsReadBackEqual) {
  // The texts are chosen to be misread if written without care: they look like a boolean, a
  // number, a null, a comment, a mapping or a list item, or they hold line breaks, tabs and
  // quotes.
  ParamDef param;
  param.name = "true";
  param.type = "08";
  param.default_value = "";
  param.description = "line one\nline two";
  param.options = std::vector<std::string>{"null", "~", "#x", "a: b", "- c"};
  param.source_command = "ls '{{dir}}' | grep -v \"x\"";
  param.output_mode = "pick";
  param.separator = "\t";
  param.tab_separated = true;
  param.multiple = true;
  // The bounds are finite because the same record must also come back equal from JSON.
  param.min = -0.5;
  param.max = 1e16;
  param.step = 0.1;
  param.group = "Advanced";

  auto yaml_node = yaml::parse(yaml::emit(param.to_yaml_value()));
  ASSERT_TRUE(yaml_node);
  auto from_yaml = ParamDef::from_yaml(*yaml_node);
  ASSERT_TRUE(from_yaml) << from_yaml.error();
  EXPECT_EQ(*from_yaml, param);

  // Covers both JSON writers: the value with sorted keys is read directly, and the ordered one
  // goes through text first. Key order must not matter to the reader.
  for (const util::Json& json :
       {util::Json(param.to_json()), *util::parse_json(util::to_compact(param.to_ordered_json()))}) {
    auto from_json = ParamDef::from_json(json);
    ASSERT_TRUE(from_json) << from_json.error();
    EXPECT_EQ(*from_json, param);
  }

  // A second form is read and written back in the first form.
  auto alias = param_from_yaml("{source_command: ls}");
  ASSERT_TRUE(alias);
  EXPECT_NE(yaml::emit(alias->to_yaml_value()).find("sourceCommand: ls\n"), std::string::npos);
}

TEST(ParamGroupTest, ReadFromYaml) {
  auto title_only = group_from_yaml("title: Advanced");
  ASSERT_TRUE(title_only);
  EXPECT_EQ(*title_only, (ParamGroup{"Advanced", false}));
  // The title takes the scalar 5 as text, and the unknown key other is skipped, as with
  // parameters.
  auto folded = group_from_yaml("{title: 5, collapsed: TRUE, other: [x]}");
  ASSERT_TRUE(folded) << folded.error();
  EXPECT_EQ(*folded, (ParamGroup{"5", true}));

  // The node under test is the empty item inside the sequence, which reads as a default group,
  // just as it does for a parameter.
  auto node = yaml::parse("-\n");
  ASSERT_TRUE(node);
  auto dash = ParamGroup::from_yaml(node->items[0]);
  ASSERT_TRUE(dash);
  EXPECT_EQ(*dash, ParamGroup{});

  // Unlike the flags of a parameter, collapsed is a plain boolean with no absent state, so a null
  // is an error and leaving the key out is the way to get false. The positional form in the last
  // case is rejected in YAML, though JSON accepts it.
  const std::pair<const char*, const char*> bad[] = {
      {"title: a\ncollapsed:\n", "invalid type: null, expected a boolean"},
      {"{title: a, collapsed: ~}", "invalid type: null, expected a boolean"},
      {"{title: a, collapsed: yes}", "invalid type: string \"yes\", expected a boolean"},
      {"{title: a, title: b}", "duplicate field `title`"},
      {"{title: [a]}", "invalid type: sequence, expected a string"},
      {"~", "invalid type: null, expected struct ParamGroup"},
      {"[a, true]", "invalid type: sequence, expected struct ParamGroup"},
  };
  for (const auto& [text, expected] : bad) EXPECT_EQ(error_of(group_from_yaml(text)), expected) << text;
}

TEST(ParamGroupTest, ReadFromJson) {
  // A missing title gives an empty text and not an error, in the object form as well as in the
  // array form.
  const std::pair<const char*, ParamGroup> good[] = {
      {R"({"title":"a","collapsed":true})", {"a", true}},
      {R"({"collapsed":false})", {"", false}},
      {R"(["a",true])", {"a", true}},
      {R"(["a"])", {"a", false}},
      {"[]", {"", false}},
  };
  for (const auto& [text, expected] : good) {
    auto group = group_from_json(text);
    ASSERT_TRUE(group) << text << ": " << group.error();
    EXPECT_EQ(*group, expected) << text;
  }
  // The array has room for two values, so a third fails and the message states the length that was
  // found.
  const std::pair<const char*, const char*> bad[] = {
      {R"(["a",true,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"title":"a","collapsed":null})", "invalid type: null, expected a boolean"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct ParamGroup"},
  };
  for (const auto& [text, expected] : bad) EXPECT_EQ(error_of(group_from_json(text)), expected) << text;
}

TEST(ParamGroupTest, CollapsedIsWrittenOnlyWhenTrue) {
  // Leaving out a false value loses nothing, because a missing collapsed reads back as false.
  EXPECT_EQ(yaml::emit(ParamGroup{"Basic", false}.to_yaml_value()), "title: Basic\n");
  // The quotes keep the title a text, while the bare true beside it is a real boolean.
  EXPECT_EQ(yaml::emit(ParamGroup{"true", true}.to_yaml_value()), "title: 'true'\ncollapsed: true\n");
  EXPECT_EQ(util::to_compact(ParamGroup{"a", true}.to_ordered_json()), R"({"title":"a","collapsed":true})");
  // to_json sorts its keys, so collapsed comes before title; to_ordered_json keeps the title
  // first.
  EXPECT_EQ(util::to_compact(ParamGroup{"a", true}.to_json()), R"({"collapsed":true,"title":"a"})");
  EXPECT_EQ(util::to_compact(ParamGroup{"a", false}.to_json()), R"({"title":"a"})");
}

TEST(LenientNumberTest, JsonValues) {
  struct Case {
    util::Json value;
    std::optional<double> expected;
  };
  const Case good[] = {
      {nullptr, std::nullopt}, {7, 7.0}, {-3, -3.0}, {2.5, 2.5}, {" 7 ", 7.0}, {"1e2", 100.0}, {"-inf", -kInf},
  };
  for (const Case& c : good) {
    // The result wraps an optional: success with nullopt means the value was null, while a failure
    // carries the message.
    auto value = de_opt_f64(c.value);
    ASSERT_TRUE(value) << c.value.dump();
    EXPECT_EQ(*value, c.expected) << c.value.dump();
  }
  EXPECT_EQ(error_of(de_opt_f64(util::Json(""))), "cannot parse float from empty string");
  // Hexadecimal is refused in text, so the plain 0x10 accepted for min above owes its meaning to
  // YAML's own number syntax.
  EXPECT_EQ(error_of(de_opt_f64(util::Json("0x10"))), "invalid float literal");
  // A boolean is not turned into 0 or 1; like an object, it is neither a number nor a text.
  EXPECT_EQ(error_of(de_opt_f64(util::Json(false))), "data did not match any variant of untagged enum Loose");
  EXPECT_EQ(error_of(de_opt_f64(util::Json::object())), "data did not match any variant of untagged enum Loose");
}

// A record keeps these values when its name or type key is missing, so changing one changes the
// meaning of every input that omits the key.
TEST(DefaultParamTest, NameAndType) {
  EXPECT_EQ(default_param_name(), "p");
  EXPECT_EQ(default_param_type(), "string");
}

}  // namespace
}  // namespace model

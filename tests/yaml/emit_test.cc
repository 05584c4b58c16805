/*
 * Checks the writer by turning values into text and reading that text back. Fixed cases pin the
 * exact layout, the quoting choices and the number forms, while the looser ones only ask that the
 * value read equals the value written. The last test generates nested values and sends each text
 * down two routes, parse and parse_full, before to_value turns both trees back into values for
 * comparison. Equality there covers kind as well as content, so a text written without needed
 * quotes shows up as a mismatch.
 */
#include "yaml/emit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "yaml/resolve.h"

namespace yaml {
namespace {

// A sequence under a key starts its dashes at the key's own column, while a nested mapping is
// indented by two spaces. An empty sequence has no lines of its own to show, so it takes the flow
// form [] on the key's line.
TEST(EmitTest, BlockLayoutWithTopLevelKeysAtTheStartOfALine) {
  Mapping root;
  root.emplace_back("id", "x");
  root.emplace_back("params", Sequence{Value(Mapping{{"name", "a"}, {"type", "string"}})});
  root.emplace_back("tags", Sequence{});
  root.emplace_back("nested", Mapping{{"k", Mapping{{"v", 1}}}});
  root.emplace_back("none", Value());
  EXPECT_EQ(emit(Value(root)),
            "id: x\n"
            "params:\n"
            "- name: a\n"
            "  type: string\n"
            "tags: []\n"
            "nested:\n"
            "  k:\n"
            "    v: 1\n"
            "none: null\n");
}

TEST(EmitTest, TextsThatWouldReadAsAnotherKindAreQuoted) {
  for (const char* text : {"", "~", "null", "true", "False", "123", "08", "1.5", ".inf", "0x1F", "#3B82F6", "- item",
                           "a: b", " padded ", "{x}", "it's", "*star", "&amp", "!bang"}) {
    std::string written = emit(Value(Mapping{{"k", text}}));
    auto read = parse_value(written);
    ASSERT_TRUE(read) << written;
    // Comparing with a text Value is what catches missing quotes: a bare 123 would parse without
    // error but come back as an integer.
    EXPECT_EQ(*read->find("k"), Value(text)) << written;
  }
  // Unquoted, the # after the space would start a comment and the value would read as null. The
  // word yes needs no quotes because it resolves to a string.
  EXPECT_EQ(emit(Value(Mapping{{"color", "#3B82F6"}})), "color: '#3B82F6'\n");
  EXPECT_EQ(emit(Value(Mapping{{"t", "yes"}})), "t: yes\n");
}

TEST(EmitTest, MultiLineTextsUseLiteralBlocksWhenTheyCan) {
  EXPECT_EQ(emit(Value(Mapping{{"cmd", "echo a\necho b\n"}})), "cmd: |\n  echo a\n  echo b\n");
  // These check only the value, not the style chosen. Each strains a literal block: a missing or
  // doubled final newline, leading or trailing blanks, or a carriage return that would be read
  // back as a plain line break.
  for (const char* text : {"a\nb", "a\n\n", "  lead\nx", "trail \nx", "\ttab\n", "x\r\ny"}) {
    auto read = parse_value(emit(Value(Mapping{{"k", text}})));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->find("k"), Value(text));
  }
}

TEST(EmitTest, NumbersAndTagsRoundTrip) {
  // 5.0 must keep its fraction, since a bare 5 would read back as an integer. The two integers are
  // the ends of the range, the lowest int64 and the highest uint64.
  Sequence values = {Value(5.0),
                     Value(1e16),
                     Value(1.5e-7),
                     Value(-0.0),
                     Value(INFINITY),
                     Value(-INFINITY),
                     Value(int64_t{-9223372036854775807LL - 1}),
                     Value(uint64_t{18446744073709551615ull}),
                     Value("!name", Value("v")),
                     Value("!list", Value(Sequence{Value(1)}))};
  std::string written = emit(Value(values));
  EXPECT_EQ(written,
            "- 5.0\n- 1e16\n- 1.5e-7\n- -0.0\n- .inf\n- -.inf\n- -9223372036854775808\n- 18446744073709551615\n"
            "- !name v\n- !list\n  - 1\n");
  auto read = parse_value(written);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Value(values));
  // NaN is unequal to itself, so it would fail the round-trip comparison above and is checked by
  // its text.
  EXPECT_EQ(scalar_text(Value(std::nan(""))), ".nan");
}

}  // namespace
}  // namespace yaml

namespace yaml {
namespace {

// Random values of every kind, with texts chosen to trip a writer: they must all read back equal,
// through the fast reader and through libyaml alike.
TEST(EmitTest, RandomValuesReadBackEqual) {
  // The fixed seed makes the generator yield the same numbers on every run, so a failing round can
  // be repeated.
  std::mt19937 random(777);
  const std::vector<std::string> texts = {"",       "plain",  "two words", "true",    "NULL",
                                          "~",      "08",     "1e5",       ".5",      "- x",
                                          "-x",     "? q",    ":x",        "a: b",    "a:b",
                                          "x #y",   "x#y",    "#x",        "'q'",     "\"d\"",
                                          " lead",  "trail ", "a\nb",      "a\nb\n",  "a\n\n",
                                          "\n",     "\na",    "  in\nx",   "x\n  in", "tab\there",
                                          "cr\rlf", "nul\0x", "é ü 😀",     "\u0085",  "\u2028",
                                          "\uFEFF", "---",    "...",       "--- x",   "[a]",
                                          "{a}",    "a, b",   "&anchor",   "*alias",  "!tag",
                                          "|",      ">",      "%dir",      "@at",     "`tick",
                                          "it's",   "a  b",   "\\back",    "x\n \ny", std::string(200, 'k')};
  // The lambda calls itself by name, which needs a declared type such as std::function rather than
  // auto.
  std::function<Value(int)> make = [&](int depth) -> Value {
    // Below depth 3 only cases 0 to 5 remain, all scalars, so recursion ends at depth 4 at the
    // latest.
    switch (random() % (depth > 3 ? 6 : 10)) {
      case 0:
        return Value();
      case 1:
        return Value(random() % 2 == 0);
      case 2:
        return Value(static_cast<int64_t>(random() % 2000) - 1000);
      case 3:
        // Eighths are exact in binary, for example 999 / 8 = 124.875.
        return Value(static_cast<double>(random() % 1000) / 8.0);
      case 4:
      case 5:
        return Value(texts[random() % texts.size()]);
      case 6: {
        Sequence items;
        for (int i = 0, n = static_cast<int>(random() % 4); i < n; ++i) items.push_back(make(depth + 1));
        return Value(std::move(items));
      }
      case 7:
      case 8: {
        // One key in six is a value of any kind, so collections and null occur as keys, and
        // nothing prevents duplicate keys.
        Mapping entries;
        for (int i = 0, n = static_cast<int>(random() % 4); i < n; ++i)
          entries.emplace_back(random() % 6 == 0 ? make(depth + 1) : Value(texts[random() % texts.size()]),
                               make(depth + 1));
        return Value(std::move(entries));
      }
      default: {
        Value inner = make(depth + 1);  // a node carries one tag: no tag directly on a tag
        return inner.is_tagged() ? inner : Value("!t" + std::to_string(random() % 3), std::move(inner));
      }
    }
  };
  for (int round = 0; round < 3000; ++round) {
    Value value = make(0);
    std::string text = emit(value);
    auto fast = parse(text);
    ASSERT_TRUE(fast) << fast.error() << "\n" << text;
    auto read = to_value(*fast);
    ASSERT_TRUE(read) << text;
    ASSERT_EQ(*read, value) << text;
    auto full = parse_full(text);
    ASSERT_TRUE(full) << full.error() << "\n" << text;
    ASSERT_EQ(*to_value(*full), value) << text;
  }
}

}  // namespace
}  // namespace yaml

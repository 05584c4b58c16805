/*
 * Holds the fast reader to the results of the full libyaml parser. It may decline any text, which
 * is not an error, but a text it accepts must give the same dumped tree. One list holds layouts it
 * has to accept, another those it has to leave alone, and parse must then answer as parse_full
 * does. Random documents look for disagreements that the lists miss, and a count of accepted ones
 * keeps that test from passing on refusals alone.
 */
#include "yaml/simple_parse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "yaml/node.h"
#include "yaml/tree_dump.h"

namespace yaml {
namespace {

using yaml_test::dump;

// The fast reader either declines or builds exactly the tree libyaml builds.
// Answers whether the fast reader took the document.
bool expect_agrees(const std::string& text) {
  // The helper returns a bool, so it uses EXPECT checks: the fatal ASSERT forms work only in
  // functions returning void.
  auto simple = internal::parse_simple(text, Limits{}.max_depth);
  if (!simple) return false;
  auto full = parse_full(text);
  EXPECT_TRUE(full) << "accepted what libyaml refuses (" << full.error() << "):\n" << text;
  // The reader did take the document, so the answer is still true; returning here avoids reading a
  // tree that does not exist.
  if (!full) return true;
  EXPECT_EQ(dump(*simple), dump(*full)) << text;
  return true;
}

TEST(SimpleParseTest, ReadsTheCommonLayoutLikeLibyaml) {
  const char* documents[] = {
      "",
      "# only a comment\n\n",
      "id: x\ntitle: Hello world\n",
      "id: x   # trailing comment\ncolor: '#3B82F6'\nq: \"a \\\"b\\\" \\u00e9 \\x41\\n\"\n",
      "params:\n  - name: a\n    type: string\n  - name: b\n    default: \"08\"\ntags: [one, 'two', \"three\"]\n",
      "params:\n- name: a\n  options: [x, y]\n- name: b\nparam_groups: []\nextra: {}\n",
      "a:\nb: ~\nc: null\nd:\n  - \n  -\n  - x\n",
      "n: \nm:   # empty\nlist:\n-   \n- # none\n",
      "nested:\n  deeper:\n    deepest: 1\n  back: 2\ntop: 3\n",
      "list:\n-\n  - a\n  - b\n- c\n",
      "'quoted key': 1\n\"other\" : 2\nplain key with spaces: it's fine\n",
      "url: http://example.com/a#b\ncmd: echo {{name}} | tr a-z A-Z\nkey: a:b\n",
      "- a\n- b: 1\n  c: 2\n- [x]\n",
      "scalar document\n",
      "  indented: root\n  second: key\n",
      "unicode: grüße 😀\n'é': \"\\U0001F600\"\n",
  };
  for (const char* text : documents) {
    // Acceptance is asserted first because expect_agrees returns false without any failure when
    // the reader declines.
    ASSERT_TRUE(internal::parse_simple(text, 128)) << "declined:\n" << text;
    expect_agrees(text);
  }
}

TEST(SimpleParseTest, LeavesEverythingElseToTheFullParser) {
  // Being declined says nothing about validity: the list mixes sound YAML, such as anchors, tags
  // and block scalars, with broken input such as an unclosed bracket.
  const char* documents[] = {
      "a: &x 1\nb: *x\n",
      "a: !tag 1\n",
      "a: |\n  text\n",
      "a: >\n  text\n",
      "a: long\n  continued\n",
      "a: 'two\n  lines'\n",
      "a:\tb\n",
      "a: b\r\n",
      "---\na: 1\n",
      "%YAML 1.2\n---\na: 1\n",
      "a: [x, [y]]\n",
      "a: {b: 1}\n",
      "? complex\n: key\n",
      "- - nested\n",
      "a: b: c\n",
      "a: 'x' y\n",
      "a: [x,]\n",
      "a: [mon, ?fri]\n",
      "a: [x\n",
      "a: \"\\q\"\n",
      "a:\n  b: 1\n c: 2\n",
      "a: 1\n  b: 2\n",
      "a: x\n- y\n",
      "- x\nb: 1\n",
      "a: @x\n",
      "a: `x`\n",
      "a: ]\n",
      "\xEF\xBB\xBF"
      "a: 1\n",
      "a: \xC2\x85\n",
      "a: \xFF\n",
      "a: 1\n...\n",
  };
  for (const char* text : documents) {
    EXPECT_FALSE(internal::parse_simple(text, 128)) << "accepted:\n" << text;
    // Whatever the full parser makes of it is what parse() answers.
    auto via_parse = parse(text);
    auto full = parse_full(text);
    // Success must match before either tree is read. For failures only the outcome is compared,
    // not the message.
    ASSERT_EQ(via_parse.ok(), full.ok()) << text;
    if (full.ok()) {
      EXPECT_EQ(dump(*via_parse), dump(*full)) << text;
    }
  }
}

TEST(SimpleParseTest, HonoursTheDepthLimit) {
  std::string deep;
  // Each key is two spaces deeper than the last and has no value but the next key, giving 130
  // nested levels, just over the limit of 128.
  for (int i = 0; i < 130; ++i) deep += std::string(static_cast<size_t>(i) * 2, ' ') + "k:\n";
  EXPECT_FALSE(internal::parse_simple(deep, 128));
  auto result = parse(deep);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("nested deeper than 128 levels"), std::string::npos);
}

// Random documents built from the pieces that hand-written files use, with the mistakes that
// hands make: the fast reader must agree with libyaml on every one it accepts.
TEST(SimpleParseTest, AgreesWithLibyamlOnRandomDocuments) {
  // A constant seed repeats the same number sequence, so a disagreement can be reproduced.
  std::mt19937 random(12345);
  const std::vector<std::string> keys = {"id", "title", "a b", "'q k'", "\"d k\"", "k#x", "-k", "x:y", "ключ", "1"};
  // Valid and faulty values are mixed on purpose: an open quote, a doubled comma, text after a
  // closing quote, or a # that starts a comment only when a space precedes it.
  const std::vector<std::string> values = {"plain",
                                           "two words",
                                           "'single'",
                                           "'it''s'",
                                           "\"dbl\\tq\"",
                                           "[a, b]",
                                           "[]",
                                           "{}",
                                           "~",
                                           "08",
                                           "1.5",
                                           "true",
                                           "#no",
                                           "x # c",
                                           "a:b",
                                           "a: b",
                                           "- x",
                                           "'open",
                                           "\"\\u00e9\"",
                                           "[a, 'b']",
                                           "[x, [y]]",
                                           "-x",
                                           "?x",
                                           ":x",
                                           "x:",
                                           "a ' b",
                                           "\xC3\xA9t\xC3\xA9",
                                           "",
                                           "[ a ,b ]",
                                           "'a' # c",
                                           "'a'#c",
                                           "{ }",
                                           "[a,,b]",
                                           "\"x\" y",
                                           "http://h/p"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };

  // Counts the documents the fast reader took, for the minimum checked after the loop.
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    int lines = 1 + static_cast<int>(random() % 10);
    // The indent carries over from line to line, so neighbouring lines often line up and form real
    // nesting instead of noise.
    size_t indent = 0;
    for (int i = 0; i < lines; ++i) {
      // Six times in nine the indent stays as it is; otherwise it goes one step in, one step out,
      // or to an arbitrary column from 0 to 4, which yields the odd indents of a slip.
      switch (random() % 9) {
        case 0:
          indent += 2;
          break;
        case 1:
          // The indent is unsigned, so taking 2 from 0 or 1 would wrap to a huge number and a huge
          // line.
          indent = indent >= 2 ? indent - 2 : 0;
          break;
        case 2:
          indent = random() % 5;
          break;
        default:
          break;
      }
      std::string line(indent, ' ');
      switch (random() % 6) {
        case 0:
          line += "- " + pick(values);
          break;
        case 1:
          line += "- " + pick(keys) + ": " + pick(values);
          break;
        case 2:
          line += pick(keys) + ":";
          break;
        case 3:
          // Three times in four this leaves a blank line, which may still hold its indent spaces.
          line += random() % 4 == 0 ? "# comment" : "";
          break;
        case 4:
          line += "-";
          break;
        default:
          line += pick(keys) + ": " + pick(values);
          break;
      }
      // Trailing spaces must not become part of a plain value.
      if (random() % 8 == 0) line += "   ";
      text += line + "\n";
    }
    // The bool adds 1 for an accepted document and 0 for a declined one.
    accepted += expect_agrees(text);
    // A failed EXPECT in the helper does not stop the loop, so this ends the test at the first
    // document that disagrees.
    if (HasFailure()) return;
  }
  // The generator must exercise the fast reader, not only its refusals.
  EXPECT_GT(accepted, 400);
  // Printing the count shows a drift in coverage long before it falls to the minimum of 400, one
  // document in ten.
  std::printf("fast reader took %d of 4000 random documents\n", accepted);
}

}  // namespace
}  // namespace yaml

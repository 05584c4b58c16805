/*
 * Checks the step from text to node tree, before plain scalars are given a type. It covers what a
 * node keeps, namely its text, style, tag and position, how empty input and aliases come out, and
 * which documents are refused. Refusals arrive as a failed result carrying a message, so the tests
 * look at the result before touching the tree or the error.
 */
#include "yaml/node.h"

#include <gtest/gtest.h>

namespace yaml {
namespace {

TEST(ParseTest, ScalarsKeepTextStyleTagAndPosition) {
  auto node = parse("a: 08\nb: '08'\nc: !x 08\nd:\n- \n");
  ASSERT_TRUE(node) << node.error();
  ASSERT_TRUE(node->is_mapping());
  ASSERT_EQ(node->entries.size(), 4u);
  const Node& a = node->entries[0].second;
  // The text stays 08 as written; turning it into the number 8 is left to resolving. Positions
  // count from one, so the value after "a: " is at column 4.
  EXPECT_EQ(a.text, "08");
  EXPECT_TRUE(a.is_plain_scalar());
  EXPECT_EQ(a.mark.line, 1u);
  EXPECT_EQ(a.mark.column, 4u);
  EXPECT_EQ(node->entries[1].second.style, ScalarStyle::kSingleQuoted);
  EXPECT_EQ(node->entries[2].second.tag, "!x");
  EXPECT_TRUE(node->entries[2].second.has_custom_tag());
  const Node& list = node->entries[3].second;
  ASSERT_TRUE(list.is_sequence());
  // A dash with nothing after it still makes an item, one that counts both as empty plain text and
  // as null.
  EXPECT_TRUE(list.items[0].is_empty_plain());
  EXPECT_TRUE(list.items[0].is_null_scalar());
}

TEST(ParseTest, EmptyDocumentsAreAnEmptyPlainScalar) {
  for (const char* text : {"", "# only a comment\n", "---\n"}) {
    auto node = parse(text);
    ASSERT_TRUE(node) << text;
    EXPECT_TRUE(node->is_empty_plain()) << text;
  }
}

TEST(ParseTest, AliasesAreResolvedToCopies) {
  auto node = parse("base: &b {x: 1}\nuse: *b\n");
  ASSERT_TRUE(node) << node.error();
  // The alias leaves no trace of its own: the node in its place is a mapping with its own entries.
  // An alias to an undefined anchor is an error.
  const Node& use = node->entries[1].second;
  ASSERT_TRUE(use.is_mapping());
  EXPECT_EQ(use.entries[0].first.text, "x");
  EXPECT_FALSE(parse("use: *nowhere\n"));
}

TEST(ParseTest, SyntaxErrorsNameTheirPosition) {
  auto node = parse("a: \"unterminated\n");
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error(),
            "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar at line 1 column 4");
  auto two = parse("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().find("more than one document"), std::string::npos);
}

// A small document must not be able to exhaust memory through aliases, nor the stack through
// nesting.
TEST(ParseTest, HostileDocumentsAreRefused) {
  // Each line lists the previous anchor ten times, so a holds 10 scalars, b expands to 100 and i
  // would reach 10^9, all from a few hundred bytes.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
              ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  auto expanded = parse(laughs);
  ASSERT_FALSE(expanded);
  EXPECT_NE(expanded.error().find("aliases expand to more than 100000 nodes"), std::string::npos);

  // With recursion per bracket, this many levels could overflow the stack, so the limit has to act
  // during parsing and not afterwards.
  auto deep = parse(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("nested deeper than 128 levels"), std::string::npos);

  // An alias whose copy would pass the depth limit counts its own height.
  std::string nested = "a: &a " + std::string(100, '[') + std::string(100, ']') + "\nb: " + std::string(60, '[') +
                       "*a" + std::string(60, ']') + "\n";
  // Neither part passes 128 on its own, but the copy of 100 levels placed inside 60 brackets gives
  // at least 160. The 120 levels below stay within the limit.
  EXPECT_FALSE(parse(nested));
  EXPECT_TRUE(parse(std::string(120, '[') + std::string(120, ']')));
}

}  // namespace
}  // namespace yaml

#include "yaml/emit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "yaml/resolve.h"

namespace yaml {
namespace {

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
  for (const char* text : {"", "~", "null", "true", "False", "123", "08", "1.5", ".inf", "0x1F", "#3B82F6",
                           "- item", "a: b", " padded ", "{x}", "it's", "*star", "&amp", "!bang"}) {
    std::string written = emit(Value(Mapping{{"k", text}}));
    auto read = parse_value(written);
    ASSERT_TRUE(read) << written;
    EXPECT_EQ(*read->find("k"), Value(text)) << written;
  }
  EXPECT_EQ(emit(Value(Mapping{{"color", "#3B82F6"}})), "color: '#3B82F6'\n");
  EXPECT_EQ(emit(Value(Mapping{{"t", "yes"}})), "t: yes\n");
}

TEST(EmitTest, MultiLineTextsUseLiteralBlocksWhenTheyCan) {
  EXPECT_EQ(emit(Value(Mapping{{"cmd", "echo a\necho b\n"}})), "cmd: |\n  echo a\n  echo b\n");
  for (const char* text : {"a\nb", "a\n\n", "  lead\nx", "trail \nx", "\ttab\n", "x\r\ny"}) {
    auto read = parse_value(emit(Value(Mapping{{"k", text}})));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->find("k"), Value(text));
  }
}

TEST(EmitTest, NumbersAndTagsRoundTrip) {
  Sequence values = {Value(5.0), Value(1e16), Value(1.5e-7), Value(-0.0), Value(INFINITY), Value(-INFINITY),
                     Value(int64_t{-9223372036854775807LL - 1}), Value(uint64_t{18446744073709551615ull}),
                     Value("!name", Value("v")), Value("!list", Value(Sequence{Value(1)}))};
  std::string written = emit(Value(values));
  EXPECT_EQ(written,
            "- 5.0\n- 1e16\n- 1.5e-7\n- -0.0\n- .inf\n- -.inf\n- -9223372036854775808\n- 18446744073709551615\n"
            "- !name v\n- !list\n  - 1\n");
  auto read = parse_value(written);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Value(values));
  EXPECT_EQ(scalar_text(Value(std::nan(""))), ".nan");
}

}  // namespace
}  // namespace yaml

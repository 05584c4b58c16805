#include "util/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace util {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  a b\t\n"), "a b");
  EXPECT_EQ(trim("\u00A0\u2003x\u3000"), "x");  // no-break space, em space, ideographic space
  EXPECT_EQ(trim("\u200Bx"), "\u200Bx");        // zero-width space is not white space
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
  EXPECT_EQ(trim(" \xFF "), "\xFF");  // ill-formed bytes are kept
}

// Our table of white space is Unicode's White_Space property as ICU knows it, code point for code
// point.
TEST(TextTest, WhiteSpaceIsUnicodesProperty) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool unicode = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
    if (is_unicode_space(c) != unicode) ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(TextTest, SplitWhitespaceSkipsRunsAndEnds) {
  EXPECT_EQ(split_whitespace("  a \u2003 b\tc  "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_whitespace(" \n ").empty());
  EXPECT_TRUE(is_blank("\u00A0 "));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(TextTest, LowerCasingIsFullUnicode) {
  EXPECT_EQ(to_lower("Work/HOME"), "work/home");
  EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // one code point becomes two
  EXPECT_EQ(to_lower("A\xFF"
                     "B"),
            "a\xFF"
            "b");
  EXPECT_EQ(ascii_lower("ÄB"), "Äb");
}

TEST(TextTest, CountsAndRepairsUtf8) {
  EXPECT_EQ(code_point_count("aé😀"), 3u);
  EXPECT_TRUE(is_valid_utf8("aé😀"));
  EXPECT_FALSE(is_valid_utf8("a\xC3"));
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(lossy_utf8("ok"), "ok");
}

// ASCII is passed in blocks of eight bytes: a character or a bad byte must be found at any
// offset, inside a block, across a block's end and in the tail after the last whole block.
TEST(TextTest, Utf8CheckFindsWhatLiesAtAnyOffset) {
  for (size_t at = 0; at <= 20; ++at) {
    SCOPED_TRACE(at);
    const std::string ascii(20, 'a');
    EXPECT_TRUE(is_valid_utf8(ascii.substr(0, at) + "\xF0\x9F\x98\x80" + ascii.substr(at)));
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xFF" + ascii.substr(at)));
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xF0\x9F\x98"));                     // cut short at the end
    EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xED\xA0\x80" + ascii.substr(at)));  // a surrogate
  }
}

TEST(TextTest, FirstCodePointsCutsWholeCharacters) {
  EXPECT_EQ(first_code_points("aé😀b", 3), "aé😀");
  EXPECT_EQ(first_code_points("aé", 1), "a");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
  EXPECT_EQ(first_code_points("ab", 0), "");
  EXPECT_EQ(first_code_points("\xFF"
                              "ab",
                              2),
            "\xFF"
            "a");
}

}  // namespace
}  // namespace util

namespace util {
namespace {

TEST(TextTest, WithoutControlCharsKeepsEverythingElse) {
  EXPECT_EQ(without_control_chars("a\tb\nc\x7F\u0085d\u009F\u00A0e"), "abcd\u00A0e");
  EXPECT_EQ(without_control_chars("\x01\x02"), "");
  EXPECT_EQ(without_control_chars("x\xFFy"), "x\xFFy");  // ill-formed bytes stay
}

TEST(TextTest, IdTextsAreShortRunsOfLettersDigitsDashAndUnderscore) {
  EXPECT_TRUE(is_id_text("run_1-A", 64));
  EXPECT_TRUE(is_id_text(std::string(64, 'x'), 64));
  for (std::string bad : {std::string(), std::string(65, 'x'), std::string("a.b"), std::string("a/b"), std::string("é"),
                          std::string("a b")}) {
    EXPECT_FALSE(is_id_text(bad, 64)) << bad;
  }
}

}  // namespace
}  // namespace util

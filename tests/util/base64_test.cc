/*
 * Checks the encoder against known texts, then the decoder against both encoded bytes and
 * malformed text, which must give no value instead of a best guess.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(Base64Test, EncodesWithStandardAlphabetAndPadding) {
  struct Case {
    std::string in, out;
  };
  // For "f" (01100110) the first six bits give 25, "Z"; the other two, padded with zeros, give 32,
  // "g"; "==" fills the group.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // the two non-alphanumeric letters of the alphabet
      {std::string("\0\0", 2), "AAA="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

// Inputs beyond one internal block must join seamlessly: no padding or line breaks in the middle.
TEST(Base64Test, LongInputIsOneUnbrokenText) {
  // Two bytes past a multiple of three, so exactly one "=" is due, at the very end.
  std::string bytes(3 * 1024 * 1024 + 2, 'a');
  std::string encoded = base64_encode(bytes);
  ASSERT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(encoded.find_first_of("=\n"), encoded.size() - 1);
  EXPECT_EQ(encoded.substr(0, 4), "YWFh");
  EXPECT_EQ(encoded.substr(encoded.size() - 4), "YWE=");
}

TEST(Base64Test, DecodesOnlyStrictCanonicalText) {
  for (std::string bytes :
       {std::string(), std::string("f"), std::string("fo"), std::string("foobar"), std::string("\xfb\xff\xbf\0", 4)}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  // "Zh==" and "Zm9=" are refused because their unused low bits are not zero.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Z===", "Zg==Zg==", "Zm-_", "===="}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace util

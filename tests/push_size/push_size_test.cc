/*
 * Checks the byte count of a push payload by part and in total, with cases on both sides of the
 * 4096-byte limit, and the JSON body that reports a payload over it.
 */
#include "push_size/push_size.h"

#include <gtest/gtest.h>

#include <string>

namespace push_size {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(PushSizeTest, EnvelopeSizesAndTheLimitAtItsExactByte) {
  const std::string hangul = "\xEA\xB0\x80";  // U+AC00, 3 bytes
  struct Case {
    const char* name;
    std::string title, body;
    std::optional<std::string> subtitle, group;
    PayloadSize expected;
  };
  // The expected numbers are title, body, subtitle, envelope, total and whether the limit is
  // passed: 1 + 3703 + 0 + 392 = 4096 still fits, one more byte does not. In the escapes case the
  // body counts 8 raw bytes, and the two backslashes its quotes need raise the envelope from 392
  // to 394.
  const Case cases[] = {
      {"smallest", "a", "b", {}, {}, {1, 1, 0, 392, 394, false}},
      {"at the limit", "t", std::string(3703, 'x'), {}, {}, {1, 3703, 0, 392, 4096, false}},
      {"one over", "t", std::string(3704, 'x'), {}, {}, {1, 3704, 0, 392, 4097, true}},
      {"group key, at the limit", "t", std::string(3958, 'x'), {}, "g", {1, 3958, 0, 137, 4096, false}},
      {"group key, one over", "t", std::string(3959, 'x'), {}, "g", {1, 3959, 0, 137, 4097, true}},
      {"Hangul", "t", repeat(hangul, 1300), {}, {}, {1, 3900, 0, 392, 4293, true}},
      {"escapes count in the envelope", "t", "ab\"cd\"ef", {}, {}, {1, 8, 0, 394, 403, false}},
      {"blank subtitle and group key are not measured", "a", "b", "  ", " \t", {1, 1, 0, 392, 394, false}},
      {"subtitle", "a", "b", "sub", {}, {1, 1, 3, 406, 411, false}},
      {"emoji title", repeat("\xF0\x9F\x98\x80", 200), "", {}, {}, {800, 0, 0, 392, 1192, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_push_payload(c.title, c.body, c.subtitle, c.group), c.expected) << c.name;
  }
}

TEST(PushSizeTest, AGroupKeyIsMeasuredTrimmed) {
  // The four spaces around the key must add nothing to the total.
  EXPECT_EQ(check_push_payload("a", "b", {}, "  g  ").size_bytes, check_push_payload("a", "b", {}, "g").size_bytes);
}

TEST(PushSizeTest, TheRefusalBodyCarriesTheBreakdown) {
  const util::Json body = payload_too_large_body({1, 3704, 0, 392, 4097, true});
  EXPECT_EQ(body["error"], "payload too large");
  EXPECT_EQ(body["limit_bytes"], 4096);
  EXPECT_EQ(body["size_bytes"], 4097);
  EXPECT_EQ(body["breakdown"],
            (util::Json{{"body_bytes", 3704}, {"envelope_bytes", 392}, {"subtitle_bytes", 0}, {"title_bytes", 1}}));
  EXPECT_TRUE(body["hint"].get<std::string>().starts_with("APNs/FCM reject a serialized notification over 4096 bytes"));
  // Five keys are checked above, so an added field fails here.
  EXPECT_EQ(body.size(), 5u);
}

}  // namespace
}  // namespace push_size

#include "util/compact_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/text.h"

namespace util {
namespace {

// What the test stands in for: the text parsed and written again is the same text.
bool round_trips(std::string_view text) {
  std::optional<Json> parsed = parse_json(text);
  return parsed && to_compact(*parsed) == text;
}

TEST(CompactJsonTest, AcceptsWhatTheWriterWrites) {
  const std::vector<std::string> texts = {
      R"({"at":"2026-01-01T10:00:00.123+00:00","button_id":"backup","duration_ms":1200,"exit_code":0,)"
      R"("output":"line\n\"quoted\"\t\\ \u0001\u001f\b\f\r","run_id":"r1","timed_out":false})",
      R"({"artifact":{"kind":"file","path":"a/b.txt"},"button_id":"b","exit_code":null})",
      R"({"":1,"A":2,"B":[],"a":{},"b":[[1,-2],{"x":true}]})",
      "{\"caf\xC3\xA9\":\"\xF0\x9F\x98\x80 \x7F\"}",  // raw UTF-8 and DEL are written as they are
      R"([1,"x",null,true,false,-123456789012345678,123456789012345678])",
      R"("just a string")",
      "0",
      "-1",
      "[]",
      "{}",
      "null",
      "\"\\u0000\""};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(round_trips(text)) << "the case itself must be in compact form";
    EXPECT_TRUE(is_compact_json(text));
  }
}

TEST(CompactJsonTest, RefusesWhatParsingAndWritingWouldChange) {
  const std::vector<std::string> texts = {
      // Blanks, key order, repeated keys.
      R"({"a":1, "b":2})", R"( {"a":1})", R"({"a":1} )", "{\"a\":1}\r", R"({"b":1,"a":2})", R"({"a":1,"a":2})",
      R"({"a":{"d":1,"c":2}})", R"([{"b":1,"a":2}])",
      // Escapes the writer does not use, or writes another way.
      R"("\/")", R"("\u0041")", R"("\u001F")", R"("\u000a")", R"("\u0009")", R"("\u00e9")", R"("\ud83d\ude00")",
      // Numbers: "-0", integers too large for 64 bits, and every number with a fraction or exponent.
      "-0", "18446744073709551616", "-9223372036854775809", "1.0", "1e2", "1E2", "0.5", "-0.0",
      // Not JSON at all.
      "", "{", R"({"a":1,})", "[1,]", "01", "-", "tru", "nul", "\"open", R"({"a"})", R"({a:1})", "\"tab\there\"",
      R"(["a"])"
      "x",
      "1 2"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(is_compact_json(text));
  }
}

// Strings are scanned eight bytes at a time: a byte that matters (a quote, an escape, a control
// character) or one that does not (DEL, UTF-8) is judged the same at every offset of a block.
TEST(CompactJsonTest, JudgesEachByteOfAStringWhereverItFalls) {
  for (const std::string inner : {"\\n", "\\\"", "\\u0001", "\"", "\x01", "\x1f", "\x7f", "\xC3\xA9", "\\/"}) {
    for (size_t before = 0; before < 20; ++before) {
      const std::string text = "[\"" + std::string(before, 'a') + inner + std::string(11, 'b') + "\"]";
      SCOPED_TRACE(text);
      EXPECT_EQ(is_compact_json(text), round_trips(text));
    }
  }
}

TEST(CompactJsonTest, RefusesOnlyOnOneSide) {
  // Texts in compact form that the test leaves to the long way: numbers with a fraction, keys
  // with escapes, very deep nesting. Refusing them costs time, never a wrong reply.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  for (const std::string& text : {std::string("1.5"), std::string(R"({"a\"b":1})"), deep}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(round_trips(text));
    EXPECT_FALSE(is_compact_json(text));
  }
}

TEST(CompactJsonTest, NamesTheMembersOfATopLevelObjectOnly) {
  std::vector<std::pair<std::string, std::string>> members;
  auto note = [&](std::string_view key, std::string_view value) { members.emplace_back(key, value); };
  ASSERT_TRUE(is_compact_json(R"({"a":{"b":1},"button_id":"x\"y","n":[1,{"c":2}]})", note));
  EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{
                         {"a", R"({"b":1})"}, {"button_id", R"("x\"y")"}, {"n", R"([1,{"c":2}])"}}));
  members.clear();
  ASSERT_TRUE(is_compact_json(R"([{"a":1}])", note));
  EXPECT_TRUE(members.empty());
}

// Every accepted text must round-trip: a fixed-seed storm of small edits to compact records
// (bytes inserted, removed or replaced by characters that matter to JSON) is checked against
// parsing and writing, and enough of the edited texts are accepted for the check to mean something.
TEST(CompactJsonTest, EditedRecordsAreAcceptedOnlyWhenTheyRoundTrip) {
  const std::vector<std::string> seeds = {
      R"({"at":"2026-01-01T10:00:00+00:00","button_id":"b","exit_code":-3,"output":"a\nb\u0002","z":[1,{"k":null}]})",
      R"({"a":[true,false,null],"b":"\\\"","c":{"d":{"e":""}},"f":1234567890})",
  };
  const std::string alphabet = "{}[]\":,\\/ \t\r\n0123456789-+.eEabfnrtu\x01\x7F";
  std::mt19937 random(20261217);
  int accepted = 0, total = 0;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 20000; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = random() % text.size();
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0:
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
          case 1:
            text.erase(at, 1);
            break;
          default:
            text[at] = c;
        }
      }
      if (!is_valid_utf8(text)) continue;
      ++total;
      if (!is_compact_json(text)) continue;
      ++accepted;
      ASSERT_TRUE(round_trips(text)) << text;
    }
  }
  EXPECT_GT(accepted, total / 20) << accepted << " of " << total;
}

}  // namespace
}  // namespace util

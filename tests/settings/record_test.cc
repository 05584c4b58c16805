/*
 * Pins down the text form of `Settings` in both directions: `settings_text` must give one exact
 * layout, and `parse_settings` must accept some looser forms while refusing others with a set
 * message. The tests go from the exact output and its round trip, through defaults, unknown keys
 * and alternative shapes, to a table of rejected inputs. Parsing returns either a value or an
 * error text, so each test asserts which of the two it got before it reads the result. No state is
 * shared, as each test parses its own text.
 */
#include "settings/record.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

// Sets each of the six fields the writer emits to a value unlike its default, so a field lost in
// writing or reading shows up in the round trip.
Settings sample() {
  Settings s;
  s.version = 1;
  s.device_name = "Studio \"Mac\" ü";
  s.bind_scope = store::BindScope::Lan;
  s.autostart_requested = true;
  s.updated_at = "2026-12-14T18:52:47Z";
  s.binary_path = "/opt/knb/knobulator-desktop";
  return s;
}

TEST(RecordTest, WritesIndentedKeysInFieldOrder) {
  EXPECT_EQ(settings_text(sample()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"device_name\": \"Studio \\\"Mac\\\" ü\",\n"
            "  \"bind_scope\": \"lan\",\n"
            "  \"autostart_requested\": true,\n"
            "  \"updated_at\": \"2026-12-14T18:52:47Z\",\n"
            "  \"binary_path\": \"/opt/knb/knobulator-desktop\"\n"
            "}\n");
  // The reader must undo the escaping, so the equality covers the quoted name as well as the plain
  // fields.
  auto back = parse_settings(settings_text(sample()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample());
}

TEST(RecordTest, MissingKeysTakeDefaultsAndUnknownKeysAreSkipped) {
  auto empty = parse_settings(" \n{}\n ");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Settings{});
  EXPECT_EQ(empty->version, 0u);
  EXPECT_EQ(empty->bind_scope, store::BindScope::Loopback);

  // Skipping an unknown key means skipping its whole value, however deeply nested. The repeated
  // "x" is harmless because only known fields are checked for duplicates, and the "bind_scope"
  // inside "later" belongs to that nested object, so the scope stays Loopback.
  auto extra = parse_settings(R"({"theme": {"a": [1, {"b": [null]}], "c": {}}, "version": 3,
                                  "x": 1, "x": [2], "device_name": "d", "later": {"bind_scope": 5}})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->version, 3u);
  EXPECT_EQ(extra->device_name, "d");
  EXPECT_EQ(extra->bind_scope, store::BindScope::Loopback);

  // 4294967295 is 2^32 - 1, the largest value a u32 holds; the strict cases below refuse the next
  // integer, 4294967296.
  auto max = parse_settings(R"({"version": 4294967295})");
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(max->version, 4294967295u);
}

TEST(RecordTest, ScopeMayBeWrittenAsAnObjectWithOneWordKey) {
  // The object's single key names the scope and its value must be null. The field after it shows
  // that reading goes on correctly past the nested object.
  auto read = parse_settings(R"({"bind_scope": {"global": null}, "autostart_requested": true})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->bind_scope, store::BindScope::Global);
  EXPECT_TRUE(read->autostart_requested);
}

TEST(RecordTest, AnArrayHoldsTheValuesInFieldOrder) {
  auto full = parse_settings(R"([1, "n", "lan", true, "t", "/b"])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->device_name, "n");
  EXPECT_EQ(full->bind_scope, store::BindScope::Lan);
  EXPECT_TRUE(full->autostart_requested);
  EXPECT_EQ(full->updated_at, "t");
  EXPECT_EQ(full->binary_path, "/b");

  // An array may stop early: three elements fill version, name and scope, and the remaining fields
  // keep their defaults. More than six elements is an error, as the strict cases show.
  auto partial = parse_settings(R"([2, "n", {"global": null}])");
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(partial->version, 2u);
  EXPECT_EQ(partial->bind_scope, store::BindScope::Global);
  EXPECT_FALSE(partial->autostart_requested);
  EXPECT_EQ(partial->binary_path, "");
}

TEST(RecordTest, StrictReadingRejectsTheWholeFile) {
  struct Case {
    std::string_view text;
    std::string_view error;  // the error text, or a part of it for the JSON syntax errors
  };
  // An entry quoting a full message fixes its wording, including the key suffix; a shorter entry
  // fixes just the part it quotes. The order of checks shows too: "LAN" is refused here although
  // the lenient `BindScope::parse` takes it, and 1.0 fails by type although its value is whole.
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"  ", "unexpected end of input"},
      {R"({"version": 1} x)", "syntax error"},
      {R"({"version": 1,})", "syntax error"},
      {R"({"bind_scope": "LAN"})",
       "unknown variant `LAN`, expected one of `loopback`, `lan`, `global` (key `bind_scope`)"},
      {R"({"bind_scope": "Lan"})",
       "unknown variant `Lan`, expected one of `loopback`, `lan`, `global` (key `bind_scope`)"},
      {R"({"bind_scope": "localhost"})", "unknown variant `localhost`"},
      {R"({"bind_scope": 1})", "invalid type: integer `1`, expected enum BindScope (key `bind_scope`)"},
      {R"({"bind_scope": {"wan": null}})", "unknown variant `wan`"},
      {R"({"bind_scope": {"lan": 1}})", "invalid type: integer `1`, expected unit (key `bind_scope`)"},
      {R"({"bind_scope": {}})", "invalid value: empty map, expected enum BindScope (key `bind_scope`)"},
      {R"({"bind_scope": {"lan": null, "global": null}})", "invalid value: map with more than one key"},
      {R"({"bind_scope": ["lan"]})", "invalid type: sequence, expected enum BindScope (key `bind_scope`)"},
      {R"({"device_name": "a", "device_name": "b"})", "duplicate field `device_name`"},
      {R"({"version": 1, "theme": 2, "version": 1})", "duplicate field `version`"},
      {R"({"device_name": null})", "invalid type: null, expected a string (key `device_name`)"},
      {R"({"updated_at": 5})", "invalid type: integer `5`, expected a string (key `updated_at`)"},
      {R"({"binary_path": ["/b"]})", "invalid type: sequence, expected a string (key `binary_path`)"},
      {R"({"autostart_requested": "true"})",
       "invalid type: string \"true\", expected a boolean (key `autostart_requested`)"},
      {R"({"autostart_requested": 1})", "invalid type: integer `1`, expected a boolean (key `autostart_requested`)"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32 (key `version`)"},
      {R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32 (key `version`)"},
      {R"({"version": 1.0})", "invalid type: floating point `1.0`, expected u32 (key `version`)"},
      {R"({"version": "1"})", "invalid type: string \"1\", expected u32 (key `version`)"},
      {R"({"version": null})", "invalid type: null, expected u32 (key `version`)"},
      {R"([1, "n", "lan", true, "t", "/b", 7])", "invalid length 7, expected struct Settings with 6 elements"},
      {R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
      {"null", "invalid type: null, expected struct Settings"},
      {"{\"device_name\": \"\xFF\"}", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto read = parse_settings(c.text);
    // ASSERT stops at the first input wrongly accepted, since `error()` below has no meaning on a
    // successful result.
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << " gave: " << read.error();
  }
}

TEST(RecordTest, SyntaxErrorsKeepTheReadersPositionWithoutItsId) {
  auto read = parse_settings("{\"version\": }");
  ASSERT_FALSE(read);
  // Column 13 counts from 1 and lands on the closing brace, where a value was expected. Matching
  // the start of the text, not just part of it, fails if anything precedes "parse error".
  EXPECT_TRUE(read.error().starts_with("parse error at line 1, column 13")) << read.error();
}

}  // namespace
}  // namespace settings

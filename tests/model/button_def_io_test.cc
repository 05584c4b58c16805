/*
 * Checks how a ButtonDef is read from YAML and JSON and written back to both. Text enters through
 * from_yaml, from_json or from_command, lands in typed fields or, for unknown top-level keys, in
 * `extra`, and leaves through to_yaml, to_json_text or to_json. Outputs and error messages are
 * mostly compared whole, so a changed word, key order or number format fails a test. The tests
 * share constants and two small helpers but no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "model/button_def.h"
#include "yaml/node.h"

namespace model {
namespace {

// Gives a result that unexpectedly succeeded a text of its own, so that a table test fails with a
// readable mismatch instead of reading an error that isn't there.
template <class T>
std::string error_of(const util::Result<T>& result) {
  return result ? "(no error)" : result.error();
}

// JSON that doesn't parse gets its own message, so a typo in a test can't pass for an error of
// ButtonDef.
util::Result<ButtonDef> from_json_text(std::string_view text) {
  auto json = util::parse_json(text);
  if (!json) return util::Error{"bad JSON in test"};
  return ButtonDef::from_json(*json);
}

// A button.yml as users write them: comments, both key forms, quoted and plain scalars, a bare
// parameter item, raw values with a tag, and keys the program does not know.
constexpr std::string_view kFixture = R"(# Resize images for the blog
id: resize-images
title: Resize images
description: Shrinks every picked image
command: convert {{input}} -resize {{size}}% {{out}}
runMode: long
timeout: " 120 "
params:
  - name: input
    type: image
    description: Pictures to shrink
  - name: size
    type: number
    default: 50
    min: 1
    max: 100
    step: 5
    group: Output
  - name: out
    type: select
    options: [png, jpg, 08]
    default: png
    source_command: ls
    hint: shown in the editor only
  -
paramGroups:
  - title: Output
    collapsed: true
  - title: Extra
color: '#10B981'
color_tl: "#FFFFFF"
size: 2
icon: lucide:image
show_log: True
enabled: "no"
notify_on_done: false
history_limit: 20
output_path: out/{{out}}
output_auto_open: !open yes
schedule: "0 9 * * 1-5"
schedule_enabled: false
tags: [photos, blog]
created_at: 2024-05-01T10:00:00Z
zeta: 1.50
alpha: &shared
  nested: [1, two, ~]
  "key with: colon": true
custom: !secret value
copy: *shared
updated_at: ~
)";

// What to_yaml makes of kFixture. Known keys come in a fixed order whatever the input had, and
// unknown ones follow in input order. Alternative spellings are unified: paramGroups becomes
// param_groups, source_command becomes sourceCommand. Values take the form of their field: " 120 "
// becomes 120, the default 50 becomes the text '50', and "no" becomes false. The comment, the
// anchor and a parameter's unknown key `hint` are lost.
constexpr std::string_view kFixtureWritten = R"(id: resize-images
title: Resize images
description: Shrinks every picked image
command: convert {{input}} -resize {{size}}% {{out}}
params:
- name: input
  type: image
  default: null
  description: Pictures to shrink
  options: null
  sourceCommand: null
  outputMode: null
  separator: null
  isInternal: null
  tabSeparated: null
- name: size
  type: number
  default: '50'
  description: null
  options: null
  sourceCommand: null
  outputMode: null
  separator: null
  isInternal: null
  tabSeparated: null
  min: 1.0
  max: 100.0
  step: 5.0
  group: Output
- name: out
  type: select
  default: png
  description: null
  options:
  - png
  - jpg
  - '08'
  sourceCommand: ls
  outputMode: null
  separator: null
  isInternal: null
  tabSeparated: null
- name: p
  type: string
  default: null
  description: null
  options: null
  sourceCommand: null
  outputMode: null
  separator: null
  isInternal: null
  tabSeparated: null
param_groups:
- title: Output
  collapsed: true
- title: Extra
color: '#10B981'
color_tl: '#FFFFFF'
color_tr: null
color_br: null
color_bl: null
size: 2.0
shape: rounded
icon: lucide:image
show_log: true
enabled: false
runMode: long
notify_on_done: false
restart_on_exit: true
timeout: 120
history_limit: 20
output_path: out/{{out}}
output_auto_open: !open yes
schedule: 0 9 * * 1-5
schedule_enabled: false
tags:
- photos
- blog
created_at: 2024-05-01T10:00:00Z
updated_at: null
zeta: 1.5
alpha:
  nested:
  - 1
  - two
  - null
  'key with: colon': true
custom: !secret value
copy:
  nested:
  - 1
  - two
  - null
  'key with: colon': true
)";

// The same record as JSON text, with the keys in the order of the YAML form rather than sorted.
// JSON has no tags, so `!open yes` becomes {"!open":"yes"}, and floating-point fields keep their
// ".0", as in 2.0.
constexpr std::string_view kFixtureJson =
    R"({"id":"resize-images","title":"Resize images","description":"Shrinks every picked image",)"
    R"("command":"convert {{input}} -resize {{size}}% {{out}}","params":[)"
    R"({"name":"input","type":"image","default":null,"description":"Pictures to shrink","options":null,)"
    R"("sourceCommand":null,"outputMode":null,"separator":null,"isInternal":null,"tabSeparated":null},)"
    R"({"name":"size","type":"number","default":"50","description":null,"options":null,"sourceCommand":null,)"
    R"("outputMode":null,"separator":null,"isInternal":null,"tabSeparated":null,"min":1.0,"max":100.0,)"
    R"("step":5.0,"group":"Output"},)"
    R"({"name":"out","type":"select","default":"png","description":null,"options":["png","jpg","08"],)"
    R"("sourceCommand":"ls","outputMode":null,"separator":null,"isInternal":null,"tabSeparated":null},)"
    R"({"name":"p","type":"string","default":null,"description":null,"options":null,"sourceCommand":null,)"
    R"("outputMode":null,"separator":null,"isInternal":null,"tabSeparated":null}],)"
    R"("param_groups":[{"title":"Output","collapsed":true},{"title":"Extra"}],)"
    R"("color":"#10B981","color_tl":"#FFFFFF","color_tr":null,"color_br":null,"color_bl":null,"size":2.0,)"
    R"("shape":"rounded","icon":"lucide:image","show_log":true,"enabled":false,"runMode":"long",)"
    R"("notify_on_done":false,"restart_on_exit":true,"timeout":120,"history_limit":20,)"
    R"("output_path":"out/{{out}}","output_auto_open":{"!open":"yes"},"schedule":"0 9 * * 1-5",)"
    R"("schedule_enabled":false,"tags":["photos","blog"],"created_at":"2024-05-01T10:00:00Z",)"
    R"("updated_at":null,"zeta":1.5,"alpha":{"nested":[1,"two",null],"key with: colon":true},)"
    R"("custom":{"!secret":"value"},"copy":{"nested":[1,"two",null],"key with: colon":true}})";

TEST(ButtonDefRoundTripTest, RealisticFileKeepsItsValuesAndUnknownKeys) {
  auto def = ButtonDef::from_yaml(kFixture);
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(def->id, "resize-images");
  EXPECT_EQ(def->run_mode_text, "long");
  EXPECT_EQ(def->timeout, 120);
  EXPECT_FALSE(def->enabled);
  EXPECT_TRUE(def->show_log);
  EXPECT_EQ(def->size, 2.0);
  ASSERT_EQ(def->params.size(), 4u);
  // A parameter's default is text, so the plain number 50 in the file is read as "50".
  EXPECT_EQ(def->params[1].default_value, "50");
  EXPECT_EQ(def->params[1].min, 1.0);
  // 08 keeps its leading zero, since options are taken as written and not as numbers. The writer
  // quotes it to keep it text.
  EXPECT_EQ(def->params[2].options, (std::vector<std::string>{"png", "jpg", "08"}));
  EXPECT_EQ(def->params[2].source_command, "ls");
  // The bare "-" in the list is a null item. In block form it counts as a parameter with all
  // defaults, which is written as name p and type string.
  EXPECT_EQ(def->params[3], ParamDef{});
  EXPECT_EQ(def->param_groups, (std::vector<ParamGroup>{{"Output", true}, {"Extra", false}}));
  // This field keeps the raw YAML value, so the number 20 and the text '20' stay different.
  EXPECT_EQ(def->history_limit, yaml::Value(20));
  EXPECT_EQ(def->output_auto_open, yaml::Value("!open", yaml::Value("yes")));
  ASSERT_TRUE(def->schedule);
  EXPECT_EQ(def->schedule->expr, "0 9 * * 1-5");
  // An optional flag: an explicit false differs from a missing key, and only a missing or null one
  // is left out when writing.
  EXPECT_EQ(def->schedule_enabled, false);
  EXPECT_FALSE(def->updated_at);
  // Only unknown keys of the top level are counted; `hint` inside a parameter isn't among them.
  ASSERT_EQ(def->extra.size(), 4u);
  EXPECT_EQ(def->extra[0].first, "zeta");
  EXPECT_EQ(def->extra[1].first, "alpha");
  EXPECT_EQ(def->extra[2].first, "custom");
  EXPECT_EQ(def->extra[3].first, "copy");
  EXPECT_EQ(def->extra[3].second, def->extra[1].second);  // the alias was resolved

  // Compared as whole texts, so a new field or a new place for an old one has to be carried into
  // both constants.
  EXPECT_EQ(def->to_yaml(), kFixtureWritten);
  EXPECT_EQ(def->to_json_text(), kFixtureJson);

  // Written once, the file reads back as the same record and writes the same text again.
  auto again = ButtonDef::from_yaml(def->to_yaml());
  ASSERT_TRUE(again) << again.error();
  // Equality covers `extra` too, with the order of its keys, and the second write shows that
  // saving again doesn't change the file further.
  EXPECT_EQ(*again, *def);
  EXPECT_EQ(again->to_yaml(), kFixtureWritten);

  // The in-memory JSON value holds the same keys, sorted.
  util::Json json = def->to_json();
  // Comparing parsed values ignores the order of keys, which the text comparison above has already
  // settled.
  EXPECT_EQ(json, *util::parse_json(kFixtureJson));
  std::string sorted = util::to_compact(json);
  // In the written YAML alpha comes long after color, so finding it first here shows the sorting.
  EXPECT_LT(sorted.find("\"alpha\""), sorted.find("\"color\""));
  EXPECT_LT(sorted.find("\"updated_at\""), sorted.find("\"zeta\""));
}

TEST(ButtonDefRoundTripTest, JsonFormReadsBackWithUnknownKeysInKeyOrder) {
  auto def = ButtonDef::from_yaml(kFixture);
  ASSERT_TRUE(def) << def.error();
  // One value comes from to_json directly, the other from the text in field order. Parsing sorts
  // the keys again, so both have to give the same record.
  for (const util::Json& json : {def->to_json(), *util::parse_json(def->to_json_text())}) {
    auto back = ButtonDef::from_json(json);
    ASSERT_TRUE(back) << back.error();
    // Starts from the YAML record and changes only what JSON can't carry; everything else has to
    // survive the trip unchanged.
    ButtonDef expected = *def;
    // JSON has no tags (a tagged value went out as a one-key object) and sorted object keys.
    expected.output_auto_open = yaml::Value(yaml::Mapping{{"!open", "yes"}});
    // Nested objects are sorted as well: "key with: colon" now comes before "nested", while the
    // file had them the other way round.
    yaml::Value alpha(yaml::Mapping{{"key with: colon", true},
                                    {"nested", yaml::Sequence{yaml::Value(1), yaml::Value("two"), yaml::Value()}}});
    // The file's order zeta, alpha, custom, copy becomes alpha, copy, custom, zeta.
    expected.extra = {
        {"alpha", alpha}, {"copy", alpha}, {"custom", yaml::Value(yaml::Mapping{{"!secret", "value"}})}, {"zeta", 1.5}};
    EXPECT_EQ(*back, expected);
  }
}

TEST(ButtonDefReadTest, OnlyAnIdGivesEveryDefault) {
  auto def = ButtonDef::from_yaml("id: x\n");
  ASSERT_TRUE(def) << def.error();
  // A default-built record plus the id: the defaults used for missing keys must be the same as
  // those of the members themselves.
  ButtonDef expected;
  expected.id = "x";
  EXPECT_EQ(*def, expected);
  EXPECT_EQ(def->title, "Button");
  EXPECT_EQ(def->color, "#3B82F6");
  EXPECT_EQ(def->size, 1.0);
  EXPECT_EQ(def->shape, "rounded");
  EXPECT_EQ(def->icon, "lucide:circle");
  EXPECT_TRUE(def->enabled);
  EXPECT_TRUE(def->restart_on_exit);
  EXPECT_FALSE(def->show_log);
  EXPECT_FALSE(def->notify_on_done);

  // Shows which keys are left out when there is nothing to say: param_groups, enabled while it is
  // true, history_limit, the output and the schedule keys. Others, such as description and
  // timeout, are written as null. An empty list of params or tags is written as [].
  EXPECT_EQ(def->to_yaml(),
            "id: x\ntitle: Button\ndescription: null\ncommand: ''\nparams: []\ncolor: '#3B82F6'\n"
            "color_tl: null\ncolor_tr: null\ncolor_br: null\ncolor_bl: null\nsize: 1.0\nshape: rounded\n"
            "icon: lucide:circle\nshow_log: false\nrunMode: null\nnotify_on_done: false\nrestart_on_exit: true\n"
            "timeout: null\ntags: []\ncreated_at: null\nupdated_at: null\n");
  // The JSON form leaves out the same keys as the YAML form.
  EXPECT_EQ(def->to_json_text(),
            R"({"id":"x","title":"Button","description":null,"command":"","params":[],"color":"#3B82F6",)"
            R"("color_tl":null,"color_tr":null,"color_br":null,"color_bl":null,"size":1.0,"shape":"rounded",)"
            R"("icon":"lucide:circle","show_log":false,"runMode":null,"notify_on_done":false,)"
            R"("restart_on_exit":true,"timeout":null,"tags":[],"created_at":null,"updated_at":null})");

  // The key has to be there, but its value may be empty: a bare `id:` is read as an empty text,
  // not as a missing field.
  auto empty_id = ButtonDef::from_yaml("id:\n");
  ASSERT_TRUE(empty_id);
  EXPECT_EQ(empty_id->id, "");
}

TEST(ButtonDefReadTest, DocumentsThatAreNotARecord) {
  // A document without content counts as a record without keys, so it lacks its id, while a
  // written null is a value of the wrong kind. A tag on the whole document is refused even if the
  // mapping below it would do. Keys that are lists or maps fail on their own, with an id present.
  const std::pair<const char*, const char*> cases[] = {
      {"", "missing field `id`"},
      {"# only a comment\n", "missing field `id`"},
      {"title: t\n", "missing field `id`"},
      {"- a\n- b\n", "invalid type: sequence, expected struct ButtonDef"},
      {"~\n", "invalid type: null, expected struct ButtonDef"},
      {"null\n", "invalid type: null, expected struct ButtonDef"},
      {"hello\n", "invalid type: string \"hello\", expected struct ButtonDef"},
      {"!button {id: x}\n", "invalid type: tagged value !button, expected struct ButtonDef"},
      {"id: x\n[a, b]: 1\n", "invalid type: sequence, expected field identifier"},
      {"id: x\n{a: b}: 1\n", "invalid type: map, expected field identifier"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(ButtonDef::from_yaml(text)), expected) << text;

  // YAML syntax errors are the parser's own, with its position.
  auto broken = ButtonDef::from_yaml("id: x\ntitle: [unclosed\n");
  ASSERT_FALSE(broken);
  // Only the word "line" is looked for, because the rest of the message belongs to the YAML
  // parser.
  EXPECT_NE(broken.error().find("line"), std::string::npos) << broken.error();

  // The checks of the kind of value give the same messages for JSON as for YAML.
  const std::pair<const char*, const char*> json_cases[] = {
      {"{}", "missing field `id`"},
      {"[]", "invalid type: sequence, expected struct ButtonDef"},
      {"null", "invalid type: null, expected struct ButtonDef"},
      {"5", "invalid type: integer `5`, expected struct ButtonDef"},
  };
  for (const auto& [text, expected] : json_cases) EXPECT_EQ(error_of(from_json_text(text)), expected) << text;
}

TEST(ButtonDefReadTest, KeyFormsAndDuplicates) {
  auto aliases = ButtonDef::from_yaml("id: x\nparamGroups: [{title: G}]\nrun_mode: service\n");
  ASSERT_TRUE(aliases) << aliases.error();
  // A group that doesn't say `collapsed` starts open.
  EXPECT_EQ(aliases->param_groups, (std::vector<ParamGroup>{ParamGroup{"G", false}}));
  EXPECT_EQ(aliases->run_mode_text, "service");
  // Both spellings are read, but just one of each is written, so saving a button settles its keys.
  std::string written = aliases->to_yaml();
  EXPECT_NE(written.find("\nparam_groups:\n- title: G\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nrunMode: service\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("paramGroups"), std::string::npos);
  EXPECT_EQ(written.find("run_mode"), std::string::npos);

  // Two spellings of one field count as a repeat, and the message names the spelling that is
  // written, whichever came first. Unknown keys are compared by their value: "a\"b" and 'a"b' are
  // the same key and collide.
  const std::pair<const char*, const char*> cases[] = {
      {"id: x\nrunMode: a\nrun_mode: b\n", "duplicate field `runMode`"},
      {"id: x\nrun_mode: a\nrunMode: b\n", "duplicate field `runMode`"},
      {"id: x\nparam_groups: []\nparamGroups: []\n", "duplicate field `param_groups`"},
      {"id: x\ntitle: a\ntitle: b\n", "duplicate field `title`"},
      {"id: x\nid: y\n", "duplicate field `id`"},
      {"id: x\nzeta: 1\nzeta: 2\n", "duplicate entry with key \"zeta\""},
      {"id: x\n\"a\\\"b\": 1\n'a\"b': 2\n", "duplicate entry with key \"a\\\"b\""},
      // A missing id is reported before repeated unknown keys; the first failure in input order wins.
      {"zeta: 1\nzeta: 2\n", "missing field `id`"},
      {"id: x\nsize: big\ntitle: a\ntitle: b\n", "invalid type: string \"big\", expected f64"},
      {"id: x\ntitle: a\ntitle: b\nsize: big\n", "duplicate field `title`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(ButtonDef::from_yaml(text)), expected) << text;

  // For JSON the two spellings are different keys, so both get through the parser and it is the
  // reader that has to notice the clash.
  EXPECT_EQ(error_of(from_json_text(R"({"id":"x","runMode":"a","run_mode":"b"})")), "duplicate field `runMode`");
  EXPECT_EQ(error_of(from_json_text(R"({"id":"x","paramGroups":[],"param_groups":[]})")),
            "duplicate field `param_groups`");

  // Many unknown keys: the repeated one is still found.
  std::string many = "id: x\n";
  // Adds k0 to k39, so the repeated k7 is far from its first use and many keys lie between them.
  for (int i = 0; i < 40; ++i) many += "k" + std::to_string(i) + ": 1\n";
  many += "k7: 2\n";
  EXPECT_EQ(error_of(ButtonDef::from_yaml(many)), "duplicate entry with key \"k7\"");
}

TEST(ButtonDefReadTest, UnknownKeysKeepTheirOrderAndValues) {
  // Keys are matched with their case, so `Title` is unknown and the title keeps its default. The
  // number 1 as a key is turned into the text "1".
  auto def = ButtonDef::from_yaml("id: x\nzeta: 1\nTitle: Shown\n1: one\nalpha: {b: [x]}\n");
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(def->title, "Button");
  ASSERT_EQ(def->extra.size(), 4u);
  EXPECT_EQ(def->extra[0], (std::pair<std::string, yaml::Value>{"zeta", 1}));
  EXPECT_EQ(def->extra[1], (std::pair<std::string, yaml::Value>{"Title", "Shown"}));
  EXPECT_EQ(def->extra[2].first, "1");
  EXPECT_EQ(def->extra[3].first, "alpha");
  std::string written = def->to_yaml();
  // Unknown keys follow the last known one, updated_at. The key '1' is quoted so that it is read
  // back as text.
  EXPECT_NE(written.find("updated_at: null\nzeta: 1\nTitle: Shown\n'1': one\nalpha:\n  b:\n  - x\n"), std::string::npos)
      << written;

  // From JSON the keys arrive sorted, so alpha comes before zeta.
  auto json = from_json_text(R"({"zeta":1,"id":"x","alpha":{"b":["x"]},"extra_null":null})");
  ASSERT_TRUE(json) << json.error();
  // An unknown key with a null value is kept, unlike a null in a known raw field, which is
  // dropped.
  ASSERT_EQ(json->extra.size(), 3u);
  EXPECT_EQ(json->extra[0].first, "alpha");
  EXPECT_EQ(json->extra[1].first, "extra_null");
  EXPECT_EQ(json->extra[1].second, yaml::Value());
  EXPECT_EQ(json->extra[2].first, "zeta");
}

TEST(ButtonDefReadTest, FieldKindsFromYaml) {
  // A text field takes a plain scalar as it was written: 7 becomes "7" and the date stays as it
  // is. For a field that must have a text even ~ is just that character, whereas an optional one
  // reads a plain null as absent. Quoting turns it into text again, as for color_br.
  auto texts = ButtonDef::from_yaml(
      "id: 7\ntitle: 123\ncommand: true\nshape: ~\ndescription: ''\ncolor_tl: null\ncolor_br: '~'\n"
      "tags: [1, two, ~]\nsize: 0x2\ncreated_at: 2024-01-01\n");
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_EQ(texts->id, "7");
  EXPECT_EQ(texts->title, "123");
  EXPECT_EQ(texts->command, "true");
  EXPECT_EQ(texts->shape, "~");
  EXPECT_EQ(texts->description, "");
  EXPECT_FALSE(texts->color_tl);
  EXPECT_EQ(texts->color_br, "~");
  EXPECT_EQ(texts->tags, (std::vector<std::string>{"1", "two", "~"}));
  // A hexadecimal integer is accepted for a floating-point field: 0x2 is 2.0.
  EXPECT_EQ(texts->size, 2.0);
  EXPECT_EQ(texts->created_at, "2024-01-01");

  // A list key with nothing after it is an empty list. That is not the same as an explicit ~,
  // which the table below expects to fail.
  auto lists = ButtonDef::from_yaml("id: x\ntags:\nparams:\nparam_groups:\nshow_log: True\nschedule_enabled: ~\n");
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_TRUE(lists->tags.empty());
  EXPECT_TRUE(lists->params.empty());
  EXPECT_TRUE(lists->show_log);
  EXPECT_FALSE(lists->schedule_enabled);

  // These flags are strict: only a plain true or false will do, so `yes`, `no`, 1 and a quoted
  // 'true' fail, unlike for `enabled`. A quoted number is no number for size. A null item in a
  // params list written as [~] fails, whereas the fixture's bare "-" is accepted.
  const std::pair<const char*, const char*> bad[] = {
      {"title: [a]", "invalid type: sequence, expected a string"},
      {"title: !name a", "invalid type: tagged value !name, expected a string"},
      {"description: {a: b}", "invalid type: map, expected a string"},
      {"show_log: yes", "invalid type: string \"yes\", expected a boolean"},
      {"show_log: 'true'", "invalid type: string \"true\", expected a boolean"},
      {"notify_on_done: 1", "invalid type: integer `1`, expected a boolean"},
      {"restart_on_exit:", "invalid type: null, expected a boolean"},
      {"schedule_enabled: no", "invalid type: string \"no\", expected a boolean"},
      {"size: '1.5'", "invalid type: string \"1.5\", expected f64"},
      {"size:", "invalid type: null, expected f64"},
      {"size: [1]", "invalid type: sequence, expected f64"},
      {"tags: ~", "invalid type: null, expected a sequence"},
      {"tags: a", "invalid type: string \"a\", expected a sequence"},
      {"tags: [[a]]", "invalid type: sequence, expected a string"},
      {"params: {name: a}", "invalid type: map, expected a sequence"},
      {"params: [~]", "invalid type: null, expected struct ParamDef"},
      {"params: [{min: abc}]", "invalid float literal"},
      {"params: [{name: a, name: b}]", "duplicate field `name`"},
      {"param_groups: [{collapsed: yes}]", "invalid type: string \"yes\", expected a boolean"},
  };
  // Each line is added below a valid id, so the error can only come from that line.
  for (const auto& [line, expected] : bad)
    EXPECT_EQ(error_of(ButtonDef::from_yaml("id: x\n" + std::string(line) + "\n")), expected) << line;
}

TEST(ButtonDefReadTest, FieldKindsFromJson) {
  // The lenient fields accept text from JSON too: "15" is read as 15 and "off" as false. The raw
  // history_limit keeps "20" as text, and nulls in optional fields leave them empty.
  auto def =
      from_json_text(R"({"id":"x","title":"t","size":3,"show_log":true,"schedule_enabled":null,"tags":["a"],)"
                     R"("description":null,"history_limit":"20","output_path":null,"timeout":"15","enabled":"off"})");
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(def->size, 3.0);
  EXPECT_TRUE(def->show_log);
  EXPECT_FALSE(def->schedule_enabled);
  EXPECT_EQ(def->history_limit, yaml::Value("20"));
  EXPECT_FALSE(def->output_path);
  EXPECT_EQ(def->timeout, 15);
  EXPECT_FALSE(def->enabled);

  // JSON marks its texts with quotes, so a number is never taken as text here: title 123 fails
  // although the same value in YAML is read as "123". A null list fails too.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"id":"x","title":123})", "invalid type: integer `123`, expected a string"},
      {R"({"id":"x","title":null})", "invalid type: null, expected a string"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","description":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"id":"x","show_log":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"x","size":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"id":"x","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"x","tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"x","params":[{"default":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","param_groups":{}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, expected] : bad) EXPECT_EQ(error_of(from_json_text(text)), expected) << text;
}

TEST(ButtonDefReadTest, EnabledIsReadLeniently) {
  // Off are false, the integer 0 and the texts no, false, off, 0 and empty, after trimming and
  // without regard to case; other untagged values mean on. So 0x0 is off, being the integer 0, but
  // 0.0 is a float and leaves the button on. A word such as "disabled" is on as well, and so are
  // null and lists.
  const std::pair<const char*, bool> yaml_cases[] = {
      {"'No '", false},
      {"no", false},
      {"'false'", false},
      {"0", false},
      {"OFF", false},
      {"''", false},
      {"'  '", false},
      {"false", false},
      {"False", false},
      {"disabled", true},
      {"2", true},
      {"-1", true},
      {"0.0", true},
      {"[]", true},
      {"{}", true},
      {"", true},
      {"~", true},
      {"yes", true},
      {"'1'", true},
      {"true", true},
      {"0x0", false},
      {".nan", true},
      {"18446744073709551615", true},
  };
  for (const auto& [value, expected] : yaml_cases) {
    auto def = ButtonDef::from_yaml("id: x\nenabled: " + std::string(value) + "\n");
    ASSERT_TRUE(def) << value << ": " << def.error();
    EXPECT_EQ(def->enabled, expected) << value;
  }
  // A tag is refused before the value is looked at: neither the tag's name nor the value's kind
  // makes a difference.
  EXPECT_EQ(error_of(ButtonDef::from_yaml("id: x\nenabled: !off yes\n")),
            "untagged and internally tagged enums do not support enum input");
  EXPECT_EQ(error_of(ButtonDef::from_yaml("id: x\nenabled: !off [1]\n")),
            "untagged and internally tagged enums do not support enum input");

  // Calls the field's reader directly with JSON values. It has to follow the same rules as the
  // YAML cases, including 0 against 0.0.
  const std::pair<util::Json, bool> json_cases[] = {
      {false, false},
      {true, true},
      {" No ", false},
      {"OFF", false},
      {"", false},
      {"disabled", true},
      {0, false},
      {-1, true},
      {2, true},
      {0.0, true},
      {nullptr, true},
      {util::Json::array(), true},
      {util::Json::object(), true},
  };
  for (const auto& [value, expected] : json_cases) {
    // The value is dumped in the messages, because several cases differ only in their type.
    auto b = de_loose_bool(value);
    ASSERT_TRUE(b) << value.dump();
    EXPECT_EQ(*b, expected) << value.dump();
  }
}

// A timeout may be an integer, a text that holds one, or null. Negative values and the whole
// 64-bit range are accepted; the reader puts no limit of its own on them.
TEST(ButtonDefReadTest, TimeoutIsReadLeniently) {
  struct Case {
    const char* yaml;
    std::optional<int64_t> expected;
  };
  const Case good[] = {
      {"'+45'", 45},
      {"-5", -5},
      {"'-5'", -5},
      {"' 30 '", 30},
      {"\"\\t30\\u00a0\"", 30},
      {"30", 30},
      {"0x1e", 30},
      {"~", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"'9223372036854775807'", INT64_MAX},
  };
  for (const Case& c : good) {
    auto def = ButtonDef::from_yaml("id: x\ntimeout: " + std::string(c.yaml) + "\n");
    ASSERT_TRUE(def) << c.yaml << ": " << def.error();
    EXPECT_EQ(def->timeout, c.expected) << c.yaml;
  }
  // The message tells how far the reader got. A text that is no integer fails with the number
  // parser's reason, such as one beyond either end of the range. A value of another kind, such as
  // 1.5, true or a list, matches no accepted form at all. An unquoted 9223372036854775808 belongs
  // to the second group, since it is a number that doesn't fit.
  const std::pair<const char*, const char*> bad[] = {
      {"'-'", "invalid digit found in string"},
      {"30s", "invalid digit found in string"},
      {"'3 0'", "invalid digit found in string"},
      {"''", "cannot parse integer from empty string"},
      {"'   '", "cannot parse integer from empty string"},
      {"'9223372036854775808'", "number too large to fit in target type"},
      {"'-9223372036854775809'", "number too small to fit in target type"},
      {"1.5", "data did not match any variant of untagged enum Loose"},
      {"true", "data did not match any variant of untagged enum Loose"},
      {"[30]", "data did not match any variant of untagged enum Loose"},
      {"{a: 1}", "data did not match any variant of untagged enum Loose"},
      {"9223372036854775808", "data did not match any variant of untagged enum Loose"},
      {"!sec 30", "untagged and internally tagged enums do not support enum input"},
  };
  for (const auto& [value, expected] : bad)
    EXPECT_EQ(error_of(ButtonDef::from_yaml("id: x\ntimeout: " + std::string(value) + "\n")), expected) << value;

  // A null timeout is written back as null; a negative one is kept.
  auto null_timeout = ButtonDef::from_yaml("id: x\ntimeout: ~\n");
  ASSERT_TRUE(null_timeout);
  EXPECT_NE(null_timeout->to_yaml().find("\ntimeout: null\n"), std::string::npos);

  struct JsonCase {
    util::Json value;
    std::optional<int64_t> expected;
  };
  // The largest value is given as an unsigned number on purpose: what counts is whether it fits,
  // not its sign type. The checks below show that one more is refused.
  const JsonCase json_good[] = {
      {nullptr, std::nullopt}, {30, 30}, {-5, -5}, {" +7 ", 7}, {9223372036854775807ull, INT64_MAX},
  };
  for (const JsonCase& c : json_good) {
    auto value = de_opt_i64(c.value);
    ASSERT_TRUE(value) << c.value.dump();
    EXPECT_EQ(*value, c.expected) << c.value.dump();
  }
  EXPECT_EQ(error_of(de_opt_i64(util::Json(9223372036854775808ull))),
            "data did not match any variant of untagged enum Loose");
  // A float is refused even when it is whole, so 30.0 isn't taken as 30.
  EXPECT_EQ(error_of(de_opt_i64(util::Json(30.0))), "data did not match any variant of untagged enum Loose");
  EXPECT_EQ(error_of(de_opt_i64(util::Json(true))), "data did not match any variant of untagged enum Loose");
  EXPECT_EQ(error_of(de_opt_i64(util::Json("x"))), "invalid digit found in string");
}

TEST(ButtonDefReadTest, RawValuesAndSchedule) {
  // Sets nulls in known and unknown keys side by side. `!!null` is YAML's own tag for null, so it
  // gives a real null and not a tagged value like `!keep`.
  auto def = ButtonDef::from_yaml(
      "id: x\nhistory_limit: '20'\noutput_path: ~\noutput_auto_open: !!null null\nschedule: ~\n"
      "extra_tagged: !keep {a: 1}\nextra_null: ~\n");
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(def->history_limit, yaml::Value("20"));
  EXPECT_FALSE(def->output_path);
  EXPECT_FALSE(def->output_auto_open);
  EXPECT_FALSE(def->schedule);
  ASSERT_EQ(def->extra.size(), 2u);
  // Unknown keys keep their tag together with the mapping below it.
  EXPECT_EQ(def->extra[0].second, yaml::Value("!keep", yaml::Value(yaml::Mapping{{"a", 1}})));
  EXPECT_EQ(def->extra[1].second, yaml::Value());
  std::string written = def->to_yaml();
  // The quotes stay, because without them the text '20' would be read back as a number.
  EXPECT_NE(written.find("\nhistory_limit: '20'\n"), std::string::npos) << written;
  // A null in these optional fields reads as absent, and the key vanishes from the file on the
  // next save.
  EXPECT_EQ(written.find("output_path"), std::string::npos) << written;
  EXPECT_EQ(written.find("output_auto_open"), std::string::npos) << written;
  // The bare word also covers schedule_enabled, which must be missing too.
  EXPECT_EQ(written.find("schedule"), std::string::npos) << written;
  EXPECT_NE(written.find("\nextra_tagged: !keep\n  a: 1\nextra_null: null\n"), std::string::npos) << written;

  // A schedule that does not parse is still read; a value of the wrong kind fails the button.
  auto bad_cron = ButtonDef::from_yaml("id: x\nschedule: 0 22 L * *\n");
  ASSERT_TRUE(bad_cron) << bad_cron.error();
  ASSERT_TRUE(bad_cron->schedule);
  // The expression has no parsed form, but its text is kept and written back, so a button with a
  // schedule that can't be used is not lost on saving.
  EXPECT_FALSE(bad_cron->schedule->cron);
  EXPECT_NE(bad_cron->to_yaml().find("\nschedule: 0 22 L * *\n"), std::string::npos);
  auto wrong_kind = ButtonDef::from_yaml("id: x\nschedule: true\n");
  ASSERT_FALSE(wrong_kind);
  // rfind with position 0 only matches at the start, so this checks how the message begins and
  // leaves the rest open.
  EXPECT_EQ(wrong_kind.error().rfind("schedule must be a cron string", 0), 0u) << wrong_kind.error();
}

TEST(ButtonDefWriteTest, OptionalKeysFollowTheirRules) {
  ButtonDef def;
  def.id = "x";
  // True is the default and isn't written; a missing key reads as true again.
  EXPECT_EQ(def.to_yaml().find("enabled"), std::string::npos);
  def.enabled = false;
  def.schedule_enabled = true;
  def.timeout = -5;
  // Large enough for the exponent form, which is written without ".0" in both formats.
  def.size = 1e16;
  def.color = "plain";
  // Neighbouring keys are searched as one text, so this checks the place of each key as well as
  // its value: enabled just before runMode, schedule_enabled just before tags.
  EXPECT_NE(def.to_yaml().find("\nenabled: false\nrunMode: null\n"), std::string::npos) << def.to_yaml();
  EXPECT_NE(def.to_yaml().find("\nschedule_enabled: true\ntags: []\n"), std::string::npos) << def.to_yaml();
  EXPECT_NE(def.to_yaml().find("\ntimeout: -5\n"), std::string::npos);
  EXPECT_NE(def.to_yaml().find("\nsize: 1e16\n"), std::string::npos);
  EXPECT_NE(def.to_json_text().find(R"("size":1e16,)"), std::string::npos);
  EXPECT_NE(def.to_json_text().find(R"("enabled":false,"runMode":null,)"), std::string::npos);

  // Every top-level key starts its own line, whatever the values hold.
  def.command = "echo a\necho 'b'\n";
  def.description = "#not a comment";
  def.params.push_back(ParamDef{});
  def.extra.emplace_back("note", yaml::Value("line 1\nline 2"));
  std::string written = def.to_yaml();
  // The newline before each name matches only a key at the start of a line, not the same word
  // inside a value or an indented parameter.
  for (const char* key : {"\ncommand:", "\ndescription:", "\nparams:", "\nnote:", "\ncolor:"})
    EXPECT_NE(written.find(key), std::string::npos) << key << " in\n" << written;
  auto back = ButtonDef::from_yaml(written);
  ASSERT_TRUE(back) << back.error();
  // The line breaks have to survive exactly, including the one at the end of the command, which a
  // careless block style would drop or double.
  EXPECT_EQ(*back, def);
}

TEST(ButtonDefCommandTest, SaveRequestArguments) {
  // Takes the record out of the arguments under the given key; the command's name is only used in
  // the error texts.
  auto ok = ButtonDef::from_command(*util::parse_json(R"({"def":{"id":"b1","title":"T"}})"), "save_button", "def");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->title, "T");

  // Errors of the record itself are passed on behind a prefix that names the argument and the
  // command. Arguments that aren't an object, such as [], are reported like an object without the
  // key.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"def":{"title":"T"}})", "invalid args `def` for command `save_button`: missing field `id`"},
      {R"({"def":"x"})",
       "invalid args `def` for command `save_button`: invalid type: string \"x\", expected struct ButtonDef"},
      {R"({"other":{}})", "invalid args `def` for command `save_button`: command save_button missing required key def"},
      {R"([])", "invalid args `def` for command `save_button`: command save_button missing required key def"},
  };
  for (const auto& [args, expected] : bad)
    EXPECT_EQ(error_of(ButtonDef::from_command(*util::parse_json(args), "save_button", "def")), expected) << args;
}

}  // namespace
}  // namespace model

/*
 * Pins down how a button definition and its given values become a shell command, and how the
 * related settings are read. Most tests are tables whose rows hold an input and the exact result,
 * with a label printed on failure. The command tests build on one another: placeholders are found,
 * a value is resolved, split if it holds several, quoted, and then inserted or appended. Two tests
 * also run the text through a real sh, so the quoting is checked by the shell and not just against
 * expected strings. The other tables cover run mode, bounds, scheduling, tags, unknown keys and
 * the history limit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "model/button_def.h"
#include "model/param_def.h"

namespace model {
namespace {

// Leaves every field except the command and the parameters at its default. Omitting params gives a
// button whose placeholders are all undeclared, which several rendering rows rely on.
ButtonDef button(std::string command, std::vector<ParamDef> params = {}) {
  ButtonDef b;
  b.command = std::move(command);
  b.params = std::move(params);
  return b;
}

// --- Run mode -----------------------------------------------------------------------------------

TEST(RunRulesTest, RunModeFromTheWordOrTheNotifyFlag) {
  struct Case {
    std::optional<std::string> text;
    bool notify_on_done;
    RunMode expected;
  };
  // A recognised word wins over the notify flag and is matched without regard to case. The word is
  // not trimmed, so " short" counts as unknown, and unknown, empty and absent text all fall back
  // to the flag: Long when it is set, Short when it is not. That is why " short" appears twice,
  // since with the flag off the fallback happens to give Short as well.
  const Case cases[] = {
      {"short", true, RunMode::Short},
      {"LONG", false, RunMode::Long},
      {"SERVICE", false, RunMode::Service},
      {"Service", true, RunMode::Service},
      {"schedule", false, RunMode::Scheduled},
      {"Scheduled", false, RunMode::Scheduled},
      {" short", false, RunMode::Short},
      {" short", true, RunMode::Long},
      {"daemon", false, RunMode::Short},
      {"daemon", true, RunMode::Long},
      {std::nullopt, false, RunMode::Short},
      {std::nullopt, true, RunMode::Long},
      {"", true, RunMode::Long},
  };
  for (const Case& c : cases) {
    ButtonDef b;
    b.run_mode_text = c.text;
    b.notify_on_done = c.notify_on_done;
    EXPECT_EQ(b.run_mode(), c.expected) << (c.text ? *c.text : "(none)") << " notify=" << c.notify_on_done;
  }
}

TEST(RunRulesTest, TimeoutFollowsTheButtonsMode) {
  // The mode comes from the text and the timeout is passed in separately, so a caller has to take
  // both from the same button.
  ButtonDef service;
  service.run_mode_text = "service";
  EXPECT_EQ(service.run_mode().effective_timeout(service.timeout), std::nullopt);
  service.timeout = 30;
  EXPECT_EQ(service.run_mode().effective_timeout(service.timeout), 30);

  ButtonDef scheduled;
  scheduled.run_mode_text = "schedule";
  EXPECT_EQ(scheduled.run_mode().effective_timeout(scheduled.timeout), 600);
  // A negative timeout is still a given one: it is raised to 1 and does not bring back the default
  // of 600.
  scheduled.timeout = -3;
  EXPECT_EQ(scheduled.run_mode().effective_timeout(scheduled.timeout), 1);
}

// --- Placeholders and values --------------------------------------------------------------------

TEST(RunRulesTest, PlaceholderTokens) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // Names come back trimmed, in order of appearance and with repeats kept; blank ones are dropped.
  // A name runs from an opening pair to the nearest closing pair, so "{{a{{b}}" yields "a{{b", and
  // the spare braces in "{{a}}}}" are plain text. An opening pair that is never closed yields
  // nothing, but the names found before it remain.
  const std::vector<Case> cases = {
      {"", {}},
      {"echo hi", {}},
      {"{{a}} {{b}} {{a}}", {"a", "b", "a"}},
      {"{{ x }}", {"x"}},
      {"{{\tx\n}}", {"x"}},
      {"{{}} {{  }}", {}},
      {"{{a{{b}}", {"a{{b"}},
      {"{{a}}}}", {"a"}},
      {"{a}} {{b}", {}},
      {"{{a}} {{b", {"a"}},
      {"{{first name}}", {"first name"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ButtonDef::placeholder_tokens(c.text), c.names) << c.text;
}

TEST(RunRulesTest, ResolvedValueIsTheGivenValueThenTheFirstDefault) {
  // The lookup order is given value, then the default of the first declaration with that name,
  // then empty text. Nothing is trimmed, and a given value counts even when no parameter declares
  // its name.
  const ButtonDef b = button("", {
                                     {.name = "a", .type = "string", .default_value = " spaced "},
                                     {.name = "a", .type = "string", .default_value = "second"},
                                     {.name = "b", .type = "string", .default_value = "bee"},
                                     {.name = "c", .type = "string"},
                                 });
  const ParamValues values = {{"b", ""}, {"undeclared", "u"}};
  EXPECT_EQ(b.resolved_param_value(values, "a"), " spaced ");
  EXPECT_EQ(b.resolved_param_value(values, "b"), "") << "a given empty value wins over the default";
  EXPECT_EQ(b.resolved_param_value(values, "c"), "");
  EXPECT_EQ(b.resolved_param_value(values, "undeclared"), "u");
  EXPECT_EQ(b.resolved_param_value(values, "nothing"), "");
}

TEST(RunRulesTest, DefaultValuesSkipBlankDefaultsAndTheLastWins) {
  // Here the last usable default wins, the opposite of resolved_param_value, so the two can
  // disagree when a name is declared twice. A blank default is skipped before it can overwrite: a
  // goes from "first" to " last " and stays there. Blankness only decides whether a default
  // counts; the stored text keeps its spaces.
  const ButtonDef b = button("", {
                                     {.name = "a", .type = "string", .default_value = "first"},
                                     {.name = "a", .type = "string", .default_value = " last "},
                                     {.name = "a", .type = "string", .default_value = "  "},
                                     {.name = "blank", .type = "string", .default_value = "\t\n"},
                                     {.name = "empty", .type = "string", .default_value = ""},
                                     {.name = "none", .type = "number"},
                                     {.name = "n", .type = "number", .default_value = "5"},
                                 });
  EXPECT_EQ(b.default_values(), (ParamValues{{"a", " last "}, {"n", "5"}}));
}

// --- Shell words --------------------------------------------------------------------------------

TEST(RunRulesTest, ShellQuote) {
  // Text goes between single quotes, where sh expands nothing. A single quote cannot appear there,
  // so each one becomes '\'' in shell terms: close the quotes, add an escaped quote, open them
  // again. Empty text still gives a pair of quotes, because otherwise the argument would vanish
  // from the command line.
  const std::pair<const char*, const char*> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's me", "'it'\\''s me'"},
      {"''", "''\\'''\\'''"},
      {"$HOME `x` \"y\" \\n", "'$HOME `x` \"y\" \\n'"},
      {"a\nb", "'a\nb'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(ButtonDef::shell_quote(text), quoted) << text;
}

// The standard output of `sh -c command`.
std::string run_sh(const std::string& command) {
  // popen already hands its line to a shell, so the command is quoted to reach the inner sh as a
  // single argument. This helper therefore depends on shell_quote itself, and a fault there also
  // shows up in the tests that use it.
  const std::string line = "sh -c " + ButtonDef::shell_quote(command);
  FILE* pipe = popen(line.c_str(), "r");
  // This text equals none of the expected outputs, so a failed start makes the comparison fail
  // with the reason visible.
  if (pipe == nullptr) return "(popen failed)";
  std::string out;
  char buffer[256];
  // Holds the byte count of each read, so output longer than the buffer is gathered in pieces and
  // no terminating zero is needed. A count of zero ends the loop.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Called once the pipe is drained; it waits for the child to finish. The exit status is not
  // looked at, so a test judges a command by its output alone.
  pclose(pipe);
  return out;
}

// What sh reads back from a quoted word.
std::string sh_echo(const std::string& word) { return run_sh("printf '%s' " + word); }

TEST(RunRulesTest, ShReadsEveryQuotedValueBackUnchanged) {
  // The printf format adds no newline, so the trailing one in "a\nb\n" must survive by itself. A
  // value that fell apart into several words would also be noticed: printf repeats its format for
  // each argument, and "two words" would come back as "twowords". An unquoted "*" could turn into
  // file names.
  const std::string values[] = {
      "",
      "plain",
      "two words",
      "it's",
      "'",
      "''';",
      "$(echo injected)",
      "`id`",
      "a\nb\n",
      "\\'\\",
      "\"double\"",
      "*",
      "; echo injected; ",
      "caf\xC3\xA9 \xE2\x80\x94",
  };
  for (const std::string& value : values) EXPECT_EQ(sh_echo(ButtonDef::shell_quote(value)), value) << value;
}

TEST(RunRulesTest, MultiValueTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
    const char* joined;
  };
  // The text is split at line feeds, each line is trimmed and blank lines are dropped. A carriage
  // return before a line feed disappears with the trimming, while one inside a line stays part of
  // the value. Joining quotes every value separately and puts one space between them. With no
  // values left it gives an empty quoted word, so the argument keeps its place in the command.
  const std::vector<Case> cases = {
      {"", {}, "''"},
      {"\n \n\t", {}, "''"},
      {"a.txt", {"a.txt"}, "'a.txt'"},
      {"a.txt\n\n  b c.txt \n", {"a.txt", "b c.txt"}, "'a.txt' 'b c.txt'"},
      {"one\r\ntwo\r\n", {"one", "two"}, "'one' 'two'"},
      {"x\ry", {"x\ry"}, "'x\ry'"},
      {"it's\nok", {"it's", "ok"}, "'it'\\''s' 'ok'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ButtonDef::split_multi_values(c.text), c.values) << c.text;
    EXPECT_EQ(ButtonDef::join_multi_args(c.text), c.joined) << c.text;
  }
}

TEST(RunRulesTest, ShellArgsForSplitsOnlyImagesAndMultipleFiles) {
  struct Case {
    ParamDef param;
    const char* expected;
  };
  // An image is split whatever its multiple flag says, even false; file and upload are split only
  // when the flag is present and true. Other types ignore the flag. Type names are compared
  // exactly, so "Image" and "FILE" count as other types and the two lines stay together in one
  // quoted word.
  const std::vector<Case> cases = {
      {{.name = "p", .type = "image"}, "'a' 'b'"},
      {{.name = "p", .type = "image", .multiple = false}, "'a' 'b'"},
      {{.name = "p", .type = "file", .multiple = true}, "'a' 'b'"},
      {{.name = "p", .type = "upload", .multiple = true}, "'a' 'b'"},
      {{.name = "p", .type = "file"}, "'a\nb'"},
      {{.name = "p", .type = "upload", .multiple = false}, "'a\nb'"},
      {{.name = "p", .type = "string", .multiple = true}, "'a\nb'"},
      {{.name = "p", .type = "path", .multiple = true}, "'a\nb'"},
      {{.name = "p", .type = "Image"}, "'a\nb'"},
      {{.name = "p", .type = "FILE", .multiple = true}, "'a\nb'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ButtonDef::shell_args_for(c.param, "a\nb"), c.expected)
        << c.param.type << " multiple=" << (c.param.multiple ? (*c.param.multiple ? "true" : "false") : "absent");
  }
}

// --- Rendering ----------------------------------------------------------------------------------

TEST(RunRulesTest, RenderCommandWorkedExamples) {
  struct Case {
    ButtonDef button;
    ParamValues values;
    const char* expected;
  };
  // In the first row, input is an image, so its two lines become two words, while size falls back
  // to its default. The percent sign follows the closing quote directly, and sh joins '50'% into
  // the single word 50%. In the second row, who is not named by the command and is appended after
  // it, while the internal token is left out. An empty command gets no leading space before its
  // appended arguments.
  const std::vector<Case> cases = {
      {button("convert {{input}} -resize {{size}}% out.png",
              {{.name = "input", .type = "image"}, {.name = "size", .type = "number", .default_value = "50"}}),
       {{"input", "a b.png\nc.png"}},
       "convert 'a b.png' 'c.png' -resize '50'% out.png"},
      {button("echo {{greeting}}", {{.name = "greeting", .type = "string", .default_value = "hi"},
                                    {.name = "who", .type = "string"},
                                    {.name = "token", .type = "string", .is_internal = true}}),
       {{"who", "it's me"}},
       "echo 'hi' 'it'\\''s me'"},
      {button("deploy --env {{env}} --tag {{ tag }}"),
       {{"env", "prod"}, {"tag", "beta"}},
       "deploy --env 'prod' --tag {{ tag }}"},
      {button("", {{.name = "a", .type = "string"}, {.name = "b", .type = "string"}}),
       {{"a", "1"}, {"b", "x y"}},
       "'1' 'x y'"},
      {button("cat {{files}}", {{.name = "files", .type = "file", .multiple = true}}),
       {{"files", "a.txt\n\n  b c.txt \n"}},
       "cat 'a.txt' 'b c.txt'"},
      {button("cat {{files}}", {{.name = "files", .type = "file"}}), {{"files", "a.txt\nb.txt"}}, "cat 'a.txt\nb.txt'"},
      {button("say {{msg}} {{msg}}", {{.name = "msg", .type = "string"}}), {}, "say '' ''"},
      {button("ls {{dir}}", {{.name = "dir", .type = "image"}}), {}, "ls ''"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.button.render_command(c.values), c.expected) << c.button.command;
}

TEST(RunRulesTest, RenderCommandEdgeCases) {
  struct Case {
    const char* name;
    ButtonDef button;
    ParamValues values;
    const char* expected;
  };
  // A placeholder is replaced only if the text between its braces matches the name exactly, spaces
  // included. So {{ name }} stays as written, does not count as a reference, and name is appended
  // as well. References are tracked by name: one {{a}} keeps both parameters called a from being
  // appended, and without it both are, each with the same given value. A given value that is
  // neither declared nor named in the command is ignored.
  const std::vector<Case> cases = {
      {"no parameters, no placeholders", button("echo hi"), {{"x", "1"}}, "echo hi"},
      {"referenced internal parameter is replaced",
       button("run {{secret}}", {{.name = "secret", .type = "string", .is_internal = true}}),
       {{"secret", "s3"}},
       "run 's3'"},
      {"unreferenced internal parameter is not appended",
       button("run", {{.name = "secret", .type = "string", .default_value = "x", .is_internal = true}}),
       {},
       "run"},
      {"declared parameter with inner spaces stays literal and is appended",
       button("echo {{ name }}", {{.name = "name", .type = "string"}}),
       {{"name", "n"}},
       "echo {{ name }} 'n'"},
      {"undeclared placeholder takes the given value or nothing",
       button("echo {{x}} {{y}}"),
       {{"x", "a b"}},
       "echo 'a b' ''"},
      {"unterminated braces stay as written", button("echo {{x}} {{y"), {{"x", "1"}}, "echo '1' {{y"},
      // The name runs from the first "{{" to the next "}}", so this placeholder is "{x".
      {"extra braces around a placeholder", button("echo {{{x}}}"), {{"x", "1"}, {"{x", "2"}}, "echo '2'}"},
      {"a second parameter of the same name is neither replaced nor appended",
       button("echo {{a}}", {{.name = "a", .type = "string", .default_value = "one"},
                             {.name = "a", .type = "string", .default_value = "two"}}),
       {},
       "echo 'one'"},
      {"two unreferenced parameters of the same name are both appended with the given value",
       button("echo", {{.name = "a", .type = "string", .default_value = "one"},
                       {.name = "a", .type = "image", .default_value = "two"}}),
       {{"a", "v"}},
       "echo 'v' 'v'"},
      {"appended multi-value parameter", button("ls", {{.name = "f", .type = "image"}}), {{"f", "x\ny"}}, "ls 'x' 'y'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.button.render_command(c.values), c.expected) << c.name;
}

// Inserted text is never searched again: a value that spells another placeholder stays literal
// inside its own quotes, so it cannot pull in another value unquoted.
TEST(RunRulesTest, RenderCommandNeverSubstitutesInsideInsertedValues) {
  // Contains quotes of its own, so it stays a single word only if those are escaped and the result
  // is not placed inside another quoted value.
  const std::string escape = "'; echo injected; '";
  struct Case {
    const char* name;
    ButtonDef button;
    ParamValues values;
    std::string expected;
  };
  // If inserted text were searched again, the third row would turn '{{b}}' into ''x'', leaving x
  // outside the quotes. References are likewise read from the command and not from values: in the
  // fourth row a spells {{b}}, yet b is still appended because the command does not name it.
  const std::vector<Case> cases = {
      {"declared then declared",
       button("echo {{a}} {{b}}", {{.name = "a", .type = "string"}, {.name = "b", .type = "string"}}),
       {{"a", "{{b}}"}, {"b", escape}},
       "echo '{{b}}' ''\\''; echo injected; '\\'''"},
      {"declared then undeclared",
       button("echo {{a}} {{b}}", {{.name = "a", .type = "string"}}),
       {{"a", "{{b}}"}, {"b", escape}},
       "echo '{{b}}' ''\\''; echo injected; '\\'''"},
      {"undeclared then undeclared", button("echo {{a}} {{b}}"), {{"a", "{{b}}"}, {"b", "x"}}, "echo '{{b}}' 'x'"},
      {"a value that spells a placeholder the command lacks",
       button("echo {{a}}", {{.name = "a", .type = "string"}, {.name = "b", .type = "string"}}),
       {{"a", "{{b}}"}, {"b", escape}},
       "echo '{{b}}' ''\\''; echo injected; '\\'''"},
      {"appended arguments are not searched either",
       button("echo {{b}}", {{.name = "a", .type = "string"}, {.name = "b", .type = "string"}}),
       {{"a", "{{b}}"}, {"b", "x"}},
       "echo 'x' '{{b}}'"},
  };
  for (const Case& c : cases) {
    const std::string rendered = c.button.render_command(c.values);
    EXPECT_EQ(rendered, c.expected) << c.name;
  }
  // And sh sees each value as exactly one word.
  const ButtonDef b =
      button("printf '[%s]' {{a}} {{b}}", {{.name = "a", .type = "string"}, {.name = "b", .type = "string"}});
  // printf applies its format once per argument, so two values must give exactly two bracketed
  // groups; a value split into more words would add further brackets.
  EXPECT_EQ(run_sh(b.render_command({{"a", "{{b}}"}, {"b", escape}})), "[{{b}}][" + escape + "]");
}

TEST(RunRulesTest, RenderTemplateFillsRawValues) {
  const ButtonDef b =
      button("", {{.name = "name", .type = "string", .default_value = "out"}, {.name = "ext", .type = "string"}});
  struct Case {
    const char* template_text;
    ParamValues values;
    const char* expected;
  };
  // Placeholders match and values resolve as in render_command, but nothing is quoted: "it's" and
  // "a b" go in as they are. The result is plain text and not a shell word. A name with neither a
  // value nor a default leaves a gap, as in "-out".
  const std::vector<Case> cases = {
      {"{{name}}.png", {}, "out.png"},
      {"/tmp/{{ name }}/{{name}}.{{ext}}", {{"ext", "a b"}}, "/tmp/{{ name }}/out.a b"},
      {"{{dir}}/x", {{"dir", "it's"}}, "it's/x"},
      {"{{missing}}-{{name}}", {}, "-out"},
      {"no placeholders", {{"name", "x"}}, "no placeholders"},
  };
  for (const Case& c : cases) EXPECT_EQ(b.render_template(c.template_text, c.values), c.expected) << c.template_text;
  // Nothing is appended for parameters the template does not name.
  EXPECT_EQ(b.render_template("", {{"name", "x"}}), "");
}

// --- Bounds -------------------------------------------------------------------------------------

TEST(RunRulesTest, NumberBoundsMessages) {
  const double inf = std::numeric_limits<double>::infinity();
  const ParamDef one_to_ten{.name = "n", .type = "number", .min = 1.0, .max = 10.0};
  struct Case {
    ParamDef param;
    const char* value;
    std::optional<std::string> message;
  };
  // Both limits are inclusive, so "1", "10" and "1e1" pass. Spaces around a value are ignored when
  // it is read, but the message repeats it as given, as with " 11 ". Text that is not a number
  // passes here, and so does NaN, while infinities are compared like other numbers. A missing
  // limit leaves its side of the range empty, and limits are written without an exponent: 1e21
  // appears as a 1 with 21 zeros. Only the exact type "number" is checked.
  const std::vector<Case> cases = {
      {one_to_ten, "0.5", "parameter \"n\" value \"0.5\" is below the allowed minimum 1 (allowed range 1..10)"},
      {one_to_ten, " 11 ", "parameter \"n\" value \" 11 \" is above the allowed maximum 10 (allowed range 1..10)"},
      {one_to_ten, "abc", std::nullopt},
      {one_to_ten, "", std::nullopt},
      {one_to_ten, "10", std::nullopt},
      {one_to_ten, "1", std::nullopt},
      {one_to_ten, "1e1", std::nullopt},
      {one_to_ten, "nan", std::nullopt},
      {one_to_ten, "NaN", std::nullopt},
      {one_to_ten, "Infinity",
       "parameter \"n\" value \"Infinity\" is above the allowed maximum 10 (allowed range 1..10)"},
      {one_to_ten, "-inf", "parameter \"n\" value \"-inf\" is below the allowed minimum 1 (allowed range 1..10)"},
      {one_to_ten, "5 5", std::nullopt},
      {{.name = "n", .type = "number", .min = 2.5},
       "2",
       "parameter \"n\" value \"2\" is below the allowed minimum 2.5 (allowed range 2.5..)"},
      {{.name = "n", .type = "number", .min = 2.5}, "1e300", std::nullopt},
      {{.name = "n", .type = "number", .max = 1e21},
       "2e21",
       "parameter \"n\" value \"2e21\" is above the allowed maximum 1000000000000000000000 (allowed range "
       "..1000000000000000000000)"},
      {{.name = "n", .type = "number", .max = -0.5},
       "0",
       "parameter \"n\" value \"0\" is above the allowed maximum -0.5 (allowed range ..-0.5)"},
      {{.name = "n", .type = "number", .max = inf}, "1e308", std::nullopt},
      {{.name = "n", .type = "number"}, "-99", std::nullopt},
      {{.name = "n", .type = "string", .min = 1.0, .max = 10.0}, "99", std::nullopt},
      {{.name = "n", .type = "Number", .min = 1.0, .max = 10.0}, "99", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.param.number_bounds_error(c.value), c.message) << c.param.type << " '" << c.value << "'";
  }
}

TEST(RunRulesTest, FirstOutOfRangeChecksGivenValuesInDeclarationOrder) {
  // Declaration order decides which error is reported, not the order in which values are given.
  const ButtonDef b = button("", {
                                     {.name = "a", .type = "number", .default_value = "99", .max = 10.0},
                                     {.name = "b", .type = "number", .min = 0.0},
                                     {.name = "c", .type = "number", .max = 5.0},
                                 });
  EXPECT_EQ(b.first_out_of_range({}), std::nullopt);
  EXPECT_EQ(b.first_out_of_range({{"b", "1"}}), std::nullopt) << "the out-of-range default of a is not checked";
  // Both values are out of range, and b is reported because it is declared before c. The result
  // carries the name, the value as given and the full message.
  EXPECT_EQ(b.first_out_of_range({{"c", "6"}, {"b", "-1"}}),
            (OutOfRange{"b", "-1", "parameter \"b\" value \"-1\" is below the allowed minimum 0 (allowed range 0..)"}));
  // A value without a declaration has no limits to break, so 1000 is passed over.
  EXPECT_EQ(b.first_out_of_range({{"c", "6"}, {"undeclared", "1000"}}),
            (OutOfRange{"c", "6", "parameter \"c\" value \"6\" is above the allowed maximum 5 (allowed range ..5)"}));
  EXPECT_EQ(button("").first_out_of_range({{"a", "1000"}}), std::nullopt);
}

// --- Scheduled runs -----------------------------------------------------------------------------

TEST(RunRulesTest, ScheduleMissingParams) {
  struct Case {
    const char* name;
    ButtonDef button;
    std::vector<std::string> missing;
  };
  // A name used in the command is missing when its first declaration has no default or a blank
  // one, or when there is no declaration at all; device parameters are exempt. Each name is listed
  // once, however often it is used. Names are trimmed here, unlike in render_command: {{ a }}
  // counts as a and finds the default "x", where the untrimmed name would look undeclared.
  const std::vector<Case> cases = {
      {"undeclared b once",
       button("run {{a}} {{b}} {{a}} {{b}}", {{.name = "a", .type = "string", .default_value = "1"}}),
       {"b"}},
      {"device parameters are filled by the scheduler",
       button("run {{a}} {{b}} {{a}}",
              {{.name = "a", .type = "string", .default_value = "1"}, {.name = "b", .type = "device"}}),
       {}},
      {"blank default and no default",
       button("run {{c}} {{a}} {{b}}", {{.name = "a", .type = "string", .default_value = " "},
                                        {.name = "b", .type = "number"},
                                        {.name = "c", .type = "string", .default_value = "ok"}}),
       {"a", "b"}},
      {"the first declaration decides",
       button("run {{a}}", {{.name = "a", .type = "string"}, {.name = "a", .type = "string", .default_value = "x"}}),
       {"a"}},
      {"placeholders with inner spaces count by their trimmed name",
       button("run {{ a }}", {{.name = "a", .type = "string", .default_value = "x"}}),
       {}},
      {"unreferenced parameters never count", button("run", {{.name = "a", .type = "string"}}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.button.schedule_missing_params(), c.missing) << c.name;
}

// --- Tags and unknown keys ----------------------------------------------------------------------

TEST(RunRulesTest, NormalizeTags) {
  struct Case {
    std::vector<std::string> input;
    std::vector<std::string> expected;
  };
  // Slashes and commas become spaces, runs of whitespace shrink to one space, letters are lowered
  // and one leading "@" is removed. Trimming also applies after that removal, so "@ x" gives "x".
  // Duplicates are judged on the finished text: " Work/Home " and "work home" end up as one tag.
  // The limit is 32 bytes, not characters: 16 letters plus nine two-byte letters make 34 bytes,
  // and the tag is dropped whole instead of being cut.
  const std::vector<Case> cases = {
      {{" Work/Home ", "@Urgent", "work home", "", "a,b"}, {"a b", "urgent", "work home"}},
      {{"@@twice"}, {"@twice"}},
      {{"@", " @ ", "@ x"}, {"x"}},
      {{"  many   inner\tspaces  "}, {"many inner spaces"}},
      {{",/,"}, {}},
      {{std::string(32, 'a'), std::string(33, 'b')}, {std::string(32, 'a')}},
      {{"\xC3\x89T\xC3\x89"}, {"\xC3\xA9t\xC3\xA9"}},  // ÉTÉ -> été, 6 bytes
      {{std::string(16, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
       {}},  // 34 bytes
      {{"b", "B", "a"}, {"a", "b"}},
  };
  // The failure label reads the first tag, so every row needs at least one.
  for (const Case& c : cases) EXPECT_EQ(ButtonDef::normalize_tags(c.input), c.expected) << c.input.front();
}

TEST(RunRulesTest, NormalizeTagsKeepsTheFirstTwentyThenSorts) {
  // The input counts down from t25, so the twenty places go to t25 through t6 and t5 through t1
  // are lost. Sorting before the cut would keep a different set, which is how the test tells the
  // two orders apart.
  std::vector<std::string> input;
  for (int i = 25; i >= 1; --i) input.push_back("t" + std::to_string(i));
  input.insert(input.begin() + 3, "T25");                 // a duplicate does not use up a place
  input.insert(input.begin() + 4, std::string(40, 'z'));  // neither does a dropped tag
  std::vector<std::string> expected;
  for (int i = 25; i >= 6; --i) expected.push_back("t" + std::to_string(i));
  // Text order is expected, not numeric order: t10 through t25 come before t6 through t9.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ButtonDef::normalize_tags(input), expected);
}

TEST(RunRulesTest, UnknownKeyNamesAreSortedAndDistinct) {
  ButtonDef b;
  EXPECT_TRUE(b.unknown_key_names().empty());
  // The values, null included, play no part, and zeta is named once although it is given twice
  // with different values.
  b.extra = {{"zeta", yaml::Value(1)}, {"Alpha", yaml::Value()}, {"beta", yaml::Value("x")}, {"zeta", yaml::Value(2)}};
  EXPECT_EQ(b.unknown_key_names(), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
}

// --- History limit ------------------------------------------------------------------------------

TEST(RunRulesTest, HistoryLimitFromValue) {
  struct Case {
    yaml::Value value;
    std::optional<uint64_t> expected;
  };
  // Integers are accepted from 0 up to the largest signed 64-bit value, although the result type
  // is unsigned and could hold more. Text is trimmed and may carry a sign, so " +7 " gives 7 and
  // "-0" gives 0; leading zeros are read as decimal. A float is refused even when whole, as are
  // booleans, null, collections and tagged values. Zero is a valid limit, so a caller must test
  // whether a result is present and not whether it is nonzero.
  const std::vector<Case> cases = {
      {yaml::Value(0), 0},
      {yaml::Value(50), 50},
      {yaml::Value(int64_t{9223372036854775807}), 9223372036854775807ull},
      {yaml::Value(uint64_t{9223372036854775808ull}), std::nullopt},
      {yaml::Value(-1), std::nullopt},
      {yaml::Value(" +7 "), 7},
      {yaml::Value("-0"), 0},
      {yaml::Value("007"), 7},
      {yaml::Value("-3"), std::nullopt},
      {yaml::Value("7.5"), std::nullopt},
      {yaml::Value("7 5"), std::nullopt},
      {yaml::Value(""), std::nullopt},
      {yaml::Value("+"), std::nullopt},
      {yaml::Value("9223372036854775808"), std::nullopt},
      {yaml::Value(7.0), std::nullopt},
      {yaml::Value(true), std::nullopt},
      {yaml::Value(), std::nullopt},
      {yaml::Value(yaml::Sequence{yaml::Value(5)}), std::nullopt},
      {yaml::Value(yaml::Mapping{{yaml::Value("n"), yaml::Value(5)}}), std::nullopt},
      {yaml::Value("!limit", yaml::Value(5)), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(history_limit_from_value(c.value), c.expected) << c.value.describe();
}

TEST(RunRulesTest, HistoryLimitDisplay) {
  struct Case {
    yaml::Value value;
    const char* expected;
  };
  // Text is shown in double quotes with its spaces kept, which sets " 7 " apart from the number 7.
  // Other values appear as YAML: a whole float keeps its ".0", list items take a line each with no
  // newline after the last, and an empty list is "[]".
  const std::vector<Case> cases = {
      {yaml::Value(" 7 "), "\" 7 \""},
      {yaml::Value(""), "\"\""},
      {yaml::Value(-3), "-3"},
      {yaml::Value(7.0), "7.0"},
      {yaml::Value(true), "true"},
      {yaml::Value(), "null"},
      {yaml::Value(yaml::Sequence{yaml::Value(1), yaml::Value(2)}), "- 1\n- 2"},
      {yaml::Value(yaml::Mapping{{yaml::Value("n"), yaml::Value(5)}}), "n: 5"},
      {yaml::Value(yaml::Sequence{}), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(history_limit_display(c.value), c.expected) << c.value.describe();
}

}  // namespace
}  // namespace model

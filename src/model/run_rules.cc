// The run rules of a button: run mode, placeholders, parameter values and defaults, shell
// quoting, command and template rendering, number bounds, tags and the history limit.
#include <algorithm>
#include <cmath>
#include <set>

#include "model/button_def.h"
#include "model/param_def.h"
#include "util/number.h"
#include "util/text.h"
#include "yaml/emit.h"

namespace model {
namespace {

constexpr std::string_view kOpenBraces = "{{";
constexpr std::string_view kCloseBraces = "}}";
constexpr size_t kMaxTags = 20;
// Compared with std::string::size(), so the limit counts bytes, not characters: in UTF-8, 16
// two-byte letters already fill it.
constexpr size_t kMaxTagBytes = 32;

std::string placeholder(std::string_view name) {
  std::string text(kOpenBraces);
  text += name;
  text += kCloseBraces;
  return text;
}

// Scans in declaration order, so with duplicate names the first declaration wins. The result
// points into `params` and is valid only while that vector is unchanged; nullptr means the name is
// not declared.
const ParamDef* first_param_named(const std::vector<ParamDef>& params, std::string_view name) {
  for (const ParamDef& param : params) {
    if (param.name == name) return &param;
  }
  return nullptr;
}

bool has_param_named(const std::vector<ParamDef>& params, std::string_view name) {
  return first_param_named(params, name) != nullptr;
}

// A bound as users read it: shortest decimal without exponent; "inf", "-inf" or "NaN" when not
// finite.
std::string bound_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return util::format_f64_plain(value);
}

// One substitution of a rendering pass: the literal "{{name}}" and the text put in its place.
struct Substitution {
  std::string pattern;
  std::string replacement;
};

// Replaces the patterns in one pass over `text`: at each position the first pattern of the list
// that starts there wins, and inserted text is never searched again.
std::string substitute_once(std::string_view text, const std::vector<Substitution>& substitutions) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(kOpenBraces, pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string_view rest = text.substr(open);
    const Substitution* hit = nullptr;
    for (const Substitution& s : substitutions) {
      if (rest.starts_with(s.pattern)) {
        hit = &s;
        break;
      }
    }
    if (hit != nullptr) {
      out += hit->replacement;
      pos = open + hit->pattern.size();
    } else {
      // Only one brace is copied, so the search resumes at the very next byte. For "{{{a}}" and
      // the pattern "{{a}}", offset 0 fails, one "{" goes out, and the match is found at offset 1.
      out += text[open];
      pos = open + 1;
    }
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

void replace_all(std::string& text, std::string_view pattern, std::string_view replacement) {
  // An empty pattern is found at every position, so the loop below would never end.
  if (pattern.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != std::string::npos) {
    text.replace(pos, pattern.size(), replacement);
    // Stepping past the inserted text keeps a replacement that contains the pattern from being
    // matched again without end.
    pos += replacement.size();
  }
}

}  // namespace

// --- Run mode -----------------------------------------------------------------------------------

RunMode ButtonDef::run_mode() const {
  if (run_mode_text) {
    // The word is matched without regard to case but is not trimmed. A word outside the list is no
    // error: it falls through to the notify_on_done rule, as if none had been given.
    const std::string word = util::to_lower(*run_mode_text);
    if (word == "short") return RunMode::Short;
    if (word == "long") return RunMode::Long;
    if (word == "service") return RunMode::Service;
    if (word == "schedule" || word == "scheduled") return RunMode::Scheduled;
  }
  return notify_on_done ? RunMode::Long : RunMode::Short;
}

// --- Placeholders and values --------------------------------------------------------------------

std::vector<std::string> ButtonDef::placeholder_tokens(std::string_view text) {
  // Returns the trimmed names in order of appearance and keeps repeats, so callers that need
  // unique names filter them. "{{ a }}{{}}{{a}}" gives "a", "a": the empty pair is dropped. A "{{"
  // without a later "}}" ends the scan.
  std::vector<std::string> names;
  size_t pos = 0;
  while (true) {
    const size_t open = text.find(kOpenBraces, pos);
    if (open == std::string_view::npos) break;
    const size_t inner = open + kOpenBraces.size();
    const size_t close = text.find(kCloseBraces, inner);
    if (close == std::string_view::npos) break;
    const std::string_view name = util::trim(text.substr(inner, close - inner));
    if (!name.empty()) names.emplace_back(name);
    pos = close + kCloseBraces.size();
  }
  return names;
}

std::string ButtonDef::resolved_param_value(const ParamValues& values, std::string_view name) const {
  // A given value wins even when it is empty; only an absent key falls back to the default. A name
  // that is neither given nor declared gives an empty string, so callers cannot tell it from an
  // empty value.
  if (auto it = values.find(std::string(name)); it != values.end()) return it->second;
  if (const ParamDef* param = first_param_named(params, name)) return param->default_value.value_or("");
  return "";
}

ParamValues ButtonDef::default_values() const {
  ParamValues defaults;
  for (const ParamDef& param : params) {
    // Blank defaults are left out, so a missing key here means there is no usable default.
    if (param.default_value && !util::is_blank(*param.default_value)) defaults[param.name] = *param.default_value;
  }
  return defaults;
}

// --- Shell words --------------------------------------------------------------------------------

std::string ButtonDef::shell_quote(std::string_view text) {
  // Inside single quotes a POSIX shell treats only the quote itself as special. Each one therefore
  // closes the word, adds an escaped quote and reopens: it's becomes 'it'\''s'. Empty text gives
  // '', which still counts as one argument.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::vector<std::string> ButtonDef::split_multi_values(std::string_view text) {
  std::vector<std::string> values;
  size_t start = 0;
  // The test is <= so that the piece after the last newline is handled too; `end + 1` then moves
  // past the size and ends the loop. "a\r\n\nb" gives "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // The carriage return of a CRLF break is white space, so trimming removes it.
    const std::string_view line = util::trim(text.substr(start, end - start));
    if (!line.empty()) values.emplace_back(line);
    start = end + 1;
  }
  return values;
}

std::string ButtonDef::join_multi_args(std::string_view text) {
  const std::vector<std::string> values = split_multi_values(text);
  // No values still give one quoted empty word, so the arguments after it keep their positions.
  if (values.empty()) return shell_quote("");
  std::string out;
  for (const std::string& value : values) {
    if (!out.empty()) out += ' ';
    out += shell_quote(value);
  }
  return out;
}

std::string ButtonDef::shell_args_for(const ParamDef& param, std::string_view value) {
  const bool multiple = param.multiple.value_or(false);
  // An image is split into lines whatever `multiple` says, while upload and file need the flag. A
  // value of another type stays one word, with its newlines inside the quotes.
  if (param.type == "image" || ((param.type == "upload" || param.type == "file") && multiple)) {
    return join_multi_args(value);
  }
  return shell_quote(value);
}

// --- Rendering ----------------------------------------------------------------------------------

std::string ButtonDef::render_command(const ParamValues& values) const {
  // All replacements are collected first and then applied in a single pass, so a value that itself
  // contains "{{other}}" reaches the shell as literal text. `referenced` holds the names already
  // placed and decides later which parameters are appended.
  std::vector<Substitution> substitutions;
  std::set<std::string> referenced;

  // Declared parameters written exactly as "{{name}}" come first, in declaration order.
  for (const ParamDef& param : params) {
    // A name declared twice gets one substitution, built from its first declaration's type.
    if (referenced.count(param.name) != 0) continue;
    std::string pattern = placeholder(param.name);
    if (command.find(pattern) == std::string::npos) continue;
    substitutions.push_back({std::move(pattern), shell_args_for(param, resolved_param_value(values, param.name))});
    referenced.insert(param.name);
  }
  // Then the command's other placeholders, each as one quoted word.
  for (const std::string& name : placeholder_tokens(command)) {
    // The tokens are trimmed but the patterns are not, so a declared name written as "{{ host }}"
    // is skipped here; its text stays in place and its value is appended below.
    if (referenced.count(name) != 0 || has_param_named(params, name)) continue;
    substitutions.push_back({placeholder(name), shell_quote(resolved_param_value(values, name))});
    referenced.insert(name);
  }
  std::string rendered = substitute_once(command, substitutions);

  // Declared parameters the command does not reference are appended, unless internal.
  std::string appended;
  for (const ParamDef& param : params) {
    if (referenced.count(param.name) != 0 || param.is_internal.value_or(false)) continue;
    if (!appended.empty()) appended += ' ';
    appended += shell_args_for(param, resolved_param_value(values, param.name));
  }
  // The separating space is added only when both parts have text, so the result has no stray blank
  // at either end.
  if (appended.empty()) return rendered;
  if (rendered.empty()) return appended;
  return rendered + " " + appended;
}

std::string ButtonDef::render_template(std::string_view template_text, const ParamValues& values) const {
  std::string rendered(template_text);
  // Values go in as they are, without the shell quoting of render_command. Names are replaced one
  // at a time over the whole text, so their order matters when a value itself contains a
  // placeholder.
  for (const std::string& name : placeholder_tokens(template_text)) {
    replace_all(rendered, placeholder(name), resolved_param_value(values, name));
  }
  return rendered;
}

// --- Bounds -------------------------------------------------------------------------------------

std::optional<std::string> ParamDef::number_bounds_error(std::string_view value) const {
  if (type != "number") return std::nullopt;
  if (!min && !max) return std::nullopt;
  const std::optional<double> number = util::parse_f64(util::trim(value));
  // Text that is not a number passes, because this check reports only numbers outside the bounds;
  // nullopt therefore does not mean that the value is numeric.
  if (!number) return std::nullopt;

  // A missing bound leaves its side empty: a minimum of 1 alone reads "1..", and 1 with 10 reads
  // "1..10".
  std::string range;
  if (min) range += bound_text(*min);
  range += "..";
  if (max) range += bound_text(*max);

  const std::string subject = "parameter \"" + name + "\" value \"" + std::string(value) + "\" is ";
  // Both bounds are inclusive: with 1..10, the value 10 passes and 12 is reported as above the
  // maximum.
  if (min && *number < *min) {
    return subject + "below the allowed minimum " + bound_text(*min) + " (allowed range " + range + ")";
  }
  if (max && *number > *max) {
    return subject + "above the allowed maximum " + bound_text(*max) + " (allowed range " + range + ")";
  }
  return std::nullopt;
}

std::optional<OutOfRange> ButtonDef::first_out_of_range(const ParamValues& values) const {
  if (values.empty()) return std::nullopt;
  // Follows declaration order, not the order of the map, so the reported parameter is the first
  // one declared that fails. Parameters without a given value are passed over, and their defaults
  // are not checked here.
  for (const ParamDef& param : params) {
    auto given = values.find(param.name);
    if (given == values.end()) continue;
    if (auto message = param.number_bounds_error(given->second)) {
      return OutOfRange{param.name, given->second, std::move(*message)};
    }
  }
  return std::nullopt;
}

// --- Scheduled runs -----------------------------------------------------------------------------

std::vector<std::string> ButtonDef::schedule_missing_params() const {
  std::vector<std::string> missing;
  std::set<std::string> seen;
  for (const std::string& name : placeholder_tokens(command)) {
    // Each name is judged once, so the result lists names in order of first appearance. An
    // undeclared placeholder counts as missing, just like a declared one whose default is absent
    // or blank.
    if (!seen.insert(name).second) continue;
    const ParamDef* param = first_param_named(params, name);
    // The scheduler fills "device" parameters itself.
    const bool fillable = param != nullptr &&
                          (param->type == "device" || (param->default_value && !util::is_blank(*param->default_value)));
    if (!fillable) missing.push_back(name);
  }
  return missing;
}

// --- Tags and unknown keys ----------------------------------------------------------------------

std::vector<std::string> ButtonDef::normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const std::string& tag : tags) {
    // The cap counts kept tags, so empty, overlong and repeated ones use up no place. It applies
    // before sorting: the first 20 usable tags in input order survive, not the first 20 of the
    // alphabet.
    if (kept.size() == kMaxTags) break;
    std::string text = util::to_lower(util::trim(tag));
    // Only one leading "@" is removed. With the steps below, " @Web/API, v2" becomes "web api v2".
    if (!text.empty() && text.front() == '@') text.erase(0, 1);
    std::replace(text.begin(), text.end(), ',', ' ');
    std::replace(text.begin(), text.end(), '/', ' ');
    std::string normal;
    for (std::string_view piece : util::split_whitespace(text)) {
      if (!normal.empty()) normal += ' ';
      normal += piece;
    }
    // The length is tested after normalizing, so surplus blanks do not count, and a tag that is
    // too long is dropped rather than cut.
    if (normal.empty() || normal.size() > kMaxTagBytes) continue;
    if (std::find(kept.begin(), kept.end(), normal) != kept.end()) continue;
    kept.push_back(std::move(normal));
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<std::string> ButtonDef::unknown_key_names() const {
  std::vector<std::string> names;
  names.reserve(extra.size());
  for (const auto& [key, value] : extra) names.push_back(key);
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// --- History limit ------------------------------------------------------------------------------

std::optional<uint64_t> history_limit_from_value(const yaml::Value& value) {
  // Accepts a whole number or text holding one: 50 and " 50 " both give 50. Zero is a valid limit,
  // distinct from nullopt, which stands for a negative or unusable value.
  switch (value.kind()) {
    case yaml::Value::Kind::kInt:
      if (value.as_int() >= 0) return static_cast<uint64_t>(value.as_int());
      return std::nullopt;
    case yaml::Value::Kind::kString: {
      const std::optional<long long> number = util::parse_i64(util::trim(value.as_string())).value;
      if (number && *number >= 0) return static_cast<uint64_t>(*number);
      return std::nullopt;
    }
    default:  // larger integers, floats, booleans, null, collections and tagged values
      return std::nullopt;
  }
}

std::string history_limit_display(const yaml::Value& value) {
  // The quotes let a reader tell the text "50" from the number 50.
  if (value.is_string()) return "\"" + value.as_string() + "\"";
  const std::string text = yaml::scalar_text(value);
  // The writer gives nothing only when it could not write the value.
  if (text.empty()) return "<unprintable>";
  return std::string(util::trim(text));
}

}  // namespace model

/*
 * Turns JSON values into text and text back into values. On the writing side write_value walks a
 * finished value recursively, sending strings to write_string and numbers to the two append
 * helpers; JsonWriter calls the same helpers directly as a record streams, so both routes give the
 * same bytes. The writer keeps no stack of open containers, only the flag that says whether a
 * comma is due, so balanced begin and end calls are up to the caller. On the reading side the
 * library's parser does the work, and a callback counts nesting to notice repeated keys while the
 * value is built.
 */
#include "util/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "util/number.h"
#include "util/text.h"

namespace util {
namespace {

// Bytes that a JSON text cannot hold as they are, or that may start an ill-formed sequence.
constexpr std::array<bool, 256> kNotPlain = [] {
  std::array<bool, 256> table{};
  // Bytes from 0x80 up are marked only to send the text to the UTF-8 check in write_string;
  // well-formed sequences are then written unescaped.
  for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return table;
}();

void write_string(std::string& out, std::string_view raw) {
  // Most texts are plain ASCII: one pass and one copy.
  if (std::none_of(raw.begin(), raw.end(), [](char c) { return kNotPlain[static_cast<unsigned char>(c)]; })) {
    // The text grows once by the raw length plus two quotes: abc takes 5 bytes, the quotes landing
    // at `at` and at the new end.
    const size_t at = out.size();
    out.resize(at + raw.size() + 2);
    out[at] = '"';
    raw.copy(out.data() + at + 1, raw.size());
    out.back() = '"';
    return;
  }
  // Declared outside the branch because raw may become a view of it and is read until the function
  // ends.
  std::string fixed;
  if (!is_valid_utf8(raw)) {
    fixed = lossy_utf8(raw);
    raw = fixed;
  }
  out.push_back('"');
  // Runs of bytes that need no escape are copied whole.
  size_t run = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    // Bytes of multi-byte characters pass here as part of a run, since the text is valid UTF-8 by
    // now.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(raw, run, i - run);
    // The next run starts after the escaped byte. For a"b the quote at index 1 flushes a, run
    // becomes 2, and the append after the loop writes b.
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
    }
  }
  out.append(raw, run, raw.size() - run);
  out.push_back('"');
}

// How write_value lays text out: indent < 0 gives compact text, otherwise that many spaces per
// level; sort_keys writes every object's keys in byte order whatever order the value keeps.
struct Style {
  int indent = -1;
  bool sort_keys = false;
};

template <class Number>
void append_number(std::string& out, Number number) {
  // The longest 64-bit integers, the lowest signed and the highest unsigned, take 20 characters,
  // so to_chars cannot run out of room and its error needs no check.
  char digits[24];
  auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), number);
  out.append(digits, end);
}

// JSON has no spelling for infinity or NaN, hence null.
void append_f64(std::string& out, double d) { out += std::isfinite(d) ? format_f64(d) : "null"; }

// One template serves both JSON types. `depth` is the level of the value itself and matters only
// for indentation: its items go one level deeper, its closing bracket back on its own level.
template <class J>
void write_value(std::string& out, const J& value, const Style& style, int depth) {
  auto newline = [&](int level) {
    if (style.indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(style.indent * level), ' ');
  };
  switch (value.type()) {
    case J::value_t::null:
      out += "null";
      break;
    case J::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case J::value_t::number_integer:
      append_number(out, value.template get<int64_t>());
      break;
    case J::value_t::number_unsigned:
      append_number(out, value.template get<uint64_t>());
      break;
    case J::value_t::number_float:
      append_f64(out, value.template get<double>());
      break;
    case J::value_t::string:
      write_string(out, value.template get_ref<const std::string&>());
      break;
    case J::value_t::array: {
      // Handled apart so that indented text shows [] on one line instead of a line break between
      // the brackets.
      if (value.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_value(out, item, style, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case J::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      auto write_member = [&](const std::string& key, const J& member) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_string(out, key);
        out += style.indent < 0 ? ":" : ": ";
        write_value(out, member, style, depth + 1);
      };
      if (style.sort_keys) {
        // Iterators are sorted rather than members, so no key or value is copied and the object
        // keeps its own order. String comparison treats characters as unsigned, which gives byte
        // order beyond ASCII too.
        std::vector<typename J::const_iterator> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
        for (const auto& it : members) write_member(it.key(), it.value());
      } else {
        for (auto it = value.begin(); it != value.end(); ++it) write_member(it.key(), it.value());
      }
      newline(depth);
      out.push_back('}');
      break;
    }
    default:
      out += "null";  // binary and discarded values never occur in the system's records
  }
}

}  // namespace

// Runs before each key and each value. In {"a":1,"b":2} the opening brace clears the flag, so a
// gets no comma; the key clears it again, so 1 gets none; 1 leaves it set, so b is preceded by
// one.
void JsonWriter::before_value() {
  if (after_value_) out_.push_back(',');
  after_value_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}
void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}
void JsonWriter::integer(int64_t value) {
  before_value();
  append_number(out_, value);
}
void JsonWriter::unsigned_integer(uint64_t value) {
  before_value();
  append_number(out_, value);
}
void JsonWriter::number(double value) {
  before_value();
  append_f64(out_, value);
}
void JsonWriter::string(std::string_view text) {
  before_value();
  write_string(out_, text);
}
// Hands over to string or null, which call before_value themselves; calling it here as well would
// write a second comma.
void JsonWriter::optional_string(const std::optional<std::string>& text) {
  if (text)
    string(*text);
  else
    null();
}
void JsonWriter::optional_integer(const std::optional<int64_t>& value) {
  if (value)
    integer(*value);
  else
    null();
}
void JsonWriter::strings(const std::vector<std::string>& texts) {
  begin_array();
  for (const std::string& text : texts) string(text);
  end_array();
}
void JsonWriter::value(const Json& value) {
  before_value();
  write_value(out_, value, Style{}, 0);
}
void JsonWriter::value(const OrderedJson& value, KeyOrder order) {
  before_value();
  write_value(out_, value, Style{.sort_keys = order == KeyOrder::kSorted}, 0);
}

// The text is appended unchecked and counted as one value, so it must be exactly one complete
// value; an empty text would still use up the comma or the key's place.
void JsonWriter::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  // The comma for the object itself is settled above; clearing the flag keeps one from appearing
  // before its first member.
  after_value_ = false;
}
void JsonWriter::end_object() {
  out_.push_back('}');
  // A closed container counts as a value of its parent, even when it was empty, so whatever
  // follows it gets a comma.
  after_value_ = true;
}
void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  after_value_ = false;
}
void JsonWriter::end_array() {
  out_.push_back(']');
  after_value_ = true;
}
void JsonWriter::prepared_key(std::string_view key_text) {
  before_value();
  out_ += key_text;
  after_value_ = false;
}

// The result includes the quotes, any escapes and the colon, so prepared_key can copy it as it
// stands.
std::string JsonWriter::key_text(std::string_view name) {
  std::string text;
  write_string(text, name);
  text.push_back(':');
  return text;
}

void JsonWriter::key(std::string_view name) {
  before_value();
  write_string(out_, name);
  out_.push_back(':');
  after_value_ = false;
}

std::string to_compact(const Json& value, size_t capacity) {
  std::string out;
  out.reserve(capacity);
  write_value(out, value, Style{}, 0);
  return out;
}
std::string to_compact(const OrderedJson& value) {
  std::string out;
  write_value(out, value, Style{}, 0);
  return out;
}
std::string to_compact_sorted(const OrderedJson& value, size_t capacity) {
  std::string out;
  out.reserve(capacity);
  write_value(out, value, Style{.sort_keys = true}, 0);
  return out;
}
// With indent 2, the 1 in {"a":[1]} sits at depth 2 and gets four spaces, while the array's
// closing bracket gets two.
std::string to_pretty(const Json& value) {
  std::string out;
  write_value(out, value, Style{.indent = 2}, 0);
  return out;
}
std::string to_pretty(const OrderedJson& value) {
  std::string out;
  write_value(out, value, Style{.indent = 2}, 0);
  return out;
}

std::optional<Json> parse_json(std::string_view text) {
  // With exceptions off, the parser reports a failure as a discarded value, which must be told
  // apart from a parsed null.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<JsonWithDuplicates> parse_json_noting_duplicates(std::string_view text, int object_depth,
                                                               const std::function<bool(std::string_view)>& watched) {
  Result<JsonWithDuplicates> parsed = read_json_noting_duplicates(text, object_depth, watched);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<JsonWithDuplicates> read_json_noting_duplicates(std::string_view text, int object_depth,
                                                       const std::function<bool(std::string_view)>& watched) {
  JsonWithDuplicates parsed;
  int depth = 0;
  std::set<std::string> keys;  // of the watched object being read
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
        // Arrays count towards the depth too. With object_depth 2, each object in
        // [{"a":1},{"a":2}] starts with an empty set, so a is no duplicate; objects nested deeper
        // leave the set alone.
        if (++depth == object_depth) keys.clear();
        break;
      case Json::parse_event_t::array_start:
        ++depth;
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        --depth;
        break;
      case Json::parse_event_t::key:
        if (depth == object_depth && value.is_string()) {
          const std::string& key = value.get_ref<const std::string&>();
          // The order of the tests matters: keys not watched never enter the set, and a later
          // duplicate does not replace the first one noted.
          if (watched(key) && !keys.insert(key).second && !parsed.duplicate_key) parsed.duplicate_key = key;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    // Returning false would make the parser drop the element from the result.
    return true;
  };
  // Exceptions stay on here, unlike in parse_json, because they carry the message.
  try {
    parsed.value = Json::parse(text, watch);
  } catch (const Json::exception& e) {
    return Error{json_error_text(e.what())};
  }
  return parsed;
}

std::string json_error_text(std::string_view what) {
  // Text without a leading bracket, or without "] " after it, comes back whole; the emptiness test
  // must precede front().
  if (size_t end = what.find("] "); !what.empty() && what.front() == '[' && end != std::string_view::npos)
    what.remove_prefix(end + 2);
  return std::string(what);
}

std::optional<uint64_t> as_unsigned(const Json& value) {
  // Tested first because the library's is_number_integer also accepts unsigned values, and one
  // above the signed maximum would turn negative when read as int64_t.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: {
      double d = value.get<double>();
      return "floating point `" +
             (std::isfinite(d) ? format_f64(d)
                               : std::string(d > 0   ? "inf"
                                             : d < 0 ? "-inf"
                                                     : "NaN")) +
             "`";
    }
    case Json::value_t::string: {
      std::string out = "string ";
      // Quotes and control characters inside the string are escaped, so the description stays on
      // one line.
      write_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace util

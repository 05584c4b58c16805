#include "yaml/emit.h"

#include <cmath>
#include <string_view>

#include "util/number.h"
#include "util/text.h"
#include "yaml/resolve.h"

namespace yaml {
namespace {

std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  return util::format_f64(d);
}

// Decodes one code point at `pos` of valid UTF-8 and advances past it.
uint32_t next_code_point(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
  uint32_t cp = c & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (byte(pos + static_cast<size_t>(i)) & 0x3F);
  pos += static_cast<size_t>(extra) + 1;
  return cp;
}

// Characters that may stand as they are in any scalar style: printable, not a line break.
bool printable(uint32_t cp) {
  if (cp < 0x20) return false;
  if (cp < 0x7F) return true;
  if (cp <= 0x9F) return false;  // DEL and the C1 controls, NEL among them
  return cp != 0x2028 && cp != 0x2029 && cp != 0xFEFF && cp != 0xFFFE && cp != 0xFFFF;
}

bool all_printable(std::string_view text, bool allow_line_feed) {
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t cp = next_code_point(text, pos);
    if (!printable(cp) && !(allow_line_feed && cp == '\n')) return false;
  }
  return true;
}

// Whether the text can be written without quotes and read back as the same text.
bool plain_ok(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  if (text.size() >= 3 && (text.substr(0, 3) == "---" || text.substr(0, 3) == "...")) return false;
  switch (text.front()) {
    case '-':
      if (text.size() == 1 || text[1] == ' ') return false;
      break;
    case '?':
    case ':':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`':
      return false;
    default:
      break;
  }
  if (text.back() == ':' || text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos)
    return false;
  if (!all_printable(text, false)) return false;
  return resolve_plain(text).is_string();
}

// A literal block keeps a text of several lines readable. It cannot start with an indented line
// (that would set its indentation) nor with a line of spaces.
bool literal_ok(std::string_view text) {
  if (text.find('\n') == std::string_view::npos || !all_printable(text, true)) return false;
  size_t first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) return false;  // only line breaks
  return text[first] != ' ';
}

void append_double_quoted(std::string& out, std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  out.push_back('"');
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    uint32_t cp = next_code_point(text, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (printable(cp)) {
      out.append(text.substr(start, pos - start));
    } else if (cp <= 0xFF) {
      out += "\\x";
      out.push_back(hex[cp >> 4]);
      out.push_back(hex[cp & 15]);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(cp >> shift) & 15]);
    }
  }
  out.push_back('"');
}

void append_single_quoted(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

// A tag as written before a node. Characters outside the tag alphabet are percent-encoded.
void append_tag(std::string& out, std::string_view tag) {
  static const char* hex = "0123456789ABCDEF";
  size_t prefix = tag.substr(0, 2) == "!!" ? 2 : tag.substr(0, 1) == "!" ? 1 : 0;
  out.append(tag.substr(0, prefix));
  if (prefix == 0) out.push_back('!');
  for (char ch : tag.substr(prefix)) {
    auto c = static_cast<unsigned char>(ch);
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~;/?:@&=+$").find(static_cast<char>(c)) != std::string_view::npos;
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

// Writes documents in block layout: mappings "key: value" with nested mappings two spaces in,
// sequences "- item" (indentless under a mapping key), literal blocks for texts of several lines.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void document(const Value& value) {
    const Value& inner = value.untagged();
    if (value.is_tagged()) append_tag(out_, value.as_tagged().tag);
    if (is_block_collection(inner)) {
      if (value.is_tagged()) out_.push_back('\n');
      block(inner, 0);
    } else {
      if (value.is_tagged()) out_.push_back(' ');
      scalar(inner, 0, false);
      out_.push_back('\n');
    }
  }

 private:
  static bool is_block_collection(const Value& value) {
    return (value.is_mapping() && !value.as_mapping().empty()) || (value.is_sequence() && !value.as_sequence().empty());
  }

  void indent(size_t columns) { out_.append(columns, ' '); }

  // A scalar or an empty collection on the current line. A literal block's lines go below,
  // `column` + 2 in. Keys (`as_key`) never use a literal block.
  void scalar(const Value& value, size_t column, bool as_key) {
    switch (value.kind()) {
      case Value::Kind::kNull:
        out_ += "null";
        return;
      case Value::Kind::kBool:
        out_ += value.as_bool() ? "true" : "false";
        return;
      case Value::Kind::kInt:
        out_ += std::to_string(value.as_int());
        return;
      case Value::Kind::kUInt:
        out_ += std::to_string(value.as_uint());
        return;
      case Value::Kind::kFloat:
        out_ += float_text(value.as_float());
        return;
      case Value::Kind::kSequence:
        out_ += "[]";
        return;
      case Value::Kind::kMapping:
        out_ += "{}";
        return;
      case Value::Kind::kTagged:
        return;  // callers write the tag first
      case Value::Kind::kString:
        break;
    }
    std::string repaired;
    std::string_view text = value.as_string();
    if (!util::is_valid_utf8(text)) {
      repaired = util::lossy_utf8(text);
      text = repaired;
    }
    if (plain_ok(text)) {
      out_.append(text);
    } else if (!as_key && literal_ok(text)) {
      literal(text, column + 2);
    } else if (text.find('\n') == std::string_view::npos && all_printable(text, false)) {
      append_single_quoted(out_, text);
    } else {
      append_double_quoted(out_, text);
    }
  }

  void literal(std::string_view text, size_t column) {
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    out_ += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
    std::string_view body = text.substr(0, text.size() - trailing);
    size_t start = 0;
    for (;;) {
      size_t end = body.find('\n', start);
      std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      out_.push_back('\n');
      if (!line.empty()) {
        indent(column);
        out_.append(line);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    // With "|+" the extra line breaks are kept as empty lines.
    for (size_t i = 1; i < trailing; ++i) out_.push_back('\n');
  }

  // A non-empty collection starting on a fresh line at `column`.
  void block(const Value& value, size_t column) {
    if (value.is_mapping()) {
      bool first = true;
      for (const auto& [key, item] : value.as_mapping()) {
        if (!first) indent(column);
        first = false;
        entry(key, item, column);
      }
    } else {
      bool first = true;
      for (const Value& item : value.as_sequence()) {
        if (!first) indent(column);
        first = false;
        out_ += "- ";
        item_content(item, column + 2);
      }
    }
  }

  // The content after "- " (or after "? " and ": " of an explicit key) whose block lies at
  // `column`; ends with a line break.
  void item_content(const Value& value, size_t column) {
    if (value.is_tagged()) {
      append_tag(out_, value.as_tagged().tag);
      const Value& inner = value.untagged();
      if (is_block_collection(inner)) {
        out_.push_back('\n');
        indent(column);
        block(inner, column);
        return;
      }
      out_.push_back(' ');
      scalar(inner, column - 2, false);
      out_.push_back('\n');
      return;
    }
    if (is_block_collection(value)) {
      block(value, column);  // the first entry or item stays on this line
      return;
    }
    scalar(value, column - 2, false);
    out_.push_back('\n');
  }

  // One "key: value" entry of a mapping at `column`; ends with a line break.
  void entry(const Value& key, const Value& value, size_t column) {
    if (!simple_key(key)) {
      // A collection, tagged value or very long text as key: the explicit "? key" form.
      out_ += "? ";
      item_content(key, column + 2);
      indent(column);
      out_ += ": ";
      item_content(value, column + 2);
      return;
    }
    scalar(key, column, true);
    out_ += ":";
    if (value.is_tagged()) {
      out_.push_back(' ');
      append_tag(out_, value.as_tagged().tag);
      const Value& inner = value.untagged();
      if (is_block_collection(inner)) {
        out_.push_back('\n');
        indent(column + 2);
        block(inner, column + 2);
        return;
      }
      out_.push_back(' ');
      scalar(inner, column, false);
      out_.push_back('\n');
      return;
    }
    if (value.is_mapping() && !value.as_mapping().empty()) {
      out_.push_back('\n');
      indent(column + 2);
      block(value, column + 2);
      return;
    }
    if (value.is_sequence() && !value.as_sequence().empty()) {
      out_.push_back('\n');
      indent(column);
      block(value, column);  // indentless: the items line up with the key
      return;
    }
    out_.push_back(' ');
    scalar(value, column, false);
    out_.push_back('\n');
  }

  // Keys written on one line before ": ": scalars and empty collections, short texts (a reader
  // takes at most 1024 characters as a key on one line; quoting can lengthen a text).
  static bool simple_key(const Value& key) {
    if (key.is_tagged() || is_block_collection(key)) return false;
    if (key.is_string()) {
      std::string_view text = key.as_string();
      return text.size() <= 128 && text.find('\n') == std::string_view::npos;
    }
    return true;
  }

  std::string& out_;
};

}  // namespace

std::string emit(const Value& value) {
  std::string out;
  out.reserve(1024);
  Writer(out).document(value);
  return out;
}

std::string scalar_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return value.as_bool() ? "true" : "false";
    case Value::Kind::kInt:
      return std::to_string(value.as_int());
    case Value::Kind::kUInt:
      return std::to_string(value.as_uint());
    case Value::Kind::kFloat:
      return float_text(value.as_float());
    case Value::Kind::kString:
      return value.as_string();
    default: {
      std::string text = emit(value);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    }
  }
}

}  // namespace yaml

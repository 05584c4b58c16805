#include "yaml/simple_parse.h"

#include <string>
#include <vector>

namespace yaml::internal {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// True when every character is one this reader treats like the full parser does: printable
// ASCII and line feeds, and well-formed UTF-8 outside the C1 controls, the line and paragraph
// separators, the byte order mark and the non-characters U+FFFE/U+FFFF. Tabs and carriage
// returns are left to the full parser.
bool plain_characters(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
      ++p;
      continue;
    }
    uint32_t cp;
    int extra;
    if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, extra = 1;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, extra = 2;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, extra = 3;
    else
      return false;
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp <= 0x9F || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
    p += extra + 1;
  }
  return true;
}

class SimpleParser {
 public:
  SimpleParser(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

  std::optional<Node> run() {
    if (!plain_characters(text_) || !split_lines()) return std::nullopt;
    Node root;
    if (!skip_to_content()) return root;  // only blanks and comments: an empty document
    if (!node_at(-1, lines_[line_].indent, 0, root)) return std::nullopt;
    if (skip_to_content()) return std::nullopt;  // content after the root: not ours
    return root;
  }

 private:
  struct Line {
    size_t begin;
    size_t size;
    size_t indent;
    bool content;  // not blank and not a comment line
    bool ascii;    // columns in characters equal columns in bytes
  };

  // --- Lines ----------------------------------------------------------------------------------

  bool split_lines() {
    lines_.reserve(text_.size() / 24 + 4);
    size_t begin = 0;
    while (begin <= text_.size()) {
      size_t end = text_.find('\n', begin);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view line = text_.substr(begin, end - begin);
      size_t indent = 0;
      while (indent < line.size() && line[indent] == ' ') ++indent;
      bool content = indent < line.size() && line[indent] != '#';
      // Directives and document markers are for the full parser.
      if (!line.empty() && line[0] == '%') return false;
      if (line.size() >= 3 && (line.substr(0, 3) == "---" || line.substr(0, 3) == "...") &&
          (line.size() == 3 || line[3] == ' '))
        return false;
      bool ascii = true;
      for (char c : line) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      lines_.push_back({begin, line.size(), indent, content, ascii});
      if (end == text_.size()) break;
      begin = end + 1;
    }
    return true;
  }

  std::string_view line_text(size_t index) const { return text_.substr(lines_[index].begin, lines_[index].size); }

  // Moves to the next content line at or after the current one; false at the end.
  bool skip_to_content() {
    while (line_ < lines_.size() && !lines_[line_].content) ++line_;
    return line_ < lines_.size();
  }

  // The indentation of the next content line after the current one, or -1 at the end.
  long next_content_indent() {
    ++line_;
    if (!skip_to_content()) return -1;
    return static_cast<long>(lines_[line_].indent);
  }

  // Positions count characters, as the full parser's do.
  Mark mark_at(size_t pos) const {
    if (lines_[line_].ascii) return Mark{line_ + 1, pos + 1};
    size_t column = 0;
    for (char c : line_text(line_).substr(0, pos)) column += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return Mark{line_ + 1, column + 1};
  }

  // True when the line holds nothing but spaces and perhaps a comment from `pos` on; a comment
  // needs a space before it.
  static bool rest_is_blank(std::string_view line, size_t pos) {
    size_t start = pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos == line.size()) return true;
    return line[pos] == '#' && (pos > start || pos == 0);
  }

  static bool space_or_end(std::string_view line, size_t pos) { return pos >= line.size() || line[pos] == ' '; }

  // --- Scalars --------------------------------------------------------------------------------
  // Every reader fills `out` in place (nodes are large; building them where they end up saves
  // most of the cost of the tree) and answers false to hand the document to the full parser.

  // A quoted scalar starting at `pos`; on success `pos` is just past the closing quote.
  bool quoted(std::string_view line, size_t& pos, Node& out) {
    out.mark = mark_at(pos);
    std::string& text = out.text;
    char quote = line[pos];
    size_t i = pos + 1;
    if (quote == '\'') {
      out.style = ScalarStyle::kSingleQuoted;
      for (;;) {
        size_t stop = line.find('\'', i);
        if (stop == std::string_view::npos) return false;  // continues on the next line
        text.append(line.substr(i, stop - i));
        i = stop + 1;
        if (i < line.size() && line[i] == '\'') {
          text.push_back('\'');
          ++i;
          continue;
        }
        break;
      }
      pos = i;
      return true;
    }
    out.style = ScalarStyle::kDoubleQuoted;
    for (;;) {
      size_t stop = line.find_first_of("\"\\", i);
      if (stop == std::string_view::npos) return false;
      text.append(line.substr(i, stop - i));
      i = stop;
      if (line[i] == '"') break;
      if (++i >= line.size()) return false;  // an escaped line break
      char e = line[i++];
      size_t digits = 0;
      switch (e) {
        case '0':
          text.push_back('\0');
          break;
        case 'a':
          text.push_back('\a');
          break;
        case 'b':
          text.push_back('\b');
          break;
        case 't':
          text.push_back('\t');
          break;
        case 'n':
          text.push_back('\n');
          break;
        case 'v':
          text.push_back('\v');
          break;
        case 'f':
          text.push_back('\f');
          break;
        case 'r':
          text.push_back('\r');
          break;
        case 'e':
          text.push_back('\x1B');
          break;
        case ' ':
          text.push_back(' ');
          break;
        case '"':
          text.push_back('"');
          break;
        case '/':
          text.push_back('/');
          break;
        case '\\':
          text.push_back('\\');
          break;
        case 'N':
          append_utf8(text, 0x85);
          break;
        case '_':
          append_utf8(text, 0xA0);
          break;
        case 'L':
          append_utf8(text, 0x2028);
          break;
        case 'P':
          append_utf8(text, 0x2029);
          break;
        case 'x':
          digits = 2;
          break;
        case 'u':
          digits = 4;
          break;
        case 'U':
          digits = 8;
          break;
        default:
          return false;
      }
      if (digits > 0) {
        uint32_t cp = 0;
        for (size_t d = 0; d < digits; ++d, ++i) {
          if (i >= line.size() || !is_hex(line[i])) return false;
          cp = (cp << 4) | static_cast<uint32_t>(hex_value(line[i]));
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        append_utf8(text, cp);
      }
    }
    pos = i + 1;
    return true;
  }

  // Whether a plain scalar may start at `pos` (block context).
  static bool plain_start(std::string_view line, size_t pos) {
    char c = line[pos];
    switch (c) {
      case '-':
      case '?':
      case ':':
        return !space_or_end(line, pos + 1);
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
        return true;
    }
  }

  // A one-line plain scalar in block context starting at `pos`; it runs to the end of the line
  // or to a comment. A ": " inside, or a ":" at its end, is left to the full parser.
  bool plain_value(std::string_view line, size_t pos, Node& out) {
    size_t end = pos;
    while (end < line.size()) {
      char c = line[end];
      if (c == ':' && space_or_end(line, end + 1)) return false;
      if (c == '#' && line[end - 1] == ' ') break;
      ++end;
    }
    while (end > pos && line[end - 1] == ' ') --end;
    out.mark = mark_at(pos);
    out.text.assign(line.substr(pos, end - pos));
    return true;
  }

  // A one-line flow sequence of scalars: "[a, 'b', "c"]" or "[]".
  bool flow_sequence(std::string_view line, size_t& pos, Node& out) {
    out.kind = Node::Kind::kSequence;
    out.mark = mark_at(pos);
    size_t i = pos + 1;
    auto skip_spaces = [&] {
      while (i < line.size() && line[i] == ' ') ++i;
    };
    skip_spaces();
    if (i < line.size() && line[i] == ']') {
      pos = i + 1;
      return true;
    }
    for (;;) {
      skip_spaces();
      if (i >= line.size()) return false;
      Node& item = out.items.emplace_back();
      char c = line[i];
      if (c == '\'' || c == '"') {
        if (!quoted(line, i, item)) return false;
      } else {
        // In a flow collection libyaml takes "?" for a key indicator even before a non-blank.
        if (c == '?' || !plain_start(line, i)) return false;
        size_t end = i;
        while (end < line.size() && line[end] != ',' && line[end] != ']') {
          char d = line[end];
          if (d == ':' || d == '[' || d == '{' || d == '}' || d == '#') return false;
          ++end;
        }
        size_t stop = end;
        while (stop > i && line[stop - 1] == ' ') --stop;
        item.mark = mark_at(i);
        item.text.assign(line.substr(i, stop - i));
        i = end;
      }
      skip_spaces();
      if (i >= line.size()) return false;
      if (line[i] == ']') {
        pos = i + 1;
        return true;
      }
      if (line[i] != ',') return false;
      ++i;
      skip_spaces();
      if (i < line.size() && line[i] == ']') return false;  // a trailing comma
    }
  }

  // The value written on the current line from `pos` on: a quoted scalar, a flow sequence, "{}"
  // or a plain scalar, followed by nothing but an optional comment.
  bool inline_value(size_t pos, size_t depth, Node& out) {
    std::string_view line = line_text(line_);
    char c = line[pos];
    size_t end = pos;
    if ((c == '[' || c == '{') && depth + 1 > max_depth_) return false;
    if (c == '\'' || c == '"') {
      if (!quoted(line, end, out)) return false;
    } else if (c == '[') {
      if (!flow_sequence(line, end, out)) return false;
    } else if (c == '{') {
      size_t close = pos + 1;
      while (close < line.size() && line[close] == ' ') ++close;
      if (close >= line.size() || line[close] != '}') return false;
      out.kind = Node::Kind::kMapping;
      out.mark = mark_at(pos);
      end = close + 1;
    } else {
      return plain_start(line, pos) && plain_value(line, pos, out);
    }
    return rest_is_blank(line, end);
  }

  // --- Keys -----------------------------------------------------------------------------------

  // Whether the current line begins a mapping entry at `pos`: on success `out` is the key and
  // `after_colon` the position just after its ":".
  bool key_at(size_t pos, size_t& after_colon, Node& out) {
    std::string_view line = line_text(line_);
    char c = line[pos];
    if (c == '\'' || c == '"') {
      size_t end = pos;
      if (!quoted(line, end, out)) return false;
      while (end < line.size() && line[end] == ' ') ++end;
      if (end >= line.size() || line[end] != ':' || !space_or_end(line, end + 1)) return false;
      if (end - pos > 1024) return false;
      after_colon = end + 1;
      return true;
    }
    if (!plain_start(line, pos)) return false;
    size_t end = pos;
    while (end < line.size()) {
      if (line[end] == ':' && space_or_end(line, end + 1)) break;
      if (line[end] == '#' && line[end - 1] == ' ') return false;
      ++end;
    }
    if (end >= line.size() || end - pos > 1024) return false;
    size_t stop = end;
    while (stop > pos && line[stop - 1] == ' ') --stop;
    out.mark = mark_at(pos);
    out.text.assign(line.substr(pos, stop - pos));
    after_colon = end + 1;
    return true;
  }

  bool is_sequence_entry(size_t pos) const {
    std::string_view line = line_text(line_);
    return line[pos] == '-' && space_or_end(line, pos + 1);
  }

  // How many entries of the collection at `column` lie ahead, counting the current line; an
  // estimate that lets the collection reserve its room once.
  size_t siblings_ahead(size_t column, bool sequence) const {
    size_t count = 1;
    for (size_t i = line_ + 1; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (!line.content || line.indent > column) continue;
      if (line.indent < column) break;
      bool dash = text_[line.begin + column] == '-';
      if (sequence != dash) break;
      ++count;
    }
    return count;
  }

  // --- Collections ----------------------------------------------------------------------------

  // The node that starts at column `pos` of the current line, inside a block whose indentation
  // is `parent` (-1 at the top). Leaves the current line at the first content line after it.
  bool node_at(long parent, size_t pos, size_t depth, Node& out) {
    if (is_sequence_entry(pos)) return sequence(pos, depth + 1, out);
    out.entries.emplace_back();
    size_t after_colon;
    if (key_at(pos, after_colon, out.entries.back().first)) return mapping(pos, after_colon, depth + 1, out);
    out.entries.clear();
    if (!inline_value(pos, depth, out)) return false;
    // A more indented line after a scalar would continue it (or be an error): not ours.
    return next_content_indent() <= parent;
  }

  // The value after "key:" whose ":" ends at `after_colon`, in a mapping at column `column`.
  bool mapping_value(size_t column, size_t after_colon, size_t depth, Node& out) {
    std::string_view line = line_text(line_);
    if (!rest_is_blank(line, after_colon)) {
      size_t pos = after_colon;
      while (pos < line.size() && line[pos] == ' ') ++pos;
      return inline_value(pos, depth, out) && next_content_indent() <= static_cast<long>(column);
    }
    // Nothing after the colon: the value is on the lines below, or empty. libyaml places an
    // empty value just past its ":", whatever blanks or comment follow.
    Mark empty_mark = mark_at(after_colon);
    long next = next_content_indent();
    if (next > static_cast<long>(column)) return node_at(static_cast<long>(column), lines_[line_].indent, depth, out);
    if (next == static_cast<long>(column) && is_sequence_entry(column)) return sequence(column, depth + 1, out);
    out.mark = empty_mark;
    return true;
  }

  // A block mapping at `column` whose first key, already read, is out.entries[0].first.
  bool mapping(size_t column, size_t after_colon, size_t depth, Node& out) {
    if (depth > max_depth_) return false;
    out.kind = Node::Kind::kMapping;
    out.mark = out.entries[0].first.mark;
    out.entries.reserve(siblings_ahead(column, false));
    for (;;) {
      if (!mapping_value(column, after_colon, depth, out.entries.back().second)) return false;
      if (line_ >= lines_.size() || lines_[line_].indent < column) return true;
      if (lines_[line_].indent > column) return false;
      if (!key_at(column, after_colon, out.entries.emplace_back().first)) return false;
    }
  }

  bool sequence(size_t column, size_t depth, Node& out) {
    if (depth > max_depth_) return false;
    out.kind = Node::Kind::kSequence;
    out.mark = mark_at(column);
    out.items.reserve(siblings_ahead(column, true));
    for (;;) {
      std::string_view line = line_text(line_);
      Node& item = out.items.emplace_back();
      if (rest_is_blank(line, column + 1)) {
        Mark empty_mark = mark_at(column + 1);  // just past the "-", as libyaml places it
        long next = next_content_indent();
        if (next > static_cast<long>(column)) {
          if (!node_at(static_cast<long>(column), lines_[line_].indent, depth, item)) return false;
        } else {
          item.mark = empty_mark;
        }
      } else {
        size_t pos = column + 1;
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (is_sequence_entry(pos)) return false;  // "- - x": left to the full parser
        if (!node_at(static_cast<long>(column), pos, depth, item)) return false;
      }
      if (line_ >= lines_.size() || lines_[line_].indent < column) return true;
      if (lines_[line_].indent > column) return false;
      // At the same column a mapping key may follow an indentless sequence; the caller checks.
      if (!is_sequence_entry(column)) return true;
    }
  }

  std::string_view text_;
  size_t max_depth_;
  std::vector<Line> lines_;
  size_t line_ = 0;
};

}  // namespace

std::optional<Node> parse_simple(std::string_view text, size_t max_depth) {
  return SimpleParser(text, max_depth).run();
}

}  // namespace yaml::internal

// Unicode-aware text helpers over UTF-8 strings. "White space" is the Unicode White_Space
// property throughout; lower-casing is full Unicode lower-casing (one code point may become
// several). Invalid UTF-8 is never an error here: such bytes count as ordinary non-space bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// The characters of identifiers that become file names, such as run ids: ASCII letters, digits,
// "-" and "_".
bool is_id_char(char c);
// True for 1 to `max_bytes` characters that are all is_id_char.
bool is_id_text(std::string_view text, size_t max_bytes);

bool is_unicode_space(char32_t c);

// The text without leading and trailing white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text is empty or only white space.
bool is_blank(std::string_view text);

// True when `text` holds a NUL byte, where the system would end a path, name or argument early.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Splits at runs of white space; leading and trailing white space give no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Full Unicode lower-casing ("İ" becomes "i̇", a final sigma becomes "ς").
std::string to_lower(std::string_view text);

// Lower-cases A to Z only.
std::string ascii_lower(std::string_view text);

size_t code_point_count(std::string_view text);

// The text cut after its first `count` code points (an ill-formed byte counts as one).
std::string_view first_code_points(std::string_view text, size_t count);

bool is_valid_utf8(std::string_view text);

// True for a byte that continues a UTF-8 sequence (10xxxxxx): a cut just before it divides a
// character.
inline bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text without its control characters (U+0000 to U+001F and U+007F to U+009F); ill-formed
// bytes are kept.
std::string without_control_chars(std::string_view text);

// The text with each ill-formed byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The pieces, in order, with `separator` between each two.
template <class Pieces>
std::string join(const Pieces& pieces, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& piece : pieces) {
    if (!first) out += separator;
    out += piece;
    first = false;
  }
  return out;
}

}  // namespace util

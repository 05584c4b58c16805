#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace util {
namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decodes the code point at `pos` and advances past it; ill-formed bytes give a negative value.
UChar32 next_code_point(std::string_view text, size_t& pos) {
  UChar32 c;
  int32_t i = static_cast<int32_t>(pos);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return c;
}

}  // namespace

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_id_text(std::string_view text, size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text)
    if (!is_id_char(c)) return false;
  return true;
}

bool is_unicode_space(char32_t c) {
  if (c < 0x80) return is_ascii_space(static_cast<unsigned char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = pos;
    UChar32 c = next_code_point(text, pos);
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) return text.substr(at);
  }
  return text.substr(text.size());
}

std::string_view trim_end(std::string_view text) {
  size_t keep = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    UChar32 c = next_code_point(text, pos);
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) keep = pos;
  }
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < text.size()) {
    size_t at = pos;
    UChar32 c = next_code_point(text, pos);
    bool space = c >= 0 && is_unicode_space(static_cast<char32_t>(c));
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(text);

  // Ill-formed bytes are kept as they are; every well-formed run goes through ICU, which
  // applies the context-dependent rules (final sigma) within the run.
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t run_start = pos;
    size_t run_end = pos;
    while (run_end < text.size()) {
      size_t probe = run_end;
      if (next_code_point(text, probe) < 0) break;
      run_end = probe;
    }
    if (run_end > run_start) {
      std::string_view run = text.substr(run_start, run_end - run_start);
      UErrorCode status = U_ZERO_ERROR;
      std::u16string utf16(run.size(), u'\0');
      int32_t len16 = 0;
      u_strFromUTF8(reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), &len16, run.data(),
                    static_cast<int32_t>(run.size()), &status);
      utf16.resize(static_cast<size_t>(len16));
      std::u16string lower(utf16.size() * 3 + 4, u'\0');
      status = U_ZERO_ERROR;
      int32_t lower_len =
          u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                       reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), "", &status);
      lower.resize(static_cast<size_t>(lower_len));
      std::string utf8(lower.size() * 3, '\0');
      int32_t len8 = 0;
      status = U_ZERO_ERROR;
      u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &len8, reinterpret_cast<const UChar*>(lower.data()),
                  static_cast<int32_t>(lower.size()), &status);
      out.append(utf8.data(), static_cast<size_t>(len8));
    }
    pos = run_end;
    if (pos < text.size()) {
      size_t bad_start = pos;
      next_code_point(text, pos);
      out.append(text.substr(bad_start, pos - bad_start));
    }
  }
  return out;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    next_code_point(text, pos);
    ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t taken = 0; taken < count && pos < text.size(); ++taken) next_code_point(text, pos);
  return text.substr(0, pos);
}

std::string without_control_chars(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const UChar32 c = next_code_point(text, pos);
    if (c >= 0 && (c < 0x20 || (c >= 0x7F && c < 0xA0))) continue;
    kept.append(text.substr(start, pos - start));
  }
  return kept;
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII need no decoding, and are passed eight bytes at a time: this check runs over
    // every file the library reads.
    for (uint64_t block; pos + 8 <= text.size(); pos += 8) {
      std::memcpy(&block, text.data() + pos, 8);
      if (block & 0x8080808080808080u) break;
    }
    if (pos == text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (next_code_point(text, pos) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = pos;
    if (next_code_point(text, pos) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
  return out;
}

}  // namespace util

#include "util/text.h"

#include <dlfcn.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/log.h"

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

// ICU's UTF-16 conversions and case mapping, loaded the first time a text needs them rather than
// at every start: most programs of ours meet only ASCII, and mapping ICU costs the start of every
// command-line call about a millisecond. The symbol names carry ICU's version suffix, as the
// headers spell them.
#define KNB_SYMBOL_TEXT(name) #name
#define KNB_SYMBOL(name) KNB_SYMBOL_TEXT(name)
struct IcuCaseMapping {
  decltype(&u_strFromUTF8) from_utf8;
  decltype(&u_strToLower) to_lower;
  decltype(&u_strToUTF8) to_utf8;
};

const IcuCaseMapping& icu_case_mapping() {
  static const IcuCaseMapping mapping = [] {
    const char* library = "libicuuc.so." KNB_SYMBOL(U_ICU_VERSION_MAJOR_NUM);
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    IcuCaseMapping found{};
    if (handle != nullptr) {
      found.from_utf8 = reinterpret_cast<decltype(found.from_utf8)>(::dlsym(handle, KNB_SYMBOL(u_strFromUTF8)));
      found.to_lower = reinterpret_cast<decltype(found.to_lower)>(::dlsym(handle, KNB_SYMBOL(u_strToLower)));
      found.to_utf8 = reinterpret_cast<decltype(found.to_utf8)>(::dlsym(handle, KNB_SYMBOL(u_strToUTF8)));
    }
    if (!found.from_utf8 || !found.to_lower || !found.to_utf8) {
      // Lower-casing is part of reading every definition (tags); going on without it would
      // store wrong text.
      const char* why = ::dlerror();
      log_err(std::string("FATAL: cannot load ") + library + ": " + (why ? why : "a function is missing"));
      std::abort();
    }
    return found;
  }();
  return mapping;
}
#undef KNB_SYMBOL
#undef KNB_SYMBOL_TEXT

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
  // The rest of Unicode's White_Space property, which has held these code points since
  // Unicode 6.3 (a test compares the set with ICU's for every code point).
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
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
      const IcuCaseMapping& icu = icu_case_mapping();
      UErrorCode status = U_ZERO_ERROR;
      std::u16string utf16(run.size(), u'\0');
      int32_t len16 = 0;
      icu.from_utf8(reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), &len16, run.data(),
                    static_cast<int32_t>(run.size()), &status);
      utf16.resize(static_cast<size_t>(len16));
      std::u16string lower(utf16.size() * 3 + 4, u'\0');
      status = U_ZERO_ERROR;
      int32_t lower_len =
          icu.to_lower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                       reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), "", &status);
      lower.resize(static_cast<size_t>(lower_len));
      std::string utf8(lower.size() * 3, '\0');
      int32_t len8 = 0;
      status = U_ZERO_ERROR;
      icu.to_utf8(utf8.data(), static_cast<int32_t>(utf8.size()), &len8, reinterpret_cast<const UChar*>(lower.data()),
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
    // Runs of ASCII need no decoding, and are passed sixteen or eight bytes at a time: this check
    // runs over every file the library reads.
#if defined(__SSE2__)
    for (; pos + 16 <= text.size(); pos += 16) {
      if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos))) != 0) break;
    }
#endif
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

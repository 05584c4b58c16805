#include "util/compact_json.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace util {
namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kMaxIntegerDigits = 18;  // any such integer fits 64 bits, signed or not

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// The offset of the first of eight bytes that ends a run of plain string characters ('"', '\\'
// or a control character), or 8 when none does. The usual word-at-a-time tests for a byte equal
// to, or below, a value flag a byte in error only above a byte they flag rightly, so the lowest
// flag is exact.
size_t plain_run(uint64_t block) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  auto has_zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t quote = has_zero_byte(block ^ (kOnes * '"'));
  const uint64_t backslash = has_zero_byte(block ^ (kOnes * '\\'));
  const uint64_t control = (block - kOnes * 0x20) & ~block & kHighs;
  const uint64_t flags = quote | backslash | control;
  if (flags == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(flags)) / 8;
  return 0;  // the bytes are looked at one by one
}

// One pass over the text, refusing at the first byte that the writer would not have written there.
class CompactScanner {
 public:
  CompactScanner(std::string_view text, const CompactMemberFn& on_member) : text_(text), on_member_(on_member) {}

  bool whole_value() { return value(0) && pos_ == text_.size(); }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  bool value(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        bool escaped = false;
        return string(escaped);
      }
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return integer();
    }
  }

  bool word(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  // Non-negative integers parse as unsigned and negative ones as signed, and both are written
  // back digit for digit; "-0" is written "0", and anything with a fraction or an exponent is a
  // floating-point number, whose text the writer may change.
  bool integer() {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    const size_t digits_start = pos_;
    if (peek() == '0') {
      ++pos_;
    } else {
      while (is_digit(peek())) ++pos_;
    }
    const size_t digits = pos_ - digits_start;
    if (digits == 0 || digits > kMaxIntegerDigits) return false;
    if (is_digit(peek()) || peek() == '.' || peek() == 'e' || peek() == 'E') return false;
    return text_.substr(start, pos_ - start) != "-0";
  }

  // The writer escapes '"', '\\' and the control characters, the common ones in short form and
  // the others as \u00xx with lower-case digits; every other character is written as it is.
  bool string(bool& escaped) {
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      for (uint64_t block; pos_ + 8 <= text_.size();) {
        std::memcpy(&block, text_.data() + pos_, 8);
        const size_t run = plain_run(block);
        pos_ += run;
        if (run < 8) break;
      }
      if (pos_ == text_.size()) break;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      escaped = true;
      switch (pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0') {
        case '"':
        case '\\':
        case 'n':
        case 'r':
        case 't':
        case 'b':
        case 'f':
          pos_ += 2;
          continue;
        case 'u': {
          std::string_view hex = text_.substr(pos_ + 2, 4);
          if (hex.size() < 4 || hex[0] != '0' || hex[1] != '0' || (hex[2] != '0' && hex[2] != '1') ||
              !is_lower_hex(hex[3]))
            return false;
          const int code = (hex[2] - '0') * 16 + (is_digit(hex[3]) ? hex[3] - '0' : hex[3] - 'a' + 10);
          if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
          pos_ += 6;
          continue;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool array(int depth) {
    ++pos_;
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      if (!value(depth + 1)) return false;
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return false;
      ++pos_;
    }
  }

  // Keys are compared as bytes, as the parsed object orders them; a key with an escape would
  // have to be decoded first, so it is refused.
  bool object(int depth) {
    ++pos_;
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    std::string_view previous_key;
    bool first = true;
    while (true) {
      if (peek() != '"') return false;
      const size_t key_start = pos_ + 1;
      bool escaped = false;
      if (!string(escaped) || escaped) return false;
      const std::string_view key = text_.substr(key_start, pos_ - 1 - key_start);
      if (!first && !(previous_key < key)) return false;
      previous_key = key;
      first = false;
      if (peek() != ':') return false;
      ++pos_;
      const size_t value_start = pos_;
      if (!value(depth + 1)) return false;
      if (depth == 0 && on_member_) on_member_(key, text_.substr(value_start, pos_ - value_start));
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return false;
      ++pos_;
    }
  }

  std::string_view text_;
  const CompactMemberFn& on_member_;
  size_t pos_ = 0;
};

}  // namespace

bool is_compact_json(std::string_view text, const CompactMemberFn& on_member) {
  return CompactScanner(text, on_member).whole_value();
}

}  // namespace util

#include "util/base64.h"

#include <array>
#include <cstdint>

namespace util {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each letter of the alphabet, -1 for every other byte.
constexpr std::array<int8_t, 256> kDecodeTable = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}();

}  // namespace

// Our own rather than the TLS library's, so that the program's short modes (which reach this
// through the output spool) start without mapping that library.
std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* write = out.data();
  const size_t whole = bytes.size() / 3 * 3;
  for (size_t pos = 0; pos < whole; pos += 3) {
    const uint32_t group = uint32_t{in[pos]} << 16 | uint32_t{in[pos + 1]} << 8 | in[pos + 2];
    *write++ = kAlphabet[group >> 18];
    *write++ = kAlphabet[group >> 12 & 0x3f];
    *write++ = kAlphabet[group >> 6 & 0x3f];
    *write++ = kAlphabet[group & 0x3f];
  }
  if (const size_t rest = bytes.size() - whole; rest != 0) {
    const uint32_t group = uint32_t{in[whole]} << 16 | (rest == 2 ? uint32_t{in[whole + 1]} << 8 : 0);
    *write++ = kAlphabet[group >> 18];
    *write++ = kAlphabet[group >> 12 & 0x3f];
    if (rest == 2) *write = kAlphabet[group >> 6 & 0x3f];  // the rest stays "="
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out(text.size() / 4 * 3 - padding, '\0');
  char* write = out.data();
  auto value_at = [&text](size_t pos) { return kDecodeTable[static_cast<unsigned char>(text[pos])]; };
  const size_t whole = padding == 0 ? text.size() : text.size() - 4;  // groups without padding
  for (size_t pos = 0; pos < whole; pos += 4) {
    int a = value_at(pos), b = value_at(pos + 1), c = value_at(pos + 2), d = value_at(pos + 3);
    if ((a | b | c | d) < 0) return std::nullopt;
    uint32_t group = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
    *write++ = static_cast<char>(group >> 16);
    *write++ = static_cast<char>(group >> 8 & 0xff);
    *write++ = static_cast<char>(group & 0xff);
  }
  if (padding != 0) {
    const size_t pos = whole;
    int a = value_at(pos), b = value_at(pos + 1), c = padding == 1 ? value_at(pos + 2) : 0;
    if ((a | b | c) < 0) return std::nullopt;
    uint32_t group = static_cast<uint32_t>(a << 18 | b << 12 | c << 6);
    *write++ = static_cast<char>(group >> 16);
    if (padding == 1) *write++ = static_cast<char>(group >> 8 & 0xff);
    // Canonical form: the bits below the last whole byte must be zero.
    if ((padding == 2 ? group & 0xffff : group & 0xff) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace util

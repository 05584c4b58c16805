#include "util/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace util {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length, so large inputs go through in whole 3-byte groups,
  // each encoded straight into its place in the result.
  constexpr size_t kBlock = 3 * 1024 * 1024;
  const size_t encoded_size = (bytes.size() + 2) / 3 * 4;
  std::string out(encoded_size + 1, '\0');  // EVP_EncodeBlock adds a terminating NUL
  size_t written = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += kBlock) {
    size_t n = std::min(kBlock, bytes.size() - pos);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                                                   static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

namespace {

// The 6-bit value of each letter of the alphabet, -1 for every other byte.
constexpr std::array<int8_t, 256> kDecodeTable = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}();

}  // namespace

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

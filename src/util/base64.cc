#include "util/base64.h"

#include <openssl/evp.h>

#include <algorithm>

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

}  // namespace util

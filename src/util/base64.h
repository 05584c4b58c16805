// Base64 with the standard alphabet of RFC 4648 and "=" padding, as file contents travel to phones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// "" for no bytes, "Zm9v" for "foo", "Zm8=" for "fo". Never fails.
std::string base64_encode(std::string_view bytes);

// The bytes of a strict standard base64 text: the length a multiple of 4, "=" only as one or two
// final padding letters, and the bits the padding leaves over all zero (so every byte string has
// exactly one text). None for anything else, white space included.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace util

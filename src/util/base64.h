// Base64 with the standard alphabet of RFC 4648 and "=" padding, as file contents travel to phones.
#pragma once

#include <string>
#include <string_view>

namespace util {

// "" for no bytes, "Zm9v" for "foo", "Zm8=" for "fo". Never fails.
std::string base64_encode(std::string_view bytes);

}  // namespace util

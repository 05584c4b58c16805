// Random identifiers in the UUID version 4 text form ("9f1c2a3e-5b7d-4e8f-a1b2-c3d4e5f60718":
// lower-case hexadecimal, hyphenated 8-4-4-4-12) from the system's random source.
#pragma once

#include <string>

namespace util {

std::string uuid_v4();

}  // namespace util

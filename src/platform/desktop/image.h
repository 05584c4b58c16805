// An image as 8-bit RGBA pixels, row by row, not premultiplied.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  bool operator==(const Image&) const = default;
};

}  // namespace platform

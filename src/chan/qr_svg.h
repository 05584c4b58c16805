// QR codes of pairing keys as SVG images: libqrencode makes the module matrix, the drawing is
// ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chan {

// A QR symbol: `width` × `width` modules, row by row, true for dark.
struct QrMatrix {
  int width = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * width + x]; }
};

// The symbol of `text`'s bytes at error-correction level M, in the smallest version (1 to 40)
// with the encoding modes chosen by the encoder. None when the text is too long for version 40.
std::optional<QrMatrix> qr_matrix(std::string_view text);

// Pixels per module: ceil(240 / (width + 8)), at least 1, so that the image with its quiet zone
// of 4 modules on every side is never smaller than 240 pixels.
int qr_module_pixels(int width);

// The symbol as an SVG document: dark modules "#000" on "#fff", a quiet zone of 4 modules.
std::string qr_svg(const QrMatrix& matrix);

}  // namespace chan

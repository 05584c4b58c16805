/*
 * Turns text into a QR symbol and draws that symbol as SVG text. encode picks the libqrencode call
 * that suits the bytes, and qr_matrix copies the result into a QrMatrix, so the library's memory
 * is freed before the caller sees anything. qr_svg needs only that matrix; it takes its scale from
 * qr_module_pixels and counts the quiet zone into every coordinate.
 */
#include "chan/qr_svg.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace chan {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMinimumPixels = 240;

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
struct QrInputFree {
  void operator()(QRinput* input) const { QRinput_free(input); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

QrCodePtr encode(std::string_view text) {
  if (text.empty()) {
    // The encoder refuses empty data given as text; an input holding nothing is a valid symbol.
    std::unique_ptr<QRinput, QrInputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
    return QrCodePtr(input ? QRcode_encodeInput(input.get()) : nullptr);
  }
  if (text.find('\0') != std::string_view::npos) {
    // The mode-choosing encoder reads a C string; bytes with NUL go in as 8-bit data.
    return QrCodePtr(QRcode_encodeData(static_cast<int>(text.size()),
                                       reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  }
  // A string_view need not end in NUL, which the C call relies on.
  const std::string terminated(text);
  return QrCodePtr(QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, /*casesensitive=*/1));
}

}  // namespace

std::optional<QrMatrix> qr_matrix(std::string_view text) {
  QrCodePtr code = encode(text);
  if (!code) return std::nullopt;
  QrMatrix matrix{.width = code->width};
  const size_t modules = static_cast<size_t>(code->width) * code->width;
  matrix.dark.reserve(modules);
  // The lowest bit of a libqrencode module byte is its colour, 1 for dark; the higher bits tell
  // what the module is for and are dropped.
  for (size_t i = 0; i < modules; ++i) matrix.dark.push_back((code->data[i] & 1) != 0);
  return matrix;
}

int qr_module_pixels(int width) {
  const int span = width + 2 * kQuietZone;
  // Adding span - 1 rounds the division up: width 21 gives span 29 and 268 / 29 = 9, so the image
  // is 261 pixels wide.
  return std::max(1, (kMinimumPixels + span - 1) / span);
}

std::string qr_svg(const QrMatrix& matrix) {
  const int module = qr_module_pixels(matrix.width);
  const std::string side = std::to_string((matrix.width + 2 * kQuietZone) * module);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
  svg += " width=\"" + side + "\" height=\"" + side + "\" viewBox=\"0 0 " + side + " " + side +
         "\" shape-rendering=\"crispEdges\">";
  svg += "<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"#fff\"/>";
  svg += "<path fill=\"#000\" d=\"";
  // One rectangle per run of dark modules in a row.
  for (int y = 0; y < matrix.width; ++y) {
    for (int x = 0; x < matrix.width;) {
      if (!matrix.at(x, y)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < matrix.width && matrix.at(x + run, y)) ++run;
      // With 9 pixels per module, a run of 7 from the top left corner becomes M36 36h63v9h-63z.
      svg += "M" + std::to_string((x + kQuietZone) * module) + " " + std::to_string((y + kQuietZone) * module) + "h" +
             std::to_string(run * module) + "v" + std::to_string(module) + "h-" + std::to_string(run * module) + "z";
      x += run;
    }
  }
  svg += "\"/></svg>\n";
  return svg;
}

}  // namespace chan

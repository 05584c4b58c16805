#include "tray/artwork.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace tray {
namespace {

using Shape = std::function<bool(double x, double y)>;

struct Color {
  uint8_t r, g, b;
};

// Inside a rectangle [x0, x1) x [y0, y1) with corners rounded by `radius`.
bool in_rounded_rect(double x, double y, double x0, double y0, double x1, double y1, double radius) {
  if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
  double cx = std::clamp(x, x0 + radius, x1 - radius);
  double cy = std::clamp(y, y0 + radius, y1 - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// Within `half_width` of the segment from (ax, ay) to (bx, by).
bool near_segment(double x, double y, double ax, double ay, double bx, double by, double half_width) {
  double dx = bx - ax, dy = by - ay;
  double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  double px = ax + t * dx - x, py = ay + t * dy - y;
  return px * px + py * py <= half_width * half_width;
}

// Paints `shape` over `image` in `color`, each pixel covered by 4 x 4 samples.
void paint(platform::Image& image, const Shape& shape, Color color) {
  constexpr int kSamples = 4;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          if (shape(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples)) ++hits;
        }
      }
      if (hits == 0) continue;
      double alpha = static_cast<double>(hits) / (kSamples * kSamples);
      uint8_t* pixel = &image.rgba[static_cast<size_t>(y * image.width + x) * 4];
      double below = pixel[3] / 255.0;
      double out = alpha + below * (1 - alpha);
      auto mix = [&](uint8_t top, uint8_t under) {
        return static_cast<uint8_t>(std::lround((top * alpha + under * below * (1 - alpha)) / out));
      };
      pixel[0] = mix(color.r, pixel[0]);
      pixel[1] = mix(color.g, pixel[1]);
      pixel[2] = mix(color.b, pixel[2]);
      pixel[3] = static_cast<uint8_t>(std::lround(out * 255));
    }
  }
}

platform::Image blank(int size) {
  return platform::Image{size, size, std::vector<uint8_t>(static_cast<size_t>(size * size * 4), 0)};
}

}  // namespace

std::string tray_glyph_svg() {
  // Filled shapes only: hosts recolour a symbolic picture by setting the fill of every shape
  // (strokes would keep their colour). The outline is a ring between two rounded rectangles.
  // Straight strokes lie on even coordinates, so they stay sharp at the panels' 22 pixels.
  return R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="44" height="44" viewBox="0 0 44 44">
<style id="current-color-scheme">.ColorScheme-Text { color:#808080; }</style>
<g class="ColorScheme-Text" fill="currentColor">
<path fill-rule="evenodd" d="M9 8H33A5 5 0 0 1 38 13V29A5 5 0 0 1 33 34H9A5 5 0 0 1 4 29V13A5 5 0 0 1 9 8Z M9 10H33A3 3 0 0 1 36 13V29A3 3 0 0 1 33 32H9A3 3 0 0 1 6 29V13A3 3 0 0 1 9 10Z"/>
<path d="M10 15H12.5L17 19.5L12.5 24H10L14.5 19.5Z"/>
<rect x="18" y="24" width="8" height="2"/>
</g>
</svg>
)SVG";
}

platform::Image window_icon(int size) {
  platform::Image image = blank(size);
  // Drawn on a 32-unit grid and scaled to the size asked for.
  const double unit = size / 32.0;
  paint(
      image,
      [unit](double x, double y) {
        x /= unit, y /= unit;
        return (x - 16) * (x - 16) + (y - 16) * (y - 16) <= 15.5 * 15.5;
      },
      Color{91, 95, 224});
  paint(
      image, [unit](double x, double y) { return in_rounded_rect(x / unit, y / unit, 6, 8, 26, 24, 2.5); },
      Color{255, 255, 255});
  paint(
      image,
      [unit](double x, double y) {
        x /= unit, y /= unit;
        return near_segment(x, y, 9.5, 11.5, 13, 14.5, 0.8) || near_segment(x, y, 13, 14.5, 9.5, 17.5, 0.8);
      },
      Color{0, 0, 0});
  paint(
      image,
      [unit](double x, double y) {
        x /= unit, y /= unit;
        return x >= 14 && x < 19 && y >= 17 && y < 18.6;
      },
      Color{0, 0, 0});
  return image;
}

std::vector<platform::Image> window_icons() {
  std::vector<platform::Image> icons;
  for (int size : kIconSizes) icons.push_back(window_icon(size));
  return icons;
}

}  // namespace tray

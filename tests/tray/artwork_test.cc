#include "tray/artwork.h"

#include <gtest/gtest.h>

namespace tray {
namespace {

uint8_t alpha(const platform::Image& image, int x, int y) { return image.rgba[(y * image.width + x) * 4 + 3]; }

// Hosts recolour a symbolic picture by setting the fill of its shapes: a stroke would keep its
// colour, and a shape meant as an outline would be filled whole. How it looks on a panel is
// tried in the window tests, through the toolkit's own loader.
TEST(Artwork, TrayGlyphIsOneColourOfFilledShapes) {
  const std::string svg = tray_glyph_svg();
  EXPECT_NE(svg.find("viewBox=\"0 0 44 44\""), std::string::npos);
  EXPECT_EQ(svg.find("stroke"), std::string::npos);
  EXPECT_EQ(svg.find("fill=\"none\""), std::string::npos);
  EXPECT_NE(svg.find("fill-rule=\"evenodd\""), std::string::npos) << "the outline is a ring";
  EXPECT_NE(svg.find("class=\"ColorScheme-Text\" fill=\"currentColor\""), std::string::npos);
}

TEST(Artwork, WindowIconIsAnOpaqueDiscWithACard) {
  platform::Image icon = window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(alpha(icon, 0, 0), 0);                   // corner, outside the disc
  EXPECT_EQ(alpha(icon, 16, 2), 255);                // the disc
  EXPECT_EQ(icon.rgba[(2 * 32 + 16) * 4 + 2], 224);  // violet-blue
  EXPECT_EQ(icon.rgba[(22 * 32 + 22) * 4], 255);     // the white card
}

TEST(Artwork, WindowIconScalesToEverySize) {
  std::vector<platform::Image> icons = window_icons();
  ASSERT_EQ(icons.size(), kIconSizes.size());
  for (size_t i = 0; i < icons.size(); ++i) {
    const int size = kIconSizes[i];
    SCOPED_TRACE(size);
    ASSERT_EQ(icons[i].width, size);
    ASSERT_EQ(icons[i].height, size);
    ASSERT_EQ(icons[i].rgba.size(), static_cast<size_t>(size * size * 4));
    EXPECT_EQ(alpha(icons[i], 0, 0), 0);
    EXPECT_EQ(alpha(icons[i], size / 2, size / 16), 255);                       // the disc
    EXPECT_EQ(icons[i].rgba[((size * 2 / 3) * size + size * 2 / 3) * 4], 255);  // the card
  }
  EXPECT_EQ(window_icon(32), window_icons()[2]);
}

}  // namespace
}  // namespace tray

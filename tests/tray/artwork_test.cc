#include "tray/artwork.h"

#include <gtest/gtest.h>

namespace tray {
namespace {

uint8_t alpha(const platform::Image& image, int x, int y) { return image.rgba[(y * image.width + x) * 4 + 3]; }

TEST(Artwork, TrayGlyphIsWhiteStrokesOnTransparency) {
  platform::Image glyph = tray_glyph();
  ASSERT_EQ(glyph.width, 44);
  ASSERT_EQ(glyph.rgba.size(), 44u * 44u * 4u);
  for (size_t i = 0; i < glyph.rgba.size(); i += 4) {
    if (glyph.rgba[i + 3] == 0) continue;
    EXPECT_EQ(glyph.rgba[i], 255);
    EXPECT_EQ(glyph.rgba[i + 1], 255);
    EXPECT_EQ(glyph.rgba[i + 2], 255);
  }
  EXPECT_EQ(alpha(glyph, 0, 0), 0);
  EXPECT_EQ(alpha(glyph, 20, 9), 255);   // top stroke of the outline
  EXPECT_EQ(alpha(glyph, 5, 20), 255);   // left stroke
  EXPECT_EQ(alpha(glyph, 30, 20), 0);    // inside the window, away from the prompt
  EXPECT_EQ(alpha(glyph, 21, 23), 255);  // the underscore
  EXPECT_EQ(alpha(glyph, 40, 40), 0);    // outside the outline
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

}  // namespace
}  // namespace tray

// The program's own artwork, drawn in code: the tray glyph (a terminal window with a ">_"
// prompt) and the window icon (a violet-blue disc with a white card showing a black ">_").
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/desktop/image.h"

namespace tray {

// The tray glyph as a symbolic picture, 44 x 44: a rounded 34 x 26 outline with 2-pixel strokes,
// its top left corner at (4, 8), a ">" chevron 7 wide and 9 high near its upper left and an "_"
// 8 wide to the chevron's lower right, all in one colour on transparency. Tray hosts draw it in
// their panel's text colour; one that does not shows it mid-grey, which reads on light and dark
// panels alike.
std::string tray_glyph_svg();

// The sizes the window icon is drawn at for the window and the desktop's icon theme.
inline constexpr std::array<int, 7> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The application's window icon, `size` x `size` (the artwork is drawn for 32).
platform::Image window_icon(int size = 32);

// The window icon at every size of kIconSizes, smallest first.
std::vector<platform::Image> window_icons();

}  // namespace tray
